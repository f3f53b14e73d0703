// The panic runtime: the layer between the panic machinery of std and the
// platform's two-phase unwinder.  A panic travels as an unwinder exception
// of this runtime's own class; `kelm_eh_personality` is the personality
// routine that frames of compiled code (and the library's catching frame)
// name in their unwind information.
#pragma once

#include <unwind.h>

#include "core/src/fmt/mod.hpp"
#include "core/src/panic/box_me_up.hpp"
#include "core/src/primitive.hpp"

namespace kelm::panic_runtime {

/// "VOQ\0KELM" read as a big-endian 64-bit number: vendor tag, NUL,
/// language tag.  Exceptions of any other class are foreign.
inline constexpr u64 KELM_EXCEPTION_CLASS = 0x564F51004B454C4D;

/// The unwinder's header of an exception as this platform lays it out: the
/// class, the clean-up function and six words the unwinder owns.
struct UnwindException {
  u64 exception_class;
  void (*exception_cleanup)(_Unwind_Reason_Code, _Unwind_Exception*);
  usize private_[6];
};

/// A panic in flight: the header and the boxed payload (80 bytes).
struct Exception {
  UnwindException header;
  core::panic::RawAnyBox cause;
};
static_assert(sizeof(Exception) == 80 && alignof(Exception) == 8);

/// Wraps the boxed payload `cause` into an exception and raises it.  It
/// ends in a tail call of the unwinder, so the frame that called it is the
/// first one the unwinder steps out of (and the one it returns to when
/// raising failed, with the unwinder's code).
[[gnu::visibility("hidden")]] u32 raise(core::panic::RawAnyBox cause);

}  // namespace kelm::panic_runtime

namespace kelm::core::fmt {
/// The code's name, for example "_URC_END_OF_STACK".
template <>
struct Debug<_Unwind_Reason_Code> {
  static Result fmt(const _Unwind_Reason_Code& code, Formatter& f);
};
}  // namespace kelm::core::fmt

extern "C" {
/// Moves the payload to the heap, wraps it in an exception and raises it.
/// Returns the unwinder's code only when raising failed (for example
/// `_URC_END_OF_STACK` when no frame catches).
kelm::u32 __kelm_start_panic(kelm::core::panic::BoxMeUp** payload);
/// Takes the payload out of a caught exception and frees the exception.
/// A foreign exception is deleted and the process stops.
kelm::core::panic::RawAnyBox __kelm_panic_cleanup(void* exception);
/// The personality routine of this runtime's frames.
_Unwind_Reason_Code kelm_eh_personality(int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
                                        _Unwind_Exception* exception_object, _Unwind_Context* context);
/// (ELF builds.)  The personality routine of C++ functions that call a
/// closure in a catching call (`try_` in std/src/panicking.hpp): such a call is marked
/// by the no-op that follows it, whose displacement leads to the landing
/// point.  An exception (a panic or a foreign one) reaching the marked call
/// is caught there and kept for `__kelm_take_caught`; at every other call
/// of the function the C++ personality routine answers, from the C++
/// compiler's exception table.
_Unwind_Reason_Code __kelm_try_personality(int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
                                           _Unwind_Exception* exception_object, _Unwind_Context* context);
/// (ELF builds.)  The exception the last catching call of this thread
/// caught; the landing point takes it (null afterwards).
void* __kelm_take_caught();

// The two fatal exits, provided by the panic machinery of std.
/// "fatal runtime error: Kelm panics must be rethrown"
[[noreturn]] void __kelm_drop_panic();
/// "fatal runtime error: Kelm cannot catch foreign exceptions"
[[noreturn]] void __kelm_foreign_exception();
}
