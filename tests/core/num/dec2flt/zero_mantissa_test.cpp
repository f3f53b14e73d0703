// A zero mantissa is zero, with its sign, however long its exponent; the
// shortcuts for exponents of 18 digits or more never turn an error into a
// value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/src/num/dec2flt/mod.hpp"

using namespace kelm;
using core::num::dec2flt::FloatErrorKind;
using core::str::FromStr;

namespace {
template <class F>
void expect_zero(const char* t, bool negative) {
  auto r = FromStr<F>::from_str(Str::from_c_str(t));
  ASSERT_TRUE(r.is_ok()) << t;
  F v = r.value();
  EXPECT_EQ(v, F(0)) << t;
  // -0.0 equals 0.0, so the value check above cannot see a wrong sign; signbit can.
  EXPECT_EQ(std::signbit(v), negative) << t;
}
template <class F>
void expect_invalid(const char* t) {
  auto r = FromStr<F>::from_str(Str::from_c_str(t));
  ASSERT_TRUE(r.is_err()) << t;
  // The kind matters as well as the failure: malformed text that is not empty has to be reported
  // as Invalid.
  EXPECT_EQ(r.error().kind, FloatErrorKind::Invalid) << t;
}
}  // namespace

TEST(ZeroMantissa, IsZeroWhateverTheExponent) {
  // The list covers exponents that are long enough for a shortcut and also 0e17 and a 17-digit
  // one, which are not. Zero must come out the same on both paths.
  for (const char* t : {"0e100000000000000000", "0.000e+0000100000000000000000", "+0e999999999999999999999",
                        "00.00E123456789012345678901234567890", ".0e100000000000000000", "0.e-100000000000000000",
                        "0e17", "0e99999999999999999"}) {
    expect_zero<f64>(t, false);
    expect_zero<f32>(t, false);
    // An existing plus is skipped before the minus is added, because -+0 would be an invalid
    // literal and not a negative zero.
    std::string neg = std::string("-") + (t[0] == '+' ? t + 1 : t);
    expect_zero<f64>(neg.c_str(), true);
    expect_zero<f32>(neg.c_str(), true);
  }
}

TEST(ZeroMantissa, NonZeroStillShortcutsAndErrorsStayErrors) {
  // The zeros before the first nonzero digit do not make the mantissa zero, so this must still
  // overflow to infinity.
  auto inf = FromStr<f64>::from_str("0.0001e100000000000000000");
  ASSERT_TRUE(inf.is_ok());
  EXPECT_EQ(inf.value(), HUGE_VAL);
  auto finf = FromStr<f32>::from_str("-10e100000000000000000");
  ASSERT_TRUE(finf.is_ok());
  EXPECT_EQ(finf.value(), -HUGE_VALF);
  expect_zero<f64>("-5e-100000000000000000", true);
  // The exponents are long enough for a shortcut, but the text around them is malformed. The whole
  // text has to be checked before a shortcut may answer, or 0e100000000000000000x would pass as
  // zero.
  for (const char* t : {"0e100000000000000000x", "0e-100000000000000000.", "1e-1000000000000000000e",
                        "0e+-100000000000000000", "0x0e100000000000000000", "0e1000000000000000000 "}) {
    expect_invalid<f64>(t);
    expect_invalid<f32>(t);
  }
}
