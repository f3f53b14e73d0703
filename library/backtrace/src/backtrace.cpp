#include "backtrace/src/backtrace.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/panicking.hpp"

namespace kelm::backtrace {

usize Frame::ip() const { return ctx_ != nullptr ? static_cast<usize>(_Unwind_GetIP(ctx_)) : ip_; }
usize Frame::sp() const { return ctx_ != nullptr ? static_cast<usize>(_Unwind_GetCFA(ctx_)) : sp_; }

namespace {

// Panics when dropped still armed: the callback unwound out of the walk.
struct Bomb {
  bool enabled = true;
  ~Bomb() noexcept(false) {
    if (enabled) ::kelm::core::panicking::panic("cannot panic during the backtrace function");
  }
};

struct Walk {
  detail::TraceFn f;
  void* closure;
};

_Unwind_Reason_Code step(_Unwind_Context* ctx, void* arg) {
  Walk& w = *static_cast<Walk*>(arg);
  Bomb bomb;
  const bool go_on = w.f(w.closure, Frame(ctx));
  bomb.enabled = false;
  return go_on ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

// Never inlined, so that its own frame (and the unwinder's) are the
// predictable innermost ones.
[[gnu::noinline]] void detail::trace_erased(TraceFn f, void* closure) {
  Walk w{f, closure};
  _Unwind_Backtrace(&step, &w);
}

}  // namespace kelm::backtrace

namespace kelm::core::fmt {
Result Debug<::kelm::backtrace::Frame>::fmt(const ::kelm::backtrace::Frame& f, Formatter& out) {
  const void* ip = reinterpret_cast<const void*>(f.ip());
  const void* sym = reinterpret_cast<const void*>(f.symbol_address());
  return out.debug_struct("Frame").field("ip", ip).field("symbol_address", sym).finish();
}
}  // namespace kelm::core::fmt
