// The Debug forms of strings and characters: valid UTF-8, quoted, every
// escape well formed, and unescaping gives the original back.
#include <optional>

#include "alloc/src/string_utf.hpp"
#include "common.hpp"
#include "core/src/char/mod.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/iter.hpp"

using kelm::Str;
using kelm::fuzz::hex;
using kelm::fuzz::to_std;

namespace {

void append_utf8(std::string& out, char32_t c) {
  // Four bytes are enough for the longest UTF-8 form of a character.
  char b[4];
  kelm::usize n = kelm::core::char_::encode_utf8(c, reinterpret_cast<kelm::u8*>(b));
  out.append(b, n);
}

// The text between the quotes, unescaped; nothing if an escape is
// malformed or the quote character appears unescaped.
std::optional<std::string> unescape(const std::string& s, char quote) {
  // The size test also refuses a lone quote, which would otherwise count as both the opening and
  // the closing one.
  if (s.size() < 2 || s.front() != quote || s.back() != quote) return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == quote) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // Moves to the character after the backslash, which must come before the closing quote. In a
    // text of quote, backslash, quote, i becomes 2 and 3 >= 3 refuses it.
    if (++i + 1 >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case 'u': {
        if (s[++i] != '{') return std::nullopt;
        char32_t v = 0;
        size_t digits = 0;
        // Stops at the closing quote at the latest, so s[i] stays readable in the test after the
        // loop. Only lower-case hex digits are accepted.
        for (++i; i + 1 < s.size() && s[i] != '}'; ++i, ++digits) {
          char h = s[i];
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
          if (d < 0) return std::nullopt;
          v = v * 16 + char32_t(d);
        }
        if (digits == 0 || digits > 6 || s[i] != '}' || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000))
          return std::nullopt;
        append_utf8(out, v);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool valid_utf8(const std::string& s) {
  return kelm::core::str::from_utf8(
             kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(s.data()), s.size()))
      .is_ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Valid text: the input made valid (each broken part becomes U+FFFD).
  const std::string t = to_std(
      kelm::String::from_utf8_lossy(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(data), size)).get());
  const Str s = kelm::fuzz::str(t);

  std::string d = to_std(KELM_FORMAT("{:?}", s));
  // Validity is tested first, and reported in hex; the later messages can then print d as text.
  KELM_FUZZ_CHECK(valid_utf8(d), hex(t) + "\n-> " + hex(d));
  auto back = unescape(d, '"');
  KELM_FUZZ_CHECK(back.has_value(), hex(t) + "\n-> " + d);
  KELM_FUZZ_CHECK(*back == t, hex(t) + "\n-> " + d);

  // Each character on its own.
  int k = 0;
  for (char32_t c : s.chars()) {
    // Bounds the work on long inputs; the whole-string check above has already covered the rest of
    // the text.
    if (++k > 64) break;
    std::string one;
    append_utf8(one, c);
    std::string cd = to_std(KELM_FORMAT("{:?}", c));
    KELM_FUZZ_CHECK(valid_utf8(cd), hex(one) + "\n-> " + hex(cd));
    // Characters are quoted with ' instead of ", so here a bare ' inside is the malformed case.
    auto cb = unescape(cd, '\'');
    KELM_FUZZ_CHECK(cb.has_value() && *cb == one, hex(one) + "\n-> " + cd);
  }
  return 0;
}
