// Captured backtraces.
//
//   auto bt = Backtrace::capture();          // frames only when enabled
//   KELM_PRINTLN("{}", bt);                  // resolved on first display
//
// `capture` records the calling thread's frames when KELM_LIB_BACKTRACE
// (or, when that is unset, KELM_BACKTRACE) is set to anything but "0";
// `force_capture` always does.  Symbols are resolved once, on the first
// display or debug print, under the backtrace lock.
#pragma once

#include <pthread.h>

#include "alloc/src/boxed.hpp"
#include "alloc/src/vec.hpp"
#include "backtrace/src/backtrace.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"

namespace kelm::std::backtrace {

enum class BacktraceStatus : u8 { Unsupported = 0, Disabled = 1, Captured = 2 };

struct BacktraceSymbol {
  Option<::kelm::alloc::vec::Vec<u8>> name;
  Option<::kelm::alloc::vec::Vec<u8>> filename;
  Option<u32> lineno;
};

struct BacktraceFrame {
  ::kelm::backtrace::Frame frame;
  ::kelm::alloc::vec::Vec<BacktraceSymbol> symbols;
};

/// A frame as the walk records it: what `Frame::clone` keeps.
struct RawFrame {
  usize ip;
  usize sp;
};

struct Capture {
  usize actual_start = 0;
  bool resolved = false;
  /// Every frame walked, newest first; built by `resolve`.
  ::kelm::alloc::vec::Vec<BacktraceFrame> frames;

  /// The frames as walked, until `resolve` turns them into `frames`: the
  /// first `INLINE_FRAMES` in the capture's own block (left uninitialised
  /// past `walked`), the rest in `spill`.
  static constexpr usize INLINE_FRAMES = 48;
  usize walked = 0;
  RawFrame inline_frames[INLINE_FRAMES];
  ::kelm::alloc::vec::Vec<RawFrame> spill;

  // User-provided so that boxing a capture does not zero `inline_frames`.
  Capture() {}
  /// Resolves every frame once; needs the backtrace lock not to be held.
  void resolve();
};

class Backtrace {
 public:
  /// The calling thread's frames when backtraces are enabled, else a
  /// disabled backtrace.  Never inlined.
  [[gnu::noinline]] static Backtrace capture();
  /// The calling thread's frames, whatever the environment says.
  [[gnu::noinline]] static Backtrace force_capture();
  /// A backtrace holding nothing.
  static Backtrace disabled() { return Backtrace(BacktraceStatus::Disabled); }

  BacktraceStatus status() const { return status_; }

  Backtrace(Backtrace&&) noexcept = default;
  Backtrace& operator=(Backtrace&&) noexcept = default;

  /// Plain: the frames from the first one past the capture, short style;
  /// alternate: every frame, full style.  Resolves on first use.
  ::kelm::core::fmt::Result display(::kelm::core::fmt::Formatter& f) const;
  ::kelm::core::fmt::Result debug(::kelm::core::fmt::Formatter& f) const;

  /// The captured frames (resolving them first).
  const Capture* frames() const;

 private:
  struct Locked {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Capture capture;
    Locked() {}
    ~Locked() { ::pthread_mutex_destroy(&mutex); }
  };
  explicit Backtrace(BacktraceStatus s) : status_(s) {}
  static bool enabled();
  // Walks the stack; the frames shown start after the one running the
  // function whose entry address is `entry`.
  static Backtrace create(usize entry);

  BacktraceStatus status_;
  Option<::kelm::alloc::boxed::Box<Locked>> captured_;
};

}  // namespace kelm::std::backtrace

namespace kelm::core::fmt {
template <>
struct Display<::kelm::std::backtrace::Backtrace> {
  static Result fmt(const ::kelm::std::backtrace::Backtrace& b, Formatter& f) { return b.display(f); }
};
template <>
struct Debug<::kelm::std::backtrace::Backtrace> {
  static Result fmt(const ::kelm::std::backtrace::Backtrace& b, Formatter& f) { return b.debug(f); }
};
template <>
struct Debug<::kelm::std::backtrace::BacktraceStatus> {
  static Result fmt(const ::kelm::std::backtrace::BacktraceStatus& s, Formatter& f);
};
}  // namespace kelm::core::fmt
