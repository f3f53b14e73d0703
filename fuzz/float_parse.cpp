// f32 and f64 parsing: on texts the grammar accepts, bit for bit against
// std::from_chars (strtod/strtof where it reports the value out of range);
// on the rest, the grammar's own verdict (`Empty` for "", else `Invalid`).
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "common.hpp"
#include "core/src/num/dec2flt/mod.hpp"

using kelm::core::num::dec2flt::FloatErrorKind;
using kelm::fuzz::hex;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares all of s from `from` onwards, not just a prefix. `from` must not exceed the size, or
// the unsigned subtraction wraps; word must be in lower case.
bool eq_nocase(const std::string& s, size_t from, const char* word) {
  size_t n = std::strlen(word);
  if (s.size() - from != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[from + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Word stands for an infinity or a NaN. check treats it like Number; only Invalid takes a
// different path.
enum class Verdict { Number, Word, Invalid };

// sign? (digits ("." digits?)? | "." digits) ([eE] sign? digits)?
//   | sign? ("inf" | "infinity" | "nan"), any case
Verdict grammar(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (eq_nocase(s, i, "inf") || eq_nocase(s, i, "infinity") || eq_nocase(s, i, "nan")) return Verdict::Word;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while "." and the empty
  // string do not.
  if (int_digits + frac_digits == 0) return Verdict::Invalid;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are invalid.
    if (exp_digits == 0) return Verdict::Invalid;
  }
  // Anything left over, as in "1.5x", makes the whole text invalid.
  return i == s.size() ? Verdict::Number : Verdict::Invalid;
}

// Parses directly in F, so an f32 is rounded once and not by way of f64. Call it only for texts
// that grammar accepts; a refusal by from_chars aborts the run.
template <class F>
F reference(const std::string& s) {
  // from_chars takes no leading '+'.
  std::string t = !s.empty() && s[0] == '+' ? s.substr(1) : s;
  F v{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // from_chars leaves v unchanged here and does not tell overflow from underflow. strtod does: as
  // f64, "1e400" gives infinity and "1e-400" gives zero.
  if (r.ec == std::errc::result_out_of_range) {
    if constexpr (sizeof(F) == 8)
      v = std::strtod(t.c_str(), nullptr);
    else
      v = std::strtof(t.c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    kelm::fuzz::fail("from_chars refused a text of the grammar", hex(s));
  }
  return v;
}

template <class F>
void check(const std::string& s, Verdict verdict) {
  auto got = kelm::core::str::FromStr<F>::from_str(kelm::fuzz::str(s));
  const char* type = sizeof(F) == 8 ? "f64: " : "f32: ";
  // The out-of-line route alone, which FromStr skips for the common texts,
  // gives the same answer.
  auto general = [&] {
    if constexpr (sizeof(F) == 8)
      return kelm::core::num::dec2flt::parse_f64_general(kelm::fuzz::str(s));
    else
      return kelm::core::num::dec2flt::parse_f32_general(kelm::fuzz::str(s));
  }();
  KELM_FUZZ_CHECK(general.is_ok() == got.is_ok(), type + hex(s) + " (general route)");
  if (got.is_err()) {
    KELM_FUZZ_CHECK(general.error().kind == got.error().kind, type + hex(s) + " (general route)");
  } else {
    using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
    const F g = general.value();
    // Bits are compared because == would take -0 for 0; NaNs are matched only as NaNs, whatever
    // their bits.
    KELM_FUZZ_CHECK(std::isnan(g) ? std::isnan(got.value()) : std::bit_cast<Bits>(g) == std::bit_cast<Bits>(got.value()),
                    type + s + " (general route)");
  }
  // Must come before the verdict test: grammar calls the empty string Invalid too, but the parser
  // has a separate error kind for it.
  if (s.empty()) {
    KELM_FUZZ_CHECK(got.is_err() && got.error().kind == FloatErrorKind::Empty, type + hex(s));
    return;
  }
  if (verdict == Verdict::Invalid) {
    KELM_FUZZ_CHECK(got.is_err() && got.error().kind == FloatErrorKind::Invalid, type + hex(s));
    return;
  }
  // Out-of-range numbers must also parse, to the infinity or tiny value that reference gives.
  KELM_FUZZ_CHECK(got.is_ok(), type + s);
  F want = reference<F>(s);
  F v = got.value();
  if (std::isnan(want)) {
    KELM_FUZZ_CHECK(std::isnan(v), type + s);
    return;
  }
  using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
  KELM_FUZZ_CHECK(std::bit_cast<Bits>(v) == std::bit_cast<Bits>(want),
                  type + s + ": got " + std::to_string(double(v)) + ", want " + std::to_string(double(want)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  // The verdict depends on the text alone, so both widths share it.
  const Verdict verdict = grammar(s);
  check<double>(s, verdict);
  check<float>(s, verdict);
  return 0;
}
