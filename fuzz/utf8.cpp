// UTF-8 validation and lossy decoding against a plain reference decoder:
// `valid_up_to`, `error_len`, the lossy chunks, and the lossy text.
#include <optional>
#include <vector>

#include "alloc/src/string_utf.hpp"
#include "common.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/lossy.hpp"

using kelm::Slice;
using kelm::String;
using kelm::u8;
namespace core = kelm::core;
using kelm::fuzz::hex;
using kelm::fuzz::to_std;

namespace {

// One step of a byte-by-byte decoder: either a whole character of `len`
// bytes, or an error of `len` bytes (the maximal prefix of a sequence that
// could still have been valid), or an incomplete sequence at the end.
struct Step {
  enum Kind { Char, Error, Incomplete } kind;
  size_t len;
};

Step step(const std::string& s, size_t i) {
  unsigned b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {Step::Char, 1};
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {Step::Error, 1};
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return {Step::Incomplete, k};
    unsigned b = static_cast<unsigned char>(s[i + k]);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return {Step::Error, k};
  }
  return {Step::Char, need};
}

struct Chunk {
  std::string valid, broken;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  Slice<const u8> bytes(data, size);

  // The reference: first error, chunks, lossy text.
  std::optional<size_t> valid_up_to;
  std::optional<size_t> error_len;  // empty with valid_up_to set: incomplete
  std::vector<Chunk> chunks;
  std::string lossy;
  Chunk cur;
  for (size_t i = 0; i < s.size();) {
    Step st = step(s, i);
    if (st.kind == Step::Char) {
      cur.valid += s.substr(i, st.len);
      lossy += s.substr(i, st.len);
    } else {
      if (!valid_up_to) {
        valid_up_to = i;
        if (st.kind == Step::Error) error_len = st.len;
      }
      cur.broken = s.substr(i, st.len);
      chunks.push_back(cur);
      cur = Chunk{};
      lossy += "\xEF\xBF\xBD";
    }
    i += st.len;
  }
  if (!cur.valid.empty()) chunks.push_back(cur);

  auto r = core::str::from_utf8(bytes);
  if (!valid_up_to) {
    KELM_FUZZ_CHECK(r.is_ok(), hex(s));
    KELM_FUZZ_CHECK(r.value().len() == size);
  } else {
    KELM_FUZZ_CHECK(r.is_err(), hex(s));
    const auto& e = r.error();
    KELM_FUZZ_CHECK(e.valid_up_to() == *valid_up_to, hex(s));
    KELM_FUZZ_CHECK(e.error_len().is_some() == error_len.has_value(), hex(s));
    if (error_len) KELM_FUZZ_CHECK(*e.error_len() == *error_len, hex(s));
  }

  size_t n = 0;
  for (auto c : core::str::lossy::Utf8Lossy::from_bytes(bytes).chunks()) {
    KELM_FUZZ_CHECK(n < chunks.size(), "more chunks than the reference: " + hex(s));
    KELM_FUZZ_CHECK(to_std(c.valid) == chunks[n].valid, hex(s));
    KELM_FUZZ_CHECK(std::string(reinterpret_cast<const char*>(c.broken.as_ptr()), c.broken.len()) == chunks[n].broken,
                    hex(s));
    ++n;
  }
  KELM_FUZZ_CHECK(n == chunks.size(), "fewer chunks than the reference: " + hex(s));

  KELM_FUZZ_CHECK(to_std(KELM_FORMAT("{}", core::str::lossy::Utf8Lossy::from_bytes(bytes))) == lossy, hex(s));
  auto cow = String::from_utf8_lossy(bytes);
  KELM_FUZZ_CHECK(to_std(cow.get()) == lossy, hex(s));
  return 0;
}
