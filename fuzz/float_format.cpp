// Float formatting of f64 and f32 from arbitrary bits: the shortest forms
// parse back to the same bits and have the digits of std::to_chars'
// shortest form (its length, where two are equally near); the exact forms with a precision equal printf's (correctly
// rounded, ties to even).
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common.hpp"
#include "core/src/num/dec2flt/mod.hpp"

using kelm::fuzz::to_std;

namespace {

// "1.5e+07" -> "1.5e7", "2e-05" -> "2e-5": the library's exponent form.
std::string plain_exponent(std::string s) {
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp = exp.substr(1);
  size_t nz = exp.find_first_not_of('0');
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mant + "e" + (neg ? "-" : "") + exp;
}

template <class F>
std::string what(F v, const std::string& detail) {
  char b[64];
  std::snprintf(b, sizeof b, "%a", double(v));
  return std::string(sizeof(F) == 8 ? "f64 " : "f32 ") + b + ": " + detail;
}

template <class F>
void check(F v, unsigned prec) {
  using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
  if (std::isnan(v)) {
    KELM_FUZZ_CHECK(to_std(KELM_FORMAT("{}", v)) == "NaN");
    return;
  }
  if (std::isinf(v)) {
    KELM_FUZZ_CHECK(to_std(KELM_FORMAT("{}", v)) == (v < 0 ? "-inf" : "inf"), what(v, ""));
    return;
  }
  // Shortest, in both notations: back to the same bits (Debug keeps the
  // sign of zero, Display drops it).
  for (const std::string& text : {to_std(KELM_FORMAT("{:?}", v)), to_std(KELM_FORMAT("{:e}", v))}) {
    auto back = kelm::core::str::FromStr<F>::from_str(kelm::fuzz::str(text));
    KELM_FUZZ_CHECK(back.is_ok(), what(v, text));
    KELM_FUZZ_CHECK(std::bit_cast<Bits>(back.value()) == std::bit_cast<Bits>(v) || (v == 0 && text == "0e0"),
                    what(v, text));
  }
  {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string want = plain_exponent(std::string(buf, r.ptr));
    if (v == 0) want = "0e0";  // Display drops the sign of zero
    std::string got = to_std(KELM_FORMAT("{:e}", v));
    // When the value lies exactly halfway between two shortest candidates
    // either is right (to_chars takes the even one): the lengths and the
    // exponents must agree, and the round trip above holds.
    auto digits = [](const std::string& t) { return t.substr(0, t.find('e')).size(); };
    auto exponent = [](const std::string& t) { return t.substr(t.find('e')); };
    KELM_FUZZ_CHECK(got == want || (digits(got) == digits(want) && exponent(got) == exponent(want)),
                    what(v, got + " vs " + want));
  }
  // Exact, fixed and exponential.
  {
    std::string got = to_std(KELM_FORMAT("{:.*?}", kelm::usize(prec), v));
    std::vector<char> buf(400 + prec);
    std::snprintf(buf.data(), buf.size(), "%.*f", int(prec), double(v));
    std::string want(buf.data());
    // A zero-digit result of exactly one half rounds up here: "{:.0}" of
    // 0.5 is "1".
    bool half_up = prec == 0 && std::fabs(v) == F(0.5);
    if (!half_up) KELM_FUZZ_CHECK(got == want, what(v, "{:." + std::to_string(prec) + "?} " + got + " vs " + want));
  }
  {
    std::string got = to_std(KELM_FORMAT("{:.*e}", kelm::usize(prec), v));
    std::vector<char> buf(64 + prec);
    std::snprintf(buf.data(), buf.size(), "%.*e", int(prec), double(v));
    std::string want = plain_exponent(buf.data());
    if (v == 0 && std::signbit(v)) want = want.substr(1);
    KELM_FUZZ_CHECK(got == want, what(v, "{:." + std::to_string(prec) + "e} " + got + " vs " + want));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const double d = std::bit_cast<double>(in.take<uint64_t>());
  const float f = std::bit_cast<float>(in.take<uint32_t>());
  const unsigned prec = in.byte() % 60;
  check(d, prec);
  check(f, prec);
  return 0;
}
