// The parsing driver against strtod/strtof and std::from_chars, bit for bit,
// and the round trip through formatting.
#include "core/src/num/dec2flt/mod.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "../test_scale.hpp"
#include "alloc/src/fmt.hpp"

using namespace kelm;
using core::num::dec2flt::FloatErrorKind;
using core::str::FromStr;

namespace {

template <class F>
core::result::Result<F, core::num::dec2flt::ParseFloatError> parse(const std::string& t) {
  // The unchecked constructor does no UTF-8 validation, so the text passed in has to be valid
  // already; the literals in these tests are plain ASCII. The length is passed explicitly and no
  // terminator is involved.
  return FromStr<F>::from_str(Str::from_utf8_unchecked(t.data(), t.size()));
}

// Comparing representations is stricter than comparing values: 0.0 == -0.0 holds, yet their bits
// differ, so a lost sign on zero still fails the test.
template <class F>
auto bits(F v) {
  if constexpr (sizeof(F) == 8)
    return std::bit_cast<u64>(v);
  else
    return std::bit_cast<u32>(v);
}

// Ours, strtod/strtof and from_chars must agree bit for bit.
template <class F>
void check(const std::string& t) {
  auto r = parse<F>(t);
  // A failed ASSERT returns from this helper only, not from the test that called it. That is why
  // the calling loops look at HasFatalFailure() to stop early.
  ASSERT_TRUE(r.is_ok()) << t;
  F ours = r.value();
  F c;
  // The f32 reference comes from strtof and not from a narrowed strtod, because rounding first to
  // 53 bits and then to 24 can give a different float than rounding once.
  if constexpr (sizeof(F) == 8)
    c = std::strtod(t.c_str(), nullptr);
  else
    c = std::strtof(t.c_str(), nullptr);
  ASSERT_EQ(bits(ours), bits(c)) << t << " (strtod)";
  // from_chars takes no leading '+'.
  const char* first = t.c_str() + (t[0] == '+' ? 1 : 0);
  F fc;
  auto fr = std::from_chars(first, t.c_str() + t.size(), fc);
  // On a range error from_chars leaves fc unwritten, so its bits may be compared only after
  // success. Requiring the end pointer to reach the end of the text also drops partial parses;
  // strtod alone then decides those cases.
  if (fr.ec == std::errc() && fr.ptr == t.c_str() + t.size()) {
    ASSERT_EQ(bits(ours), bits(fc)) << t << " (from_chars)";
  }
}

std::string digits(std::mt19937_64& rng, usize n, bool nonzero_first = true) {
  std::string s;
  for (usize i = 0; i < n; ++i) s += char('0' + rng() % 10);
  // A leading zero would not be a significant digit, so it is replaced by 1 to keep the requested
  // precision. With n of 0 the string stays empty, and s[0] is not examined.
  if (nonzero_first && n > 0 && s[0] == '0') s[0] = '1';
  return s;
}

// A random literal with `n` significant digits, a point somewhere, and an exponent in [lo, hi].
std::string literal(std::mt19937_64& rng, usize n, int lo, int hi) {
  std::string d = digits(rng, n);
  // The point may fall at either end as well as inside: the digits 123 give .123, 1.23, 12.3 or
  // 123. and all four are accepted forms.
  usize point = rng() % (n + 1);
  std::string s = d.substr(0, point) + "." + d.substr(point);
  if (s == ".") s = "0.";
  // Leading zeros must not change the value or use up the parser's digit capacity, so about a
  // quarter of the literals carry three of them.
  if (rng() % 4 == 0) s = "000" + s;
  // Both ends are included: lo = -30 and hi = 30 give 61 possible exponents.
  int e = lo + int(rng() % u64(hi - lo + 1));
  const char* marks[] = {"e", "E", "e+", "e-"};
  // to_string already supplies the minus sign, so a negative exponent gets a plain e; an explicit
  // plus is only put before exponents of zero or more.
  if (e < 0) return s + "e" + std::to_string(e);
  return s + marks[rng() % 3] + std::to_string(e);
}

template <class F>
std::string show_exact_midpoint(F lo);

// The exact decimal expansion of the midpoint between v and its upper neighbour.
template <>
std::string show_exact_midpoint<double>(double v) {
  long double mid = (static_cast<long double>(v) + std::nextafter(v, HUGE_VAL)) / 2;  // exact in 64 bits
  char buf[1200];
  // Halfway points between doubles need fewer than 800 significant decimal digits, so the text is
  // not rounded and remains a true tie. Trailing zeros fill the rest.
  std::snprintf(buf, sizeof buf, "%.800Le", mid);
  return buf;
}
template <>
std::string show_exact_midpoint<float>(float v) {
  // A float has 24 significant bits and a midpoint needs one more, which a double holds with room
  // to spare, so no long double is needed here.
  double mid = (double(v) + double(std::nextafter(v, HUGE_VALF))) / 2;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.200e", mid);
  return buf;
}

// Inserts extra digits just before the exponent.
std::string perturb(std::string s, const std::string& tail) {
  // The text must contain an e, since substr throws when given npos. Digits go after the last
  // fractional one, so the value grows by a tiny amount: 1.50e+03 with tail 01 becomes 1.5001e+03.
  auto e = s.find('e');
  return s.substr(0, e) + tail + s.substr(e);
}

}  // namespace

