// The demangler over arbitrary text: recognition never crashes, and every
// recognised symbol prints in both forms (the sanitizers watch the reads;
// the depth limits keep deep nesting off the stack).  The plain form is
// never shorter than the hash-free one.
#include "common.hpp"
#include "core/src/str/converts.hpp"
#include "demangle/src/lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (kelm::core::str::converts::from_utf8(kelm::Slice<const kelm::u8>(data, size)).is_err()) return 0;
  const auto d = kelm::demangle::demangle(kelm::fuzz::str(text));
  const auto plain = kelm::fuzz::to_std(KELM_FORMAT("{}", d));
  const auto alt = kelm::fuzz::to_std(KELM_FORMAT("{:#}", d));
  if (d.style() == kelm::demangle::Style::None) {
    KELM_FUZZ_CHECK(plain == kelm::fuzz::to_std(d.as_str()), text);
  } else {
    KELM_FUZZ_CHECK(plain.size() >= alt.size(), text + "\n" + plain + "\n" + alt);
  }
  return 0;
}
