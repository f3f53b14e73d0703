// Float formatting through the engine: every trait, precision and sign
// policy, padding, and the exact modes against glibc printf.
#include "core/src/fmt/float.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "../num/test_scale.hpp"
#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"

using namespace kelm;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
const double NaN = std::nan("");
const double INF = HUGE_VAL;
}  // namespace

TEST(FloatFormat, ShortestDisplayAndDebug) {
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{}", 1.0), "1"},
      {KELM_FORMAT("{:?}", 1.0), "1.0"},
      {KELM_FORMAT("{:?}", 0.1), "0.1"},
      {KELM_FORMAT("{}", 1e20), "100000000000000000000"},
      {KELM_FORMAT("{:?}", 1e20), "100000000000000000000.0"},
      {KELM_FORMAT("{:?}", 1e-7), "0.0000001"},
      {KELM_FORMAT("{}", -0.0), "0"},
      {KELM_FORMAT("{:?}", -0.0), "-0.0"},
      {KELM_FORMAT("{:+}", 0.0), "+0"},
      {KELM_FORMAT("{:+}", -0.0), "+0"},
      {KELM_FORMAT("{:+?}", -0.0), "-0.0"},
      {KELM_FORMAT("{:+?}", 0.0), "+0.0"},
      {KELM_FORMAT("{}", 1468435036203245.25), "1468435036203245.3"},
      {KELM_FORMAT("{}", 0.3f), "0.3"},
      {KELM_FORMAT("{:?}", 16777216.0f), "16777216.0"},
      {KELM_FORMAT("{}", -2.5), "-2.5"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
  // No switch to exponential form at any magnitude.
  EXPECT_EQ(s(KELM_FORMAT("{}", 5e-324)), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(s(KELM_FORMAT("{}", 1.7976931348623157e308)), "17976931348623157" + std::string(292, '0'));
}

TEST(FloatFormat, SpecialValuesUnderEveryTraitAndFlag) {
  EXPECT_EQ(s(KELM_FORMAT("{} {:?} {:e} {:E} {:+} {:+?} {:.3} {:+.2e}", NaN, NaN, NaN, NaN, NaN, -NaN, NaN, -NaN)),
            "NaN NaN NaN NaN NaN NaN NaN NaN");
  EXPECT_EQ(s(KELM_FORMAT("{} {} {:+} {:?} {:e} {:.2}", INF, -INF, INF, -INF, INF, -INF)),
            "inf -inf +inf -inf inf -inf");
}

TEST(FloatFormat, ExponentialForms) {
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:e}", 1234.5), "1.2345e3"},
      {KELM_FORMAT("{:e}", 0.00012), "1.2e-4"},
      {KELM_FORMAT("{:e}", 0.0), "0e0"},
      {KELM_FORMAT("{:E}", 1.0), "1E0"},
      {KELM_FORMAT("{:.2e}", 1234.5), "1.23e3"},
      {KELM_FORMAT("{:.3e}", 0.0), "0.000e0"},
      {KELM_FORMAT("{:.0e}", 15.0), "2e1"},
      {KELM_FORMAT("{:e}", -5e-324), "-5e-324"},
      {KELM_FORMAT("{:+e}", 1e300), "+1e300"},
      {KELM_FORMAT("{:E}", 1.5e-10f), "1.5E-10"},
      {KELM_FORMAT("{:.4E}", 2.0 / 3), "6.6667E-1"},
      {KELM_FORMAT("{:e}", 1e21), "1e21"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(FloatFormat, FixedPrecision) {
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:.3}", 0.0005), "0.001"},    {KELM_FORMAT("{:.3}", -0.0004), "-0.000"},
      {KELM_FORMAT("{:.0}", 0.5), "1"},           {KELM_FORMAT("{:.0}", 2.5), "2"},
      {KELM_FORMAT("{:.0}", 1.5), "2"},           {KELM_FORMAT("{:.2}", 1.005), "1.00"},
      {KELM_FORMAT("{:.1?}", 0.25), "0.2"},       {KELM_FORMAT("{:.3?}", -0.0), "-0.000"},
      {KELM_FORMAT("{:.3}", -0.0), "0.000"},      {KELM_FORMAT("{:+.1}", 3.0f), "+3.0"},
      {KELM_FORMAT("{:.*}", 2, 3.14159), "3.14"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
  EXPECT_EQ(s(KELM_FORMAT("{:.1100}", 1.0)), "1." + std::string(1100, '0'));
}

TEST(FloatFormat, PaddingActsOnTheWholeNumber) {
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:08.2}", -1.5), "-0001.50"}, {KELM_FORMAT("{:8}", 1.5), "     1.5"},
      {KELM_FORMAT("{:<8}|", 1.5), "1.5     |"},  {KELM_FORMAT("{:^9}", -1.5), "  -1.5   "},
      {KELM_FORMAT("{:*>7}", INF), "****inf"},    {KELM_FORMAT("{:+010e}", 1234.5), "+01.2345e3"},
      {KELM_FORMAT("{:05}", NaN), "00NaN"},       {KELM_FORMAT("{:2}", 123.0), "123"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

namespace {
std::string printf_fixed(double v, int p) {
  char buf[1500];
  std::snprintf(buf, sizeof buf, "%.*f", p, v);
  return buf;
}
std::string ours_fixed(double v, usize p) { return s(KELM_FORMAT("{:.*}", p, v)); }
// printf rounds an exact tie with no digit produced to even (down, to zero);
// ours rounds it up.  Such a value is exactly half a unit of the last place:
// v * 10^p * 2 == 1.
bool is_empty_tie(double v, int p) { return p == 0 && std::fabs(v) == 0.5; }
}  // namespace

TEST(FloatFormat, FixedPrecisionAgreesWithPrintf) {
  std::mt19937_64 rng(3);
  u64 empty_ties = 0;
  for (u64 i = 0; i < kelm::test::cases(200'000); ++i) {
    double v;
    if (i % 2 == 0) {
      u64 bits = rng();
      if (((bits >> 52) & 0x7FF) == 0x7FF) continue;
      v = std::bit_cast<double>(bits);
    } else {
      // Moderate magnitudes, where rounding at the requested place matters.
      v = std::ldexp(double(rng() >> 11), int(rng() % 120) - 90) * ((rng() & 1) ? 1 : -1);
    }
    int p = int(rng() % 41);
    std::string ours = ours_fixed(v, usize(p)), want = printf_fixed(v, p);
    if (ours != want) {
      ASSERT_TRUE(is_empty_tie(v, p)) << v << " at " << p << ": " << ours << " vs " << want;
      ++empty_ties;
    }
  }
  // The ties with no digits produced, which are the only allowed difference.
  EXPECT_EQ(ours_fixed(0.5, 0), "1");
  EXPECT_EQ(printf_fixed(0.5, 0), "0");
  EXPECT_EQ(ours_fixed(-0.5, 0), "-1");
  EXPECT_EQ(ours_fixed(1.5, 0), printf_fixed(1.5, 0));
  EXPECT_EQ(ours_fixed(0.125, 2), printf_fixed(0.125, 2));  // a tie with digits: to even
  for (double v : {1.0, 0.1, 1e300, 5e-324, -2.2250738585072014e-308, 123456.789})
    EXPECT_EQ(ours_fixed(v, 1100), printf_fixed(v, 1100)) << v;
  // Exact ties at the requested place: j / 2^(p+1) with j odd is half a
  // unit of the p-th fractional digit; both round to even.  And integers
  // of every magnitude, whose digits come from exact products.
  for (int p = 1; p <= 22; ++p) {
    for (int k = 0; k < 200; ++k) {
      const double v = std::ldexp(double((rng() >> (11 + rng() % 40)) | 1), -(p + 1));
      ASSERT_EQ(ours_fixed(v, usize(p)), printf_fixed(v, p)) << v << " at " << p;
    }
  }
  for (int e = 0; e <= 1023; ++e) {
    const double v = std::ldexp(double(rng() >> 11 | 1), e - 52);
    ASSERT_EQ(ours_fixed(v, usize(e % 8)), printf_fixed(v, e % 8)) << v;
  }
  RecordProperty("empty_ties", std::to_string(empty_ties));
}

TEST(FloatFormat, ExponentialPrecisionAgreesWithPrintf) {
  std::mt19937_64 rng(4);
  for (u64 i = 0; i < kelm::test::cases(100'000); ++i) {
    u64 bits = rng();
    if (((bits >> 52) & 0x7FF) == 0x7FF) continue;
    double v = std::bit_cast<double>(bits);
    int p = int(rng() % 41);
    char buf[200];
    std::snprintf(buf, sizeof buf, "%.*e", p, v);
    // printf writes at least two exponent digits and a '+'; ours the bare number.
    std::string want(buf);
    auto e = want.find('e');
    int ex = std::stoi(want.substr(e + 1));
    want = want.substr(0, e) + "e" + std::to_string(ex);
    ASSERT_EQ(s(KELM_FORMAT("{:.*e}", usize(p), v)), want) << v << " at " << p;
  }
}

TEST(FloatFormat, F32ExactModesAgreeWithPrintf) {
  // Every f32 is exactly a double, so printf of the widened value is exact.
  std::mt19937 rng(6);
  for (u64 i = 0; i < kelm::test::cases(100'000); ++i) {
    u32 b = u32(rng());
    float v = std::bit_cast<float>(b);
    if (!std::isfinite(v)) continue;
    int p = int(rng() % 41);
    char fixed[200], sci[100];
    std::snprintf(fixed, sizeof fixed, "%.*f", p, double(v));
    std::snprintf(sci, sizeof sci, "%.*e", p, double(v));
    std::string want_e(sci);
    auto e = want_e.find('e');
    want_e = want_e.substr(0, e) + "e" + std::to_string(std::stoi(want_e.substr(e + 1)));
    std::string ours = s(KELM_FORMAT("{:.*}", usize(p), v));
    if (ours != fixed) {
      ASSERT_TRUE(is_empty_tie(double(v), p)) << v << " at " << p << ": " << ours << " vs " << fixed;
    }
    ASSERT_EQ(s(KELM_FORMAT("{:.*e}", usize(p), v)), want_e) << v << " at " << p;
  }
}
