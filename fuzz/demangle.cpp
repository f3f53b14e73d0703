// The demangler over arbitrary text: recognition never crashes (the
// sanitizers watch the reads; the depth limits keep deep nesting off the
// stack), both display forms are valid UTF-8, an unrecognised symbol shows
// unchanged, and the plain form of a recognised one is never shorter than
// the hash-free one.
#include "common.hpp"
#include "core/src/str/converts.hpp"
#include "demangle/src/lib.hpp"

namespace {
bool valid_utf8(const std::string& s) {
  return kelm::core::str::from_utf8(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(s.data()), s.size()))
      .is_ok();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!valid_utf8(text)) return 0;  // symbols are text
  const auto d = kelm::demangle::demangle(kelm::fuzz::str(text));
  const auto plain = kelm::fuzz::to_std(KELM_FORMAT("{}", d));
  const auto alt = kelm::fuzz::to_std(KELM_FORMAT("{:#}", d));
  KELM_FUZZ_CHECK(valid_utf8(plain) && valid_utf8(alt), kelm::fuzz::hex(text));
  if (d.style() == kelm::demangle::Style::None) {
    KELM_FUZZ_CHECK(plain == kelm::fuzz::to_std(d.as_str()), kelm::fuzz::hex(text));
  } else {
    KELM_FUZZ_CHECK(plain.size() >= alt.size(), text + "\n" + plain + "\n" + alt);
  }
  return 0;
}
