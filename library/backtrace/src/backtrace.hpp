// The stack walker over the platform unwinder.
//
//   trace_unsynchronized([&](const Frame& f) { record(f.ip()); return true; });
//
// Walks the calling thread's stack from the caller outwards and calls `f`
// for each frame until it returns false.  "Unsynchronized": the caller
// holds the backtrace lock when it also resolves symbols.
#pragma once

#include <unwind.h>

#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"

namespace kelm::backtrace {

/// One frame: a live unwinder context during the walk, or a cloned record.
class Frame {
 public:
  /// A record of a frame (kept after the walk).
  static Frame cloned(usize ip, usize sp) { return Frame(nullptr, ip, sp); }
  explicit Frame(_Unwind_Context* live) : ctx_(live), ip_(0), sp_(0) {}

  /// The instruction address (a return address for all but the newest).
  usize ip() const;
  /// The frame's canonical frame address.
  usize sp() const;
  /// Here the instruction address itself: the unwinder's search for the
  /// enclosing function is not used.
  usize symbol_address() const { return ip(); }
  /// A record that stays valid after the walk.
  Frame clone() const { return cloned(ip(), sp()); }

 private:
  Frame(_Unwind_Context* ctx, usize ip, usize sp) : ctx_(ctx), ip_(ip), sp_(sp) {}
  _Unwind_Context* ctx_;
  usize ip_, sp_;
};

namespace detail {
using TraceFn = bool (*)(void* closure, const Frame& frame);
void trace_erased(TraceFn f, void* closure);
}  // namespace detail

/// Calls `f(const Frame&) -> bool` for each frame, newest first, while it
/// returns true.  Panics with "cannot panic during the backtrace function"
/// when `f` panics (the walk cannot be unwound through).
template <class F>
[[gnu::always_inline]] inline void trace_unsynchronized(F&& f) {
  detail::trace_erased([](void* c, const Frame& fr) -> bool { return (*static_cast<::std::remove_reference_t<F>*>(c))(fr); },
                       static_cast<void*>(&f));
}

}  // namespace kelm::backtrace

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::backtrace::Frame> {
  static Result fmt(const ::kelm::backtrace::Frame& f, Formatter& out);
};
}  // namespace kelm::core::fmt
