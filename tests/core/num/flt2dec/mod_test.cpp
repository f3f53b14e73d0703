// Layouts of digits into parts, signs, and writing parts into bytes.
#include "core/src/num/flt2dec/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>
#include <cstring>
#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/num/flt2dec/strategy/grisu.hpp"
#include "support/panic.hpp"

using namespace kelm;
using namespace kelm::core::num::flt2dec;
using kelm::test::panic_message;
namespace grisu = strategy::grisu;

namespace {
Slice<const u8> b(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), std::strlen(s)); }
std::string render(const Formatted& f) {
  // The buffer has to hold the longest text rendered here, the 1102 bytes of the high-precision
  // case. A write that does not fit fails the expectation and yields an empty string.
  u8 out[2048];
  auto n = f.write(out);
  EXPECT_TRUE(n.is_some());
  return std::string(reinterpret_cast<const char*>(out), n.is_some() ? *n : 0);
}
// Bare parts are wrapped with an empty sign, so layouts can be checked without any sign policy.
std::string render(Slice<const Part> parts) { return render(Formatted{"", parts}); }
std::string dbg(const Formatted& f) {
  String s = KELM_FORMAT("{:?}", f);
  return std::string(s.data(), s.len());
}
}  // namespace

// Adds one to the last digit in place. Trailing nines become zeros and the carry moves left, so
// 129 turns into 130 with nothing returned.
TEST(RoundUp, CarriesAndEmpty) {
  u8 a[] = {'1', '2', '9'};
  EXPECT_TRUE(round_up(a).is_none());
  EXPECT_EQ(std::string(a, a + 3), "130");
  u8 n[] = {'9', '9'};
  // When all digits are nine the number grows by one digit. The buffer becomes 10 and the returned
  // '0' is for the caller to append, making 100; the caller must also raise the exponent.
  EXPECT_EQ(round_up(n), Option<u8>(u8('0')));
  EXPECT_EQ(std::string(n, n + 2), "10");
  // With no digits there is nothing to increment, and the result is a single new digit 1.
  EXPECT_EQ(round_up(Slice<u8>()), Option<u8>(u8('1')));
}

TEST(Layout, DecimalCases) {
  Part parts[4];
  struct Case {
    const char* digits;
    i16 k;
    usize frac;
    const char* want;
  } cases[] = {
      {"123", -2, 0, "0.00123"},  {"123", 0, 0, "0.123"},    {"123", 0, 5, "0.12300"}, {"123", -1, 3, "0.0123"},
      {"123", -1, 6, "0.012300"}, {"123", 1, 0, "1.23"},     {"123", 2, 4, "12.3000"}, {"123", 3, 0, "123"},
      {"123", 5, 0, "12300"},     {"123", 5, 2, "12300.00"}, {"1", 1, 1, "1.0"},
  };
  // The digits are read as a fraction 0.123 times 10^k, so k = -2 gives 0.00123 and k = 5 gives
  // 12300. The fraction count is a minimum that pads with zeros and does not cut: 123 with k = -1
  // and three places still prints 0.0123.
  for (auto& c : cases) EXPECT_EQ(render(digits_to_dec_str(b(c.digits), c.k, c.frac, parts)), c.want) << c.want;
  EXPECT_EQ(panic_message([&] { digits_to_dec_str(Slice<const u8>(), 0, 0, parts); }),
            "assertion failed: !buf.is_empty()");
  // A leading zero is refused because it would make k misstate the magnitude.
  EXPECT_EQ(panic_message([&] { digits_to_dec_str(b("01"), 0, 0, parts); }), "assertion failed: buf[0] > b'0'");
  EXPECT_EQ(panic_message([&] { digits_to_dec_str(b("1"), 0, 0, Slice<Part>(parts, 3)); }),
            "assertion failed: parts.len() >= 4");
}

