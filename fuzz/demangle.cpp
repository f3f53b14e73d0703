// The demangler over arbitrary symbols: it never crashes, both display
// forms are valid UTF-8, and an unrecognised symbol shows unchanged.
#include "alloc/src/string_utf.hpp"
#include "common.hpp"
#include "core/src/str/converts.hpp"
#include "demangle/src/lib.hpp"

using kelm::fuzz::hex;
using kelm::fuzz::to_std;

namespace {
bool valid_utf8(const kelm::String& s) {
  return kelm::core::str::from_utf8(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(s.data()), s.len()))
      .is_ok();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Symbols are text: the input made valid.
  const std::string t = to_std(
      kelm::String::from_utf8_lossy(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(data), size)).get());
  const kelm::Str s = kelm::fuzz::str(t);
  auto d = kelm::demangle::demangle(s);
  kelm::String plain = KELM_FORMAT("{}", d);
  kelm::String alt = KELM_FORMAT("{:#}", d);
  KELM_FUZZ_CHECK(valid_utf8(plain) && valid_utf8(alt), hex(t));
  if (d.style() == kelm::demangle::Style::None) KELM_FUZZ_CHECK(to_std(plain) == to_std(d.as_str()), hex(t));
  return 0;
}
