// Raising and catching the exception object of a panic.
#include "alloc/src/alloc.hpp"
#include "alloc/src/boxed.hpp"
#include "core/src/fmt/rt.hpp"
#include "panic_runtime/src/mod.hpp"

namespace kelm::panic_runtime {
namespace {

void free_exception(Exception* exception) { __kelm_dealloc(exception, sizeof(Exception), alignof(Exception)); }

/// Called by the unwinder when another runtime deletes one of our
/// exceptions (it caught a panic and discarded it).  The panic cannot go
/// on, so the payload is released and the process stops.
void exception_cleanup(_Unwind_Reason_Code, _Unwind_Exception* object) {
  auto* exception = reinterpret_cast<Exception*>(object);
  core::panic::RawAnyBox cause = exception->cause;
  free_exception(exception);
  {
    Box<Any> payload = Box<Any>::from_raw({cause.data, static_cast<const alloc::boxed::BoxVTable*>(cause.vtable)});
  }
  __kelm_drop_panic();
}

}  // namespace
}  // namespace kelm::panic_runtime

namespace kelm::core::fmt {
Result Debug<_Unwind_Reason_Code>::fmt(const _Unwind_Reason_Code& code, Formatter& f) {
  static constexpr Str NAMES[] = {
      "_URC_NO_REASON",          "_URC_FOREIGN_EXCEPTION_CAUGHT", "_URC_FATAL_PHASE2_ERROR", "_URC_FATAL_PHASE1_ERROR",
      "_URC_NORMAL_STOP",        "_URC_END_OF_STACK",             "_URC_HANDLER_FOUND",      "_URC_INSTALL_CONTEXT",
      "_URC_CONTINUE_UNWIND",    "_URC_FAILURE"};
  const auto index = static_cast<usize>(code);
  if (index < sizeof NAMES / sizeof NAMES[0]) return f.write_str(NAMES[index]);
  return f.write_fmt(KELM_FORMAT_ARGS("_Unwind_Reason_Code({})", static_cast<int>(code)));
}
}  // namespace kelm::core::fmt

using namespace kelm;
using namespace kelm::panic_runtime;

u32 kelm::panic_runtime::raise(core::panic::RawAnyBox cause) {
  void* memory = __kelm_alloc(sizeof(Exception), alignof(Exception));
  if (memory == nullptr) alloc::alloc::handle_alloc_error(Layout::of<Exception>());
  auto* exception = ::new (memory) Exception{{KELM_EXCEPTION_CLASS, &exception_cleanup, {0, 0, 0, 0, 0, 0}}, cause};
  return static_cast<u32>(_Unwind_RaiseException(reinterpret_cast<_Unwind_Exception*>(exception)));
}

u32 __kelm_start_panic(core::panic::BoxMeUp** payload) { return raise((*payload)->take_box()); }

core::panic::RawAnyBox __kelm_panic_cleanup(void* object) {
  auto* exception = static_cast<Exception*>(object);
  if (exception->header.exception_class != KELM_EXCEPTION_CLASS) {
    _Unwind_DeleteException(static_cast<_Unwind_Exception*>(object));
    __kelm_foreign_exception();
  }
  core::panic::RawAnyBox cause = exception->cause;
  free_exception(exception);
  return cause;
}