TEST(Layout, ExponentialCases) {
  Part parts[6];
  struct Case {
    const char* digits;
    i16 k;
    usize min;
    bool upper;
    const char* want;
  } cases[] = {
      {"12345", 4, 0, false, "1.2345e3"},  {"12", -3, 0, false, "1.2e-4"}, {"1", 1, 0, true, "1E0"},
      {"1", 1, 3, false, "1.00e0"},        {"15", 2, 5, true, "1.5000E1"}, {"7", -32767, 0, false, "7e-32768"},
      {"7", -32768, 0, false, "7e-32769"},
  };
  // The printed exponent is k - 1, since one digit stands before the point: 12345 with k = 4 gives
  // 1.2345e3. The minimum counts all significant digits, so 1 with 3 gives 1.00e0. At k = -32768
  // the result -32769 no longer fits in an i16, so the subtraction must not be done in that type.
  for (auto& c : cases) EXPECT_EQ(render(digits_to_exp_str(b(c.digits), c.k, c.min, c.upper, parts)), c.want) << c.want;
  EXPECT_EQ(panic_message([&] { digits_to_exp_str(b("1"), 0, 0, false, Slice<Part>(parts, 5)); }),
            "assertion failed: parts.len() >= 6");
}

// NaN has no sign under the policies tried. The Raw policies reveal the sign of a negative zero,
// while the others treat it as positive: Minus prints nothing and MinusPlus prints a plus.
TEST(Sign, EveryPolicyAndClass) {
  using K = decoder::FullDecoded;
  auto fin = K::of({4, 1, 1, 0, true});
  struct Case {
    Sign s;
    K d;
    bool neg;
    const char* want;
  } cases[] = {
      {Sign::Minus, K::nan(), true, ""},
      {Sign::MinusPlusRaw, K::nan(), false, ""},
      {Sign::Minus, K::zero(), true, ""},
      {Sign::MinusRaw, K::zero(), true, "-"},
      {Sign::MinusRaw, K::zero(), false, ""},
      {Sign::MinusPlus, K::zero(), true, "+"},
      {Sign::MinusPlusRaw, K::zero(), true, "-"},
      {Sign::MinusPlusRaw, K::zero(), false, "+"},
      {Sign::Minus, fin, true, "-"},
      {Sign::Minus, K::infinite(), false, ""},
      {Sign::MinusRaw, fin, true, "-"},
      {Sign::MinusPlus, fin, false, "+"},
      {Sign::MinusPlusRaw, K::infinite(), true, "-"},
  };
  for (auto& c : cases) EXPECT_EQ(determine_sign(c.s, c.d, c.neg), Str::from_c_str(c.want));
  String s = KELM_FORMAT("{:?} {:?}", Sign::MinusRaw, Sign::MinusPlusRaw);
  EXPECT_EQ(std::string(s.data(), s.len()), "MinusRaw MinusPlusRaw");
}

