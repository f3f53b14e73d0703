// The personality routines: for each frame the unwinder passes, say whether
// it has a landing pad to enter.  `kelm_eh_personality` reads the frame's
// exception table; `__kelm_try_personality` looks for the catching mark
// after the call first.
#include "panic_runtime/src/dwarf/eh.hpp"
#include "panic_runtime/src/mod.hpp"

using namespace kelm;
using namespace kelm::panic_runtime;
using dwarf::eh::EHAction;

namespace {

usize text_start(void* context) { return _Unwind_GetTextRelBase(static_cast<_Unwind_Context*>(context)); }
usize data_start(void* context) { return _Unwind_GetDataRelBase(static_cast<_Unwind_Context*>(context)); }

}  // namespace

_Unwind_Reason_Code kelm_eh_personality(int version, _Unwind_Action actions, _Unwind_Exception_Class,
                                        _Unwind_Exception* exception_object, _Unwind_Context* context) {
  if (version != 1) return _URC_FATAL_PHASE1_ERROR;

  int ip_before_instr = 0;
  usize ip = _Unwind_GetIPInfo(context, &ip_before_instr);
  // A return address points after the call; the call itself may be the last
  // instruction of its call-site range.
  if (ip_before_instr == 0) ip -= 1;
  const dwarf::eh::EHContext eh_context{ip, _Unwind_GetRegionStart(context), &text_start, &data_start, context};

  const auto* lsda = static_cast<const u8*>(_Unwind_GetLanguageSpecificData(context));
  auto found = dwarf::eh::find_eh_action(lsda, ~usize{0}, eh_context);
  if (found.is_err()) return _URC_FATAL_PHASE1_ERROR;
  const EHAction action = found.unwrap();

  // The class is not consulted: a foreign exception runs clean-ups and stops
  // at a catching frame like a panic, where the catcher rejects it.
  if ((actions & _UA_SEARCH_PHASE) != 0) {
    return action.kind == EHAction::Kind::Catch ? _URC_HANDLER_FOUND : _URC_CONTINUE_UNWIND;
  }
  if (action.kind == EHAction::Kind::None) return _URC_CONTINUE_UNWIND;
  _Unwind_SetGR(context, __builtin_eh_return_data_regno(0), reinterpret_cast<_Unwind_Word>(exception_object));
  _Unwind_SetGR(context, __builtin_eh_return_data_regno(1), 0);
  _Unwind_SetIP(context, action.landing_pad);
  return _URC_INSTALL_CONTEXT;
}

#if defined(__x86_64__) && defined(__ELF__)

extern "C" _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                                                    _Unwind_Context*);

namespace {

/// The catching mark, the first four bytes of an eight-byte no-op that
/// follows a catching call:  nopl rel32(%rbp,%rbx,8), where rel32 is the
/// landing point's offset from rel32 itself.  Compilers and assemblers pad
/// with other encodings (a zero displacement, no index), and the mark is
/// looked for only in functions that name `__kelm_try_personality`.
constexpr u8 CATCHING_MARK[4] = {0x0f, 0x1f, 0x84, 0xdd};

/// The landing point of the catching call that returns to `return_address`,
/// or 0 when the call there is not a catching one.
usize catching_landing(usize return_address) {
  const auto* code = reinterpret_cast<const u8*>(return_address);
  if (__builtin_memcmp(code, CATCHING_MARK, sizeof CATCHING_MARK) != 0) return 0;
  i32 offset;
  __builtin_memcpy(&offset, code + sizeof CATCHING_MARK, sizeof offset);
  return return_address + sizeof CATCHING_MARK + static_cast<usize>(static_cast<isize>(offset));
}

/// Handed from the personality to the landing point of the catching call,
/// on the thread that unwinds: nothing runs in between.
constinit thread_local void* CAUGHT = nullptr;

/// The registers a catching function expects at its landing point: the
/// callee-saved ones of the call; the stack pointer is the one the call
/// kept in R12.
struct Resume {
  usize rbx, rbp, r12, r13, r14, r15;
};

}  // namespace

/// Loads `registers` and jumps to `landing`, leaving the unwinder's frames.
/// The unwinder's own resumption cannot be used: the stack pointer it sets
/// includes the argument area that the function's unwind information gives
/// for its last call with stack arguments before the catching call, which
/// the compiler does not know to be a call, and it stores the landing
/// address just below that stack pointer, inside the function's frame.
extern "C" [[noreturn, gnu::visibility("hidden")]] void kelm_resume_catching_call(const Resume* registers, usize landing);
asm(R"(
        .text
        .p2align 4
        .type   kelm_resume_catching_call,@function
kelm_resume_catching_call:
        movq    (%rdi), %rbx
        movq    8(%rdi), %rbp
        movq    16(%rdi), %r12
        movq    24(%rdi), %r13
        movq    32(%rdi), %r14
        movq    40(%rdi), %r15
        movq    %r12, %rsp
        jmpq    *%rsi
        .size   kelm_resume_catching_call, .-kelm_resume_catching_call
)");

_Unwind_Reason_Code __kelm_try_personality(int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
                                           _Unwind_Exception* exception_object, _Unwind_Context* context) {
  if (version != 1) return _URC_FATAL_PHASE1_ERROR;
  int ip_before_instr = 0;
  const usize ip = _Unwind_GetIPInfo(context, &ip_before_instr);
  // As in a catch of the exception table, every exception stops here; the
  // catcher rejects a foreign one.
  if (const usize landing = ip_before_instr == 0 ? catching_landing(ip) : 0; landing != 0) {
    if ((actions & _UA_SEARCH_PHASE) != 0) return _URC_HANDLER_FOUND;
    CAUGHT = exception_object;
    // DWARF numbers the registers RBX 3, RBP 6, R12-R15 12-15.
    const Resume registers{_Unwind_GetGR(context, 3),  _Unwind_GetGR(context, 6),  _Unwind_GetGR(context, 12),
                           _Unwind_GetGR(context, 13), _Unwind_GetGR(context, 14), _Unwind_GetGR(context, 15)};
    kelm_resume_catching_call(&registers, landing);
  }
  if (_Unwind_GetLanguageSpecificData(context) == nullptr) return _URC_CONTINUE_UNWIND;
  return __gxx_personality_v0(version, actions, exception_class, exception_object, context);
}

void* __kelm_take_caught() {
  void* exception = CAUGHT;
  CAUGHT = nullptr;
  return exception;
}

#endif
