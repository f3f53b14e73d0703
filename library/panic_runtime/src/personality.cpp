// The personality routine: for each frame the unwinder passes, read the
// frame's exception table and say whether it has a landing pad to enter.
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
