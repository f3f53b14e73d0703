// Raising and catching the exception object of a panic.
#include "alloc/src/alloc.hpp"
#include "alloc/src/boxed.hpp"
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

using namespace kelm;
using namespace kelm::panic_runtime;

u32 __kelm_start_panic(core::panic::BoxMeUp** payload) {
  core::panic::RawAnyBox cause = (*payload)->take_box();
  void* memory = __kelm_alloc(sizeof(Exception), alignof(Exception));
  if (memory == nullptr) alloc::alloc::handle_alloc_error(Layout::of<Exception>());
  auto* exception = ::new (memory) Exception{{KELM_EXCEPTION_CLASS, &exception_cleanup, {0, 0, 0, 0, 0, 0}}, cause};
  return static_cast<u32>(_Unwind_RaiseException(reinterpret_cast<_Unwind_Exception*>(exception)));
}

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
