// Reading the GCC-style exception table (the LSDA) of one frame: which
// landing pad, if any, the unwinder must enter for an exception passing the
// frame at a given instruction address.
#pragma once

#include "core/src/primitive.hpp"
#include "core/src/result.hpp"
#include "panic_runtime/src/dwarf/mod.hpp"

namespace kelm::panic_runtime::dwarf::eh {

// Pointer encodings of the exception-handling tables.
inline constexpr u8 DW_EH_PE_omit = 0xFF;
inline constexpr u8 DW_EH_PE_absptr = 0x00;
inline constexpr u8 DW_EH_PE_uleb128 = 0x01;
inline constexpr u8 DW_EH_PE_udata2 = 0x02;
inline constexpr u8 DW_EH_PE_udata4 = 0x03;
inline constexpr u8 DW_EH_PE_udata8 = 0x04;
inline constexpr u8 DW_EH_PE_sleb128 = 0x09;
inline constexpr u8 DW_EH_PE_sdata2 = 0x0A;
inline constexpr u8 DW_EH_PE_sdata4 = 0x0B;
inline constexpr u8 DW_EH_PE_sdata8 = 0x0C;
inline constexpr u8 DW_EH_PE_pcrel = 0x10;
inline constexpr u8 DW_EH_PE_textrel = 0x20;
inline constexpr u8 DW_EH_PE_datarel = 0x30;
inline constexpr u8 DW_EH_PE_funcrel = 0x40;
inline constexpr u8 DW_EH_PE_aligned = 0x50;
inline constexpr u8 DW_EH_PE_indirect = 0x80;

/// What one frame has to run for an exception.
struct EHAction {
  enum class Kind : u8 { None, Cleanup, Catch };
  Kind kind;
  usize landing_pad;  // address; 0 for `None`

  static constexpr EHAction none() { return {Kind::None, 0}; }
  static constexpr EHAction cleanup(usize lpad) { return {Kind::Cleanup, lpad}; }
  static constexpr EHAction catch_(usize lpad) { return {Kind::Catch, lpad}; }
  constexpr bool operator==(const EHAction&) const = default;
};

/// The frame being looked up.  The text and data bases are asked for only
/// when an encoding needs them.
struct EHContext {
  usize ip;          // the address to look up (already ip - 1 for a return address)
  usize func_start;  // the unwinder's region start
  usize (*get_text_start)(void* env);
  usize (*get_data_start)(void* env);
  void* env;
};

/// Reads one pointer of `encoding` at the reader's position.
Result<usize, Malformed> read_encoded_pointer(DwarfReader& reader, const EHContext& context, u8 encoding);

/// The action for `context.ip` in the table at `lsda` (null: no table).
/// `lsda_len` bounds the reads; the personality, which does not know the
/// table's size, passes the largest value.
Result<EHAction, Malformed> find_eh_action(const u8* lsda, usize lsda_len, const EHContext& context);

}  // namespace kelm::panic_runtime::dwarf::eh
