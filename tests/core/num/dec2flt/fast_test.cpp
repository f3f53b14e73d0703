// The inline common case of float parsing (fast.hpp), which `FromStr` runs
// at the call site, against the out-of-line conversion, bit for bit: both
// must give the same value or the same error for every text, and the inline
// scanner must take exactly the texts it is meant to take.
#include "core/src/num/dec2flt/fast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "../test_scale.hpp"
#include "core/src/num/dec2flt/mod.hpp"

using namespace kelm;
using core::num::dec2flt::ParseFloatError;
using core::str::FromStr;

namespace {

Str str(const std::string& t) { return Str::from_utf8_unchecked(t.data(), t.size()); }

template <class F>
u64 bits(F v) {
  if constexpr (sizeof(F) == 8)
    return std::bit_cast<u64>(v);
  else
    return std::bit_cast<u32>(v);
}

template <class F>
core::result::Result<F, ParseFloatError> general(Str s) {
  if constexpr (sizeof(F) == 8)
    return core::num::dec2flt::parse_f64_general(s);
  else
    return core::num::dec2flt::parse_f32_general(s);
}
template <class F>
core::result::Result<F, ParseFloatError> whole_conversion(Str s) {
  if constexpr (sizeof(F) == 8)
    return core::num::dec2flt::parse_f64(s);
  else
    return core::num::dec2flt::parse_f32(s);
}

// The same error, or the same bits (any NaN for a NaN).
template <class F>
testing::AssertionResult same(const core::result::Result<F, ParseFloatError>& got,
                              const core::result::Result<F, ParseFloatError>& want) {
  if (got.is_ok() != want.is_ok()) return testing::AssertionFailure() << "one is an error, the other a value";
  if (got.is_err()) {
    if (got.error() == want.error()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "different error kinds";
  }
  if (std::isnan(want.value()) ? std::isnan(got.value()) : bits(got.value()) == bits(want.value()))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "bits " << std::hex << bits(got.value()) << " against " << bits(want.value());
}

// `FromStr` and the whole out-of-line conversion (`parse_f64`) agree with
// the general route on `t`, and so does the inline scanner when it answers;
// returns whether it answered.
template <class F>
bool agree(const std::string& t) {
  const auto want = general<F>(str(t));
  EXPECT_TRUE(same<F>(FromStr<F>::from_str(str(t)), want)) << t;
  EXPECT_TRUE(same<F>(whole_conversion<F>(str(t)), want)) << t;
  F fast_value{};
  const bool taken = !t.empty() && core::num::dec2flt::fast::signed_decimal<F>(str(t), fast_value);
  if (taken) {
    EXPECT_TRUE(same<F>(core::result::Ok(fast_value), want)) << t << " (scanner)";
  }
  return taken;
}

struct Case {
  const char* text;
  bool inline_f64;  // whether the inline scanner answers it as f64
};

// The edges of the scanner: the digit limit, the exponent limit, leading
// and trailing zeros, signs, the words and malformed texts.
constexpr Case CASES[] = {
    {"0", true},
    {"-0", true},
    {"+0.0e0", true},
    {"5.", true},
    {".5", true},
    {"-.5e-1", true},
    {"1234567890123456789", true},        // 19 digits
    {"9999999999999999999", true},        // 19 nines: above 2^63
    {"12345678901234567890", false},      // 20 digits
    {"18446744073709551615", false},      // 2^64 - 1
    {"0.1234567890123456789", true},      // 19 after the point
    {"0.12345678901234567891", false},    // 20 after the point
    {"1.234567890123456789e10", true},
    {"000000000000000000000001", true},   // leading zeros are not significant
    {"0.000000000000000000000000012345678901234567", true},
    {"00000000000000000000.1234567890123456789", true},
    {"10000000000000000000", false},      // trailing zeros count as digits here
    {"1e22", true},                       // exact power
    {"1e23", false},                      // the product is too near a halfway point
    {"1e24", true},                       // the product
    {"9007199254740993", false},          // 2^53 + 1: a tie, for the exact comparison
    {"18014398509481985", true},          // 2^54 + 1: beyond the exact integers, the product
    {"9007199254740992", true},
    {"1.7976931348623157e308", true},
    {"1.7976931348623159e308", true},     // rounds to infinity
    {"1e309", true},
    {"4.9406564584124654e-324", true},
    {"2.4703282292062328e-324", true},
    {"2.4703282292062327e-324", true},
    {"1e-325", true},
    {"2.2250738585072011e-308", true},
    {"1e00000000000000000001", true},     // exponent leading zeros skipped
    {"1e12345678901234567", true},        // 17 exponent digits
    {"1e123456789012345678", false},      // 18: left to the general route
    {"1e-123456789012345678", false},
    {"0e123456789012345678", false},
    {"1E+5", true},
    {"1e+", false},
    {"1e", false},
    {"1e-", false},
    {"e5", false},
    {".", false},
    {"-.", false},
    {"", false},
    {"+", false},
    {"-", false},
    {".e1", false},
    {"1.5x", false},
    {"1..5", false},
    {"1.5e1.5", false},
    {" 1", false},
    {"1 ", false},
    {"0x10", false},
    {"--1", false},
    {"inf", false},
    {"-Infinity", false},
    {"nan", false},
    {"+NaN", false},
    {"123456789012345678901234567890", false},
};

}  // namespace

TEST(FastPath, EdgesAgreeWithTheGeneralRoute) {
  for (const Case& c : CASES) {
    EXPECT_EQ(agree<f64>(c.text), c.inline_f64) << c.text;
    agree<f32>(c.text);
  }
  // f32 has its own limits of exactness.
  EXPECT_FALSE(agree<f32>("16777217"));  // 2^24 + 1: a tie
  EXPECT_TRUE(agree<f32>("33554433"));   // 2^25 + 1
  EXPECT_TRUE(agree<f32>("3.4028236e38"));
  EXPECT_TRUE(agree<f32>("1e39"));
  EXPECT_TRUE(agree<f32>("7.006492e-46"));
  EXPECT_TRUE(agree<f32>("1e10"));
  EXPECT_TRUE(agree<f32>("1e11"));
}

// Random short literals, with signs and point placement and exponents
// across the whole range, some right at the 19/20-digit limit.
TEST(FastPath, RandomLiteralsAgreeWithTheGeneralRoute) {
  std::mt19937_64 rng(21);
  usize taken = 0;
  const u64 n = kelm::test::cases(200'000);
  for (u64 i = 0; i < n; ++i) {
    const usize nd = i % 3 == 0 ? 18 + rng() % 4 : 1 + rng() % 21;
    std::string d;
    for (usize k = 0; k < nd; ++k) d += char('0' + rng() % 10);
    const usize point = rng() % (nd + 1);
    std::string t = rng() % 3 == 0 ? "-" : rng() % 2 ? "+" : "";
    t += std::string(rng() % 3, '0') + d.substr(0, point) + (rng() % 4 ? "." : "") + d.substr(point);
    if (rng() % 2) t += (rng() % 2 ? "e" : "E") + std::to_string(int(rng() % 700) - 350);
    const bool f64_taken = agree<f64>(t);
    agree<f32>(t);
    taken += f64_taken;
    if (HasFailure()) return;
  }
  // Most of these texts are the common case.
  EXPECT_GT(taken, n / 2);
}
