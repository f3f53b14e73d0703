// The exception-table reader over arbitrary bytes: it returns an action or
// `Malformed` and never reads outside the table (the table sits in a heap
// block of exactly its size, so AddressSanitizer sees any read past it).
//
// An indirect pointer encoding names memory outside the table by design
// (the word it points to is read), so the target clears the indirect bit
// of the two encodings that the reader decodes as pointers (the landing-pad
// base and the call sites); everything else is left as the input has it.
#include <memory>

#include "common.hpp"
#include "panic_runtime/src/dwarf/eh.hpp"

namespace eh = kelm::panic_runtime::dwarf::eh;

namespace {

// Skips an unsigned or signed LEB128 number at p; false past the end.
bool skip_leb(const uint8_t* t, size_t n, size_t& p) {
  while (p < n)
    if ((t[p++] & 0x80) == 0) return true;
  return false;
}

// The size of a pointer of `enc` at p (variable for LEB128), false if it
// cannot be known or runs past the end.
bool skip_pointer(const uint8_t* t, size_t n, size_t& p, uint8_t enc) {
  if (enc == eh::DW_EH_PE_aligned) {
    p = ((p + 7) & ~size_t{7}) + 8;
    return p <= n;
  }
  switch (enc & 0x0F) {
    case eh::DW_EH_PE_absptr:
    case eh::DW_EH_PE_udata8:
    case eh::DW_EH_PE_sdata8: p += 8; break;
    case eh::DW_EH_PE_udata2:
    case eh::DW_EH_PE_sdata2: p += 2; break;
    case eh::DW_EH_PE_udata4:
    case eh::DW_EH_PE_sdata4: p += 4; break;
    case eh::DW_EH_PE_uleb128:
    case eh::DW_EH_PE_sleb128: return skip_leb(t, n, p);
    default: return false;
  }
  return p <= n;
}

void clear_indirect(uint8_t& enc) {
  if (enc != eh::DW_EH_PE_omit) enc &= uint8_t(~eh::DW_EH_PE_indirect);
}

kelm::usize text_start(void* env) { return *static_cast<kelm::usize*>(env); }
kelm::usize data_start(void* env) { return *static_cast<kelm::usize*>(env) + 0x100000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  kelm::usize base = in.take<uint32_t>();
  const kelm::usize func_start = in.take<uint16_t>();
  const kelm::usize ip = func_start + in.take<uint16_t>();
  const std::string body = in.rest();
  const size_t n = body.size();
  std::unique_ptr<uint8_t[]> table(new uint8_t[n ? n : 1]);
  std::memcpy(table.get(), body.data(), n);
  uint8_t* t = table.get();

  // The header: landing-pad base encoding and value, type-table encoding
  // (and offset), call-site encoding.
  size_t p = 0;
  if (p < n) {
    clear_indirect(t[0]);
    uint8_t lp = t[p++];
    bool ok = lp == eh::DW_EH_PE_omit || skip_pointer(t, n, p, lp);
    if (ok && p < n) {
      uint8_t tt = t[p++];
      if (tt == eh::DW_EH_PE_omit || skip_leb(t, n, p)) {
        if (p < n) clear_indirect(t[p]);
      }
    }
  }

  eh::EHContext ctx{ip, func_start, &text_start, &data_start, &base};
  auto r = eh::find_eh_action(n ? t : nullptr, n, ctx);
  if (r.is_ok()) {
    const eh::EHAction& a = r.value();
    KELM_FUZZ_CHECK(a.kind != eh::EHAction::Kind::None || a.landing_pad == 0, "an empty action with a landing pad");
  }
  return 0;
}