TEST(FromStr, ErrorsWordsAndSigns) {
  EXPECT_EQ(parse<f64>("").error().kind, FloatErrorKind::Empty);
  // These are all non-empty, so they must report Invalid and not Empty. They include spaces at
  // either end, unfinished words, doubled signs and an exponent without digits.
  for (const char* bad : {"-", "+", ".", "e1", "1e", "abc", "1.2.3", " 1", "1 ", "in", "infinit", "nana", "--1", "0x10",
                          "1_000", "+-1", "1e1.5"})
    EXPECT_EQ(parse<f64>(bad).error().kind, FloatErrorKind::Invalid) << bad;
  EXPECT_EQ(parse<f32>("").error().kind, FloatErrorKind::Empty);
  for (const char* inf : {"inf", "INF", "Infinity", "iNfInItY", "+inf"}) EXPECT_EQ(parse<f64>(inf).value(), HUGE_VAL);
  EXPECT_EQ(parse<f64>("-infinity").value(), -HUGE_VAL);
  EXPECT_EQ(parse<f32>("-Inf").value(), -HUGE_VALF);
  // NaN is unequal to itself, so isnan is the only usable test here; the sign of the result is
  // left unchecked.
  for (const char* nan : {"nan", "NaN", "-NAN", "+nan"}) EXPECT_TRUE(std::isnan(parse<f64>(nan).value())) << nan;
  EXPECT_TRUE(std::signbit(parse<f64>("-0").value()));
  EXPECT_TRUE(std::signbit(parse<f64>("-0e-999999999999999999999").value()));
  // This value is not zero in the text but lies below the f32 range, so it underflows to zero and
  // must still keep its minus sign.
  EXPECT_TRUE(std::signbit(parse<f32>("-1e-60").value()));
  EXPECT_EQ(parse<f64>("1e100000000000000000").value(), HUGE_VAL);
  EXPECT_EQ(parse<f64>("-1e100000000000000000").value(), -HUGE_VAL);
  EXPECT_EQ(parse<f64>("0e100000000000000000").value(), 0.0);  // a zero mantissa is zero whatever the exponent
  EXPECT_EQ(parse<f64>("1e-100000000000000000").value(), 0.0);
  EXPECT_EQ(parse<f64>("5.").value(), 5.0);
  EXPECT_EQ(parse<f64>(".5").value(), 0.5);
  // Leading zeros in the exponent do not count towards its length: this one has 24 digits but
  // means 1, so it must not be taken for a huge exponent.
  EXPECT_EQ(parse<f64>("1e000000000000000000000001").value(), 10.0);
}

TEST(FromStr, BoundaryValues) {
  // The texts sit on both sides of rounding limits. Half the smallest subnormal is about
  // 2.470328229206232721e-324, so ...327e-324 becomes zero and ...328e-324 becomes the subnormal.
  // Likewise 9007199254740993 is 2^53 + 1, a tie that goes to the even ...992, while the same
  // number with a distant nonzero digit must become ...994.
  for (const char* t : {"4.9406564584124654e-324",
                        "2.4703282292062327e-324",
                        "2.4703282292062328e-324",
                        "2.47032822920623272088e-324",
                        "2.2250738585072011e-308",
                        "2.2250738585072012e-308",
                        "2.2250738585072014e-308",
                        "2.225073858507201136057409796709131975934819546351645648e-308",
                        "1.7976931348623157e308",
                        "1.7976931348623158e308",
                        "1.7976931348623158079e308",
                        "1.797693134862315807937289714053e308",
                        "1.7976931348623159e308",
                        "1e309",
                        "1e-400",
                        "9007199254740993",
                        "9007199254740992.5",
                        "9007199254740993.0000000000000000000001",
                        "0.1",
                        "1e23",
                        "8.41e21",
                        "123456789012345678901234567890",
                        "0.000000000000000000000000000000000001e20",
                        "7.2057594037927933e16",
                        "2.98023223876953125e-8",
                        "1448997445238699",
                        "100000000000000000000000"}) {
    check<f64>(t);
    if (HasFatalFailure()) return;
  }
  // 16777217.000000001 exposes parsing through f64. Doubles near 2^24 are about 3.7e-9 apart, so
  // the last digit would vanish and the remaining tie would round to 16777216, where the correct
  // float is 16777218.
  for (const char* t : {"1.4e-45", "7.006492e-46", "7.0064923e-46", "7.00649232162408535461864791644958065640e-46",
                        "1.17549435e-38", "3.4028235e38", "3.4028236e38", "3.40282356779733661637539395458142568448e38",
                        "3.4028235677973366e38", "16777217", "16777217.000000001", "0.1", "1e39", "1e-46"}) {
    check<f32>(t);
    if (HasFatalFailure()) return;
  }
}