TEST(FrontEnd, SpecialValuesAndZeros) {
  u8 buf[1024];
  Part parts[6];
  // The helpers share one digit buffer and one parts array. Each renders to a string before it
  // returns, because the Formatted refers to that storage and the next call overwrites it.
  auto fixed = [&](double v, usize frac, Sign s = Sign::Minus) {
    return render(to_exact_fixed_str(grisu::format_exact, v, s, frac, buf, parts));
  };
  auto expx = [&](double v, usize nd, bool upper = false) {
    return render(to_exact_exp_str(grisu::format_exact, v, Sign::Minus, nd, upper, buf, parts));
  };
  auto sexp = [&](double v, i16 lo, i16 hi) {
    // The bounds select the exponents that print in decimal form. With -4 and 16, 1234.5 has
    // exponent 3 and prints plainly, while 1e20 lies outside. An empty range such as 0 and 0
    // forces the exponential form.
    return render(to_shortest_exp_str(grisu::format_shortest, v, Sign::Minus, lo, hi, false, buf, parts));
  };
  EXPECT_EQ(fixed(std::nan(""), 2, Sign::MinusPlus), "NaN");
  EXPECT_EQ(fixed(-HUGE_VAL, 2), "-inf");
  EXPECT_EQ(fixed(0.0, 0), "0");
  EXPECT_EQ(fixed(0.0, 3), "0.000");
  // The sign comes from the input, not from the rounded digits, so a negative value that rounds to
  // zero keeps its minus.
  EXPECT_EQ(fixed(-0.0001, 3), "-0.000");
  // The double nearest to 0.0005 is slightly larger than 0.0005, so this is not a tie and rounds
  // up.
  EXPECT_EQ(fixed(0.0005, 3), "0.001");
  EXPECT_EQ(fixed(0.5, 0), "1");
  EXPECT_EQ(fixed(2.5, 0), "2");
  EXPECT_EQ(expx(0.0, 1), "0e0");
  EXPECT_EQ(expx(0.0, 4, true), "0.000E0");
  EXPECT_EQ(expx(15.0, 1), "2e1");
  EXPECT_EQ(sexp(0.0, 0, 0), "0e0");
  EXPECT_EQ(sexp(0.0, -4, 16), "0");
  EXPECT_EQ(sexp(1234.5, -4, 16), "1234.5");
  EXPECT_EQ(sexp(1234.5, 0, 0), "1.2345e3");
  EXPECT_EQ(sexp(1e20, -4, 16), "1e20");
  EXPECT_EQ(
      panic_message([&] { to_shortest_exp_str(grisu::format_shortest, 1.0, Sign::Minus, 1, 0, false, buf, parts); }),
      "assertion failed: dec_bounds.0 <= dec_bounds.1");
  EXPECT_EQ(panic_message([&] { to_exact_exp_str(grisu::format_exact, 1.0, Sign::Minus, 0, false, buf, parts); }),
            "assertion failed: ndigits > 0");
  EXPECT_EQ(panic_message(
                [&] { to_exact_fixed_str(grisu::format_exact, 1e300, Sign::Minus, 0, Slice<u8>(buf, 100), parts); }),
            "assertion failed: buf.len() >= maxlen");
  // Either condition would be enough: room for the requested digits or room for the estimated
  // maximum. A buffer of 100 meets neither here, since 400 digits are requested and 1e300 has a
  // larger estimate.
  EXPECT_EQ(panic_message([&] {
              to_exact_exp_str(grisu::format_exact, 1e300, Sign::Minus, 400, false, Slice<u8>(buf, 100), parts);
            }),
            "assertion failed: buf.len() >= ndigits || buf.len() >= maxlen");
  EXPECT_EQ(
      panic_message([&] { to_shortest_str(grisu::format_shortest, 1.0, Sign::Minus, 0, Slice<u8>(buf, 16), parts); }),
      "assertion failed: buf.len() >= MAX_SIG_DIGITS");
  // Precision far beyond the digit buffer travels as a Zero part.
  Formatted big = to_exact_fixed_str(grisu::format_exact, 1.0, Sign::Minus, 1100, buf, parts);
  // One digit, the point and 1100 zeros make 1102 bytes, more than the 1024 bytes of the digit
  // buffer.
  EXPECT_EQ(big.len(), 1102u);
  EXPECT_EQ(render(big), "1." + std::string(1100, '0'));
}

TEST(EstimateMaxBufLen, BoundsEveryF64) {
  EXPECT_EQ(estimate_max_buf_len(0), 21u);
  // The product is taken before the shift: 1076 * 12 = 12912, and 12912 >> 4 = 807, so the
  // estimate is 828, exactly the limit checked next. The digit buffers of 1024 bytes above are
  // therefore large enough.
  EXPECT_EQ(estimate_max_buf_len(-1076), 21u + (1076 * 12 >> 4));
  EXPECT_LE(estimate_max_buf_len(-1076), 828u);
  EXPECT_LE(estimate_max_buf_len(971), 828u);
}

TEST(Parts, WriteLengthsAndDebug) {
  // Lengths are tested where the digit count changes, and at 65535, the largest 16-bit value.
  EXPECT_EQ(Part::Num(9).len(), 1u);
  EXPECT_EQ(Part::Num(10).len(), 2u);
  EXPECT_EQ(Part::Num(9999).len(), 4u);
  EXPECT_EQ(Part::Num(10000).len(), 5u);
  EXPECT_EQ(Part::Num(65535).len(), 5u);
  u8 out[8] = {};
  EXPECT_EQ(Part::Num(307).write(out), Option<usize>(3));
  EXPECT_EQ(std::string(out, out + 3), "307");
  // Nine zeros cannot fit in eight bytes and are refused, while eight fill the buffer exactly.
  EXPECT_TRUE(Part::Zero(9).write(out).is_none());
  EXPECT_EQ(Part::Zero(8).write(out), Option<usize>(8));
  EXPECT_TRUE(Part::Copy(b("abc")).write(Slice<u8>(out, 2)).is_none());
  // A Formatted stops at the first part that does not fit; earlier bytes stay.
  Part ps[] = {Part::Copy(b("12")), Part::Zero(3), Part::Num(5)};
  Formatted f{"-", ps};
  EXPECT_EQ(f.len(), 7u);
  u8 small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_TRUE(f.write(small).is_none());
  // The sign and 12 use three of the five bytes. The three zeros need more than the two left, so
  // none of them is written and the x marks remain.
  EXPECT_EQ(std::string(small, small + 5), "-12xx");
  EXPECT_EQ(render(f), "-120005");
  EXPECT_EQ(dbg(f), "Formatted { sign: \"-\", parts: [Copy([49, 50]), Zero(3), Num(5)] }");
}

