/*
 * Decodes a frame's exception table to choose between no action, a clean-up and a catch. The
 * lookup reads the header, then walks the call-site records until one covers the instruction
 * address. Both steps share one reader, whose position advances with every field, so fields must
 * be read in table order even when their value is unused. A failed read ends the lookup with
 * `Malformed`.
 */
#include "panic_runtime/src/dwarf/eh.hpp"

namespace kelm::panic_runtime::dwarf::eh {

Result<usize, Malformed> read_encoded_pointer(DwarfReader& reader, const EHContext& context, u8 encoding) {
  if (encoding == DW_EH_PE_omit) return Err(Malformed{});

  // An aligned value is a whole machine word at the next multiple of 8, with
  // neither base nor indirection.
  if (encoding == DW_EH_PE_aligned) {
    usize pos = reader.pos();
    // Rounds up: 0x1001 becomes 0x1008, while 0x1008 stays. Near the top of the address space the
    // sum wraps to a small number, which the next check rejects.
    usize aligned = (pos + 7) & ~usize{7};
    if (aligned < pos) return Err(Malformed{});
    KELM_TRY(reader.seek(aligned));
    return Ok(static_cast<usize>(KELM_TRY(reader.read<u64>())));
  }

  // Taken before the read moves the reader, because pc-relative values count from their own first
  // byte.
  const usize value_address = reader.pos();
  usize result;
  switch (encoding & 0x0F) {
    case DW_EH_PE_absptr:
    case DW_EH_PE_udata8: result = static_cast<usize>(KELM_TRY(reader.read<u64>())); break;
    case DW_EH_PE_uleb128: result = static_cast<usize>(KELM_TRY(reader.read_uleb128())); break;
    case DW_EH_PE_udata2: result = KELM_TRY(reader.read<u16>()); break;
    case DW_EH_PE_udata4: result = KELM_TRY(reader.read<u32>()); break;
    case DW_EH_PE_sleb128: result = static_cast<usize>(KELM_TRY(reader.read_sleb128())); break;
    // Widening through i64 keeps the sign: -2 becomes 0xFFFFFFFFFFFFFFFE, so adding a base of
    // 0x1000 gives 0xFFE.
    case DW_EH_PE_sdata2: result = static_cast<usize>(static_cast<i64>(KELM_TRY(reader.read<i16>()))); break;
    case DW_EH_PE_sdata4: result = static_cast<usize>(static_cast<i64>(KELM_TRY(reader.read<i32>()))); break;
    case DW_EH_PE_sdata8: result = static_cast<usize>(KELM_TRY(reader.read<i64>())); break;
    default: return Err(Malformed{});
  }

  // Bases are added with wrapping arithmetic: signed offsets are stored as
  // their two's complement.
  switch (encoding & 0x70) {
    case 0x00: break;
    case DW_EH_PE_pcrel: result += value_address; break;
    case DW_EH_PE_textrel: result += context.get_text_start(context.env); break;
    case DW_EH_PE_datarel: result += context.get_data_start(context.env); break;
    case DW_EH_PE_funcrel:
      if (context.func_start == 0) return Err(Malformed{});
      result += context.func_start;
      break;
    default: return Err(Malformed{});
  }

  if ((encoding & DW_EH_PE_indirect) != 0) {
    usize word;
    __builtin_memcpy(&word, reinterpret_cast<const void*>(result), sizeof word);
    result = word;
  }
  return Ok(result);
}

Result<EHAction, Malformed> find_eh_action(const u8* lsda, usize lsda_len, const EHContext& context) {
  if (lsda == nullptr) return Ok(EHAction::none());

  DwarfReader reader(lsda, lsda_len);
  const u8 start_encoding = KELM_TRY(reader.read<u8>());
  // Omit is handled here because `read_encoded_pointer` rejects it; landing pads then count from
  // the function start.
  const usize lpad_base =
      start_encoding != DW_EH_PE_omit ? KELM_TRY(read_encoded_pointer(reader, context, start_encoding))
                                      : context.func_start;

  // Types are not analysed: every non-zero action is a catch.
  const u8 ttype_encoding = KELM_TRY(reader.read<u8>());
  if (ttype_encoding != DW_EH_PE_omit) (void)KELM_TRY(reader.read_uleb128());

  const u8 call_site_encoding = KELM_TRY(reader.read<u8>());
  const u64 call_site_table_length = KELM_TRY(reader.read_uleb128());
  // Compared as a remaining length, so a huge value cannot wrap the addition below.
  if (call_site_table_length > reader.end() - reader.pos()) return Err(Malformed{});
  const usize action_table = reader.pos() + static_cast<usize>(call_site_table_length);
  // From here a record that runs past the call-site table fails instead of consuming action-table
  // bytes.
  KELM_TRY(reader.limit(action_table));

  const usize ip = context.ip;
  while (reader.pos() < action_table) {
    const usize cs_start = KELM_TRY(read_encoded_pointer(reader, context, call_site_encoding));
    const usize cs_len = KELM_TRY(read_encoded_pointer(reader, context, call_site_encoding));
    const usize cs_lpad = KELM_TRY(read_encoded_pointer(reader, context, call_site_encoding));
    const u64 cs_action = KELM_TRY(reader.read_uleb128());
    // The table is sorted by start address.
    if (ip < context.func_start + cs_start) break;
    // The end is exclusive: for function start 0x1000, `cs_start` 0x10 and `cs_len` 0x20, 0x102F
    // matches but 0x1030 does not.
    if (ip < context.func_start + cs_start + cs_len) {
      // Tested before the base is added, since zero marks a call without a landing pad.
      if (cs_lpad == 0) return Ok(EHAction::none());
      const usize lpad = lpad_base + cs_lpad;
      return Ok(cs_action == 0 ? EHAction::cleanup(lpad) : EHAction::catch_(lpad));
    }
  }
  return Ok(EHAction::none());
}

}  // namespace kelm::panic_runtime::dwarf::eh
