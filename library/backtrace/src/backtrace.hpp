// The stack walker over the platform unwinder.
//
//   trace_unsynchronized([&](const Frame& f) { record(f.ip()); return true; });
//
// Walks the calling thread's stack from the function that calls it
// outwards and calls `f` for each frame until it returns false.  "Unsynchronized": the caller
// holds the backtrace lock when it also resolves symbols.
#pragma once

#include <unwind.h>

#include <type_traits>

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
  usize ip() const { return ctx_ != nullptr ? static_cast<usize>(_Unwind_GetIP(ctx_)) : ip_; }
  /// The frame's canonical frame address.
  usize sp() const { return ctx_ != nullptr ? static_cast<usize>(_Unwind_GetCFA(ctx_)) : sp_; }
  /// Here the instruction address itself: the unwinder's search for the
  /// enclosing function is not used.
  usize symbol_address() const { return ip(); }
  /// The entry address of the function running in a live frame, from the
  /// unwind record the walk has already found for it (so it costs no
  /// search); 0 for a cloned record or a frame without such a record.
  usize function_start() const { return ctx_ != nullptr ? static_cast<usize>(_Unwind_GetRegionStart(ctx_)) : 0; }
  /// A record that stays valid after the walk.
  Frame clone() const { return cloned(ip(), sp()); }

 private:
  Frame(_Unwind_Context* ctx, usize ip, usize sp) : ctx_(ctx), ip_(ip), sp_(sp) {}
  _Unwind_Context* ctx_;
  usize ip_, sp_;
};

/// Out of line and exported: the inline walk calls it.
namespace abi {
/// Panics with "cannot panic during the backtrace function".
[[noreturn, gnu::cold]] void callback_unwound();
}  // namespace abi

namespace detail {

// Panics when dropped still armed: the callback unwound out of the walk.
struct Bomb {
  bool enabled = true;
  ~Bomb() noexcept(false) {
    if (enabled) abi::callback_unwound();
  }
};

template <class F>
_Unwind_Reason_Code step(_Unwind_Context* ctx, void* closure) {
  // The unwinder hands every frame a context; saying so drops the cloned
  // record's branch from the frame's accessors.
  if (ctx == nullptr) __builtin_unreachable();
  Bomb bomb;
  const Frame frame(ctx);
  const bool go_on = (*static_cast<F*>(closure))(frame);
  bomb.enabled = false;
  return go_on ? _URC_NO_REASON : _URC_END_OF_STACK;
}
}  // namespace detail

/// Calls `f(const Frame&) -> bool` for each frame, newest first (the
/// function that calls this one, which is inlined into it), while it
/// returns true.  Panics with "cannot panic during the backtrace function"
/// when `f` panics (the walk cannot be unwound through).
///
/// Inlined, with the callback a direct call from the unwinder: a walk adds
/// no frame of its own to unwind and no indirection per frame.
template <class F>
[[gnu::always_inline]] inline void trace_unsynchronized(F&& f) {
  _Unwind_Backtrace(&detail::step<::std::remove_reference_t<F>>, static_cast<void*>(&f));
}

}  // namespace kelm::backtrace

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::backtrace::Frame> {
  static Result fmt(const ::kelm::backtrace::Frame& f, Formatter& out);
};
}  // namespace kelm::core::fmt
