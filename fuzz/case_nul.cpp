// Case conversion of whole strings against the character mappings: each
// character becomes exactly its own mapping (U+0000 included), with the
// final-sigma rule the only context (capital sigma lower-cases to either
// sigma form).
#include "alloc/src/str.hpp"
#include "alloc/src/string_utf.hpp"
#include "common.hpp"
#include "core/src/char/mod.hpp"
#include "core/src/str/iter.hpp"

using kelm::fuzz::hex;
using kelm::fuzz::to_std;

namespace {
void append_utf8(std::string& out, char32_t c) {
  char b[4];
  out.append(b, kelm::core::char_::encode_utf8(c, reinterpret_cast<kelm::u8*>(b)));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Text from the input, with a NUL for every byte 0x01 so that NULs are
  // frequent.
  std::string raw(reinterpret_cast<const char*>(data), size);
  for (char& c : raw)
    if (c == '\x01') c = '\0';
  const std::string t = to_std(
      kelm::String::from_utf8_lossy(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(raw.data()), raw.size()))
          .get());
  const kelm::Str s = kelm::fuzz::str(t);

  std::string upper;
  for (char32_t c : s.chars())
    for (char32_t u : kelm::core::char_::to_uppercase(c)) append_utf8(upper, u);
  KELM_FUZZ_CHECK(to_std(kelm::alloc::str::to_uppercase(s)) == upper, hex(t));

  // Lower case: compare character by character, allowing either sigma.
  const std::string lower = to_std(kelm::alloc::str::to_lowercase(s));
  size_t at = 0;
  for (char32_t c : s.chars()) {
    std::string want;
    if (c == 0x3A3) {
      bool final_form = lower.compare(at, 2, "\xCF\x82") == 0;
      append_utf8(want, final_form ? 0x3C2 : 0x3C3);
    } else {
      for (char32_t l : kelm::core::char_::to_lowercase(c)) append_utf8(want, l);
    }
    KELM_FUZZ_CHECK(lower.compare(at, want.size(), want) == 0, hex(t) + "\n-> " + hex(lower));
    at += want.size();
  }
  KELM_FUZZ_CHECK(at == lower.size(), "extra characters\n" + hex(t) + "\n-> " + hex(lower));
  return 0;
}