// The unpadded fast path writes text directly; it must match the parts
// layout byte for byte, for every class, sign policy and length, and refuse
// buffers that are too short.
TEST(FrontEnd, DirectTextMatchesParts) {
  auto parts_text = [](auto v, Sign sign, usize frac) {
    // The buffer has the smallest size accepted by the shortest formatter. It only needs the
    // digits, because padding zeros travel as parts.
    u8 buf[MAX_SIG_DIGITS];
    Part parts[4];
    return render(to_shortest_str(grisu::format_shortest, v, sign, frac, buf, parts));
  };
  auto direct_text = [](auto v, Sign sign, usize frac, usize cap) -> std::optional<std::string> {
    // Forty fraction places can exceed SHORTEST_TEXT_MAX, hence the extra 64 bytes. The formatter
    // is told only about cap bytes, which lets the caller try any smaller limit.
    u8 out[SHORTEST_TEXT_MAX + 64];
    auto n = to_shortest_text(grisu::format_shortest, v, sign, frac, Slice<u8>(out, cap));
    if (n.is_none()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), *n);
  };
  std::vector<double> values = {0.0,     -0.0,    1.0,      -1.5,          0.1,        123.456, 1e20,
                                1e-7,    5e-324,  -5e-324,  1.7976931348623157e308, -2.2250738585072014e-308,
                                1e16,    12345678901234567.0, INFINITY,     -INFINITY,  NAN,     -NAN};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    u64 bits = rng();
    double x;
    // Random bits reach every class of double, but mostly with extreme exponents.
    std::memcpy(&x, &bits, 8);
    values.push_back(x);
    // A 53-bit integer converts to double exactly, and scaling it by 2^-90 to 2^29 adds values of
    // moderate size, which random bits seldom produce.
    values.push_back(std::ldexp(double(rng() >> 11), int(rng() % 120) - 90));
  }
  const Sign signs[] = {Sign::Minus, Sign::MinusRaw, Sign::MinusPlus, Sign::MinusPlusRaw};
  for (double x : values) {
    for (Sign s : signs) {
      for (usize frac : {usize(0), usize(1), usize(3), usize(40)}) {
        std::string want = parts_text(x, s, frac);
        auto got = direct_text(x, s, frac, SHORTEST_TEXT_MAX + 64);
        ASSERT_TRUE(got.has_value()) << x;
        ASSERT_EQ(*got, want) << x;
        // The size constant is only claimed for zero or one fraction place; more padding may go
        // beyond it.
        if (frac <= 1) {
          ASSERT_LE(want.size(), SHORTEST_TEXT_MAX) << x;
        }
        // One byte short is refused; exactly enough is accepted.
        EXPECT_FALSE(direct_text(x, s, frac, want.size() - 1).has_value()) << x;
        // The exact fit catches a length check that asks for more room than the text uses.
        EXPECT_EQ(direct_text(x, s, frac, want.size()), std::optional<std::string>(want)) << x;
        // Narrowing turns large doubles into infinity and tiny ones into zero or subnormals, so
        // the f32 path meets those classes too.
        float f = float(x);
        ASSERT_EQ(direct_text(f, s, frac, SHORTEST_TEXT_MAX + 64), std::optional<std::string>(parts_text(f, s, frac)))
            << f;
      }
    }
  }
  // With the largest usize as fraction count, adding the other lengths would wrap to a small total
  // that seems to fit. The request must be refused instead.
  EXPECT_FALSE(direct_text(1.0, Sign::Minus, usize(-1), SHORTEST_TEXT_MAX).has_value());
}
