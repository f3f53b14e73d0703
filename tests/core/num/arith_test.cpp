/*
 * Checks integer division and remainder at several widths, both for results that truncate toward
 * zero and for the panics a zero divisor raises.
 */
#include "core/src/num/arith.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "support/panic.hpp"

using namespace kelm;

TEST(Arith, DivisionAndRemainderTruncateAndWrapTheOverflowingQuotient) {
  EXPECT_EQ(core::num::div(7, 2), 3);
  EXPECT_EQ(core::num::div(-7, 2), -3);
  EXPECT_EQ(core::num::rem(-7, 2), -1);
  // The true quotient, 2^31, is one above INT_MAX, so it wraps back to INT_MIN; the remainder is
  // still 0.
  EXPECT_EQ(core::num::div(INT_MIN, -1), INT_MIN);
  EXPECT_EQ(core::num::rem(INT_MIN, -1), 0);
  const i128 min128 = static_cast<i128>(u128(1) << 127);
  EXPECT_EQ(core::num::div<i128>(min128, -1), min128);
  EXPECT_EQ(core::num::div<u64>(~0ull, 3), 6148914691236517205ull);
}

TEST(Arith, ZeroDivisorPanicsWithTheFixedTextsAtTheCaller) {
  // Being volatile, this is read at run time, so the compiler cannot assume a zero divisor.
  volatile int zero = 0;
  auto d = test::catch_panic([&] { (void)core::num::div(1, static_cast<int>(zero)); });
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, "attempt to divide by zero");
  EXPECT_EQ(d->file, "tests/core/num/arith_test.cpp");
  auto r = test::catch_panic([&] { (void)core::num::rem<u8>(1, static_cast<u8>(zero)); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "attempt to calculate the remainder with a divisor of zero");
}