TEST(FromStr, RandomLiteralsAgreeWithStrtodAndFromChars) {
  std::mt19937_64 rng(11);
  const u64 n = kelm::test::cases(300'000);
  for (u64 i = 0; i < n; ++i) {
    // The digit counts select different difficulty: up to 8 digits is short input, 17 to 19 digits
    // still fit in 64 bits, and 20 or more do not. The exponent ranges extend past both ends of
    // the target type, so overflow and underflow occur too.
    switch (i % 6) {
      case 0:
        check<f64>(literal(rng, 1 + rng() % 8, -30, 30));
        break;
      case 1:
        check<f64>(literal(rng, 17 + rng() % 3, -345, 310));
        break;
      case 2:
        check<f64>(literal(rng, 20 + rng() % 40, -345, 310));
        break;
      case 3:
        check<f32>(literal(rng, 1 + rng() % 12, -50, 40));
        break;
      case 4:
        check<f32>(literal(rng, 7 + rng() % 20, -50, 40));
        break;
      case 5:
        // Huge and tiny exponents with a few digits.
        check<f64>(literal(rng, 1 + rng() % 5, -1200, 1200));
        break;
    }
    if (HasFatalFailure()) return;
  }
  // 800-digit mantissas: the exact fallback with the sticky digit.
  for (u64 i = 0; i < kelm::test::cases(3000); ++i) {
    // The point can stand after as many as 800 digits, which scales the value by up to 10^800. The
    // exponents are therefore shifted far down to bring results back near the finite range.
    check<f64>(literal(rng, 800, -1130, -300 + int(rng() % 600)));
    if (i % 4 == 0) check<f32>(literal(rng, 800, -850, -760));
    if (HasFatalFailure()) return;
  }
}

TEST(FromStr, HalfwayCasesRoundToEven) {
  std::mt19937_64 rng(12);
  for (u64 i = 0; i < kelm::test::cases(20'000); ++i) {
    // The mask clears the sign and the lowest exponent bit. The exponent field can then never be
    // all ones, so v is finite and not negative; the float mask below works the same way.
    u64 b = rng() & 0x7FEF'FFFF'FFFF'FFFF;
    if (i % 4 == 0) b &= 0x001F'FFFF'FFFF'FFFF;  // subnormals and the first normals
    double v = std::bit_cast<double>(b);
    std::string mid = show_exact_midpoint(v);
    check<f64>(mid);
    // The extra digits put the value just above the tie, so it must round up to the neighbour even
    // where the tie itself went down.
    check<f64>(perturb(mid, "000000000000001"));
    u32 fb = u32(rng()) & 0x7F7F'FFFF;
    std::string fmid = show_exact_midpoint(std::bit_cast<float>(fb));
    check<f32>(fmid);
    check<f32>(perturb(fmid, "00000001"));
    if (HasFatalFailure()) return;
  }
}

TEST(FromStr, RoundTripsFormattedValues) {
  std::mt19937_64 rng(13);
  for (u64 i = 0; i < kelm::test::cases(500'000); ++i) {
    u64 b = rng();
    double v = std::bit_cast<double>(b);
    // Text keeps neither the payload nor reliably the sign of a NaN, so its bits cannot be
    // expected to return.
    if (std::isnan(v)) continue;
    String s = KELM_FORMAT("{}", v);
    auto r = parse<f64>(std::string(s.data(), s.len()));
    // Comparing with the original bits also proves that negative zero and the infinities survive
    // the trip.
    ASSERT_EQ(bits(r.value()), b) << std::string(s.data(), s.len());
    String e = KELM_FORMAT("{:e}", v);
    ASSERT_EQ(bits(parse<f64>(std::string(e.data(), e.len())).value()), b);
    // The low half of the same random word serves as a float, so each pass tests both widths.
    float f = std::bit_cast<float>(u32(b));
    if (std::isnan(f)) continue;
    String fs = KELM_FORMAT("{:?}", f);
    ASSERT_EQ(bits(parse<f32>(std::string(fs.data(), fs.len())).value()), u32(b)) << std::string(fs.data(), fs.len());
  }
}
