// The 128-bit helpers against the full product (plain reference) and
// 128-bit arithmetic done on 64-bit halves with explicit carries.
#include "compiler_support/src/int128.hpp"

#include <gtest/gtest.h>

#include "compiler_support/oracle.hpp"
#include "compiler_support/reference.hpp"

using namespace kelm;
using namespace kelm::compiler_support::int128;
using kelm::test::hex;

namespace {

// Runs the 128-bit helpers over ordered pairs drawn from one operand list and compares value and
// overflow flag with results worked out separately. The operand list holds edge values, their
// negations and seeded random numbers, so a failing pair comes up again on the next run. Sums and
// differences are checked by carries on 64-bit halves, products by the 256-bit reference.
// Hand-picked cases then cover the signed limits, zero factors and shift counts of 128 and more,
// and the last test pins the record layout.
std::vector<u128> operands(u64 seed) {
  std::vector<u128> v = test::edge_values128();
  // Negation turns small values into small negative ones when read as signed: 3 becomes 2^128 - 3,
  // which is -3 as i128.
  for (u128 x : test::edge_values128()) v.push_back(u128(0) - x);
  test::Rng rng(seed);
  // Half the draws, on average, have a random bit length, because full-width numbers alone would
  // almost never be small.
  for (int i = 0; i < 300; ++i) v.push_back(rng.next() & 1 ? rng.sized128() : rng.next128());
  return v;
}

bool negative(u128 x) { return (x >> 127) != 0; }

// a + b on 64-bit halves, with the carry out of the top.
std::pair<u128, bool> add_by_halves(u128 a, u128 b) {
  const u64 lo = u64(a) + u64(b);
  // An unsigned sum wrapped exactly when it is smaller than either addend.
  const u64 carry_lo = lo < u64(a);
  const u64 hi_partial = u64(a >> 64) + u64(b >> 64);
  const bool carry_hi_partial = hi_partial < u64(a >> 64);
  const u64 hi = hi_partial + carry_lo;
  // At most one of the two carries can occur: if the partial sum wrapped, it is at most 2^64 - 2,
  // so adding carry_lo cannot wrap it again. For a = 2^128 - 1 and b = 1, lo is 0, hi_partial is
  // 2^64 - 1, and adding the low carry makes hi 0, which reports the carry.
  const bool carry = carry_hi_partial || hi < hi_partial;
  return {(u128(hi) << 64) | lo, carry};
}

TEST(Int128Helpers, AddAndSubtractMatchArithmeticOnHalves) {
  const auto ops = operands(20);
  for (u128 a : ops)
    for (u128 b : ops) {
      const auto [sum, carry] = add_by_halves(a, b);
      const auto [diff, no_borrow] = add_by_halves(a, ~b + 1);  // a + (-b); b == 0 carries
      // A carry out of a + (2^128 - b) means a >= b: 5 - 3 carries and leaves 2, while 3 - 5 does
      // not carry and so borrows. For b == 0 the negation wraps to 0 and no carry comes out,
      // although nothing is borrowed, hence the separate test.
      const bool borrow = b != 0 && !no_borrow;
      ASSERT_EQ(u128_add(a, b), sum);
      // In two's complement the signed and unsigned sums have the same bits, so one expected value
      // serves both.
      ASSERT_EQ(u128(i128_add(i128(a), i128(b))), sum);
      ASSERT_EQ(u128_sub(a, b), diff);
      ASSERT_EQ(u128(i128_sub(i128(a), i128(b))), diff);

      const U128Overflow ua = u128_addo(a, b);
      ASSERT_EQ(ua.value, sum);
      ASSERT_EQ(ua.overflow, carry ? 1 : 0) << hex(a) << " + " << hex(b);
      const U128Overflow us = u128_subo(a, b);
      ASSERT_EQ(us.value, diff);
      ASSERT_EQ(us.overflow, borrow ? 1 : 0) << hex(a) << " - " << hex(b);

      // Signed overflow: the true sum or difference leaves [MIN, MAX], which
      // for operands of 128 bits shows as the 129th bit differing from the
      // 128th in the sign-extended computation.
      const bool sadd_overflow = negative(a) == negative(b) && negative(sum) != negative(a);
      // Operands of equal sign cannot overflow a subtraction. For 0 - MIN the signs differ and the
      // wrapped difference is MIN, whose sign is not that of 0, so it counts as overflow.
      const bool ssub_overflow = negative(a) != negative(b) && negative(diff) != negative(a);
      const I128Overflow sa = i128_addo(i128(a), i128(b));
      ASSERT_EQ(u128(sa.value), sum);
      ASSERT_EQ(sa.overflow, sadd_overflow ? 1 : 0) << hex(a) << " + " << hex(b);
      const I128Overflow ss = i128_subo(i128(a), i128(b));
      ASSERT_EQ(u128(ss.value), diff);
      ASSERT_EQ(ss.overflow, ssub_overflow ? 1 : 0) << hex(a) << " - " << hex(b);
    }
}

TEST(Int128Helpers, SignedOverflowAtTheLimits) {
  // MIN is built as -MAX - 1 because negating MIN itself would overflow.
  const i128 MAX = i128(~u128(0) >> 1), MIN = -MAX - 1;
  EXPECT_EQ(i128_addo(MAX, 1).overflow, 1);
  EXPECT_EQ(i128_addo(MAX, -1).overflow, 0);
  EXPECT_EQ(i128_subo(MIN, 1).overflow, 1);
  EXPECT_EQ(i128_subo(-1, MIN).overflow, 0);  // -1 - MIN = MAX
  EXPECT_EQ(i128_subo(0, MIN).overflow, 1);
  EXPECT_EQ(i128_mulo(MIN, 1).overflow, 0);
  // The true product is 2^127, one more than MAX.
  EXPECT_EQ(i128_mulo(MIN, -1).overflow, 1);
}

TEST(Int128Helpers, MultiplyMatchesTheFullProduct) {
  const auto ops = operands(21);
  for (u128 a : ops)
    for (u128 b : ops) {
      const test::Product256 p = test::full_product(a, b);
      const U128Overflow u = u128_mulo(a, b);
      ASSERT_EQ(hex(u.value), hex(p.lo));
      // The high half is nonzero exactly when the unsigned product reaches 2^128.
      ASSERT_EQ(u.overflow, p.hi != 0 ? 1 : 0) << hex(a) << " * " << hex(b);
      const I128Overflow s = i128_mulo(i128(a), i128(b));
      // Reading an operand as signed changes it by 0 or 2^128, which leaves the low 128 bits of
      // the product alone.
      ASSERT_EQ(u128(s.value), p.lo);
      // The unsigned high half cannot decide signed overflow: for -1 * -1 it is 2^128 - 2, yet the
      // signed product 1 fits.
      ASSERT_EQ(s.overflow, test::signed_product_fits(i128(a), i128(b)) ? 0 : 1) << hex(a) << " * " << hex(b);
    }
}

TEST(Int128Helpers, MultiplyByZeroDoesNotOverflow) {
  const U128Overflow r = u128_mulo(~u128(0), 0);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.overflow, 0);
  EXPECT_EQ(u128_mulo(0, ~u128(0)).overflow, 0);
}

TEST(Int128Helpers, ShiftsWrapTheCountAndFlagLargeCounts) {
  const U128Overflow r = u128_shlo(1, 128);
  // The count is taken modulo 128, so a shift by 128 returns the value unshifted and only the flag
  // tells.
  EXPECT_EQ(r.value, 1u);
  EXPECT_EQ(r.overflow, 1);
  // Bits 127, 64 and 4 to 7 are set, so a shift shows bits leaving at either end and crossing
  // between the halves.
  const u128 x = (u128(0x8000000000000001ull) << 64) | 0x00000000000000F0ull;
  struct Case {
    u128 count;
    // The low seven bits of count: 200 gives 72. A count of 2^64 has an all-zero low half, so its
    // overflow shows only if the high half is examined too.
    u32 effective;
    u8 overflow;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {63, 63, 0}, {64, 64, 0}, {65, 65, 0}, {127, 127, 0},
               {128, 0, 1}, {129, 1, 1}, {200, 72, 1}, {u128(1) << 64, 0, 1}, {~u128(0), 127, 1}};
  for (auto c : cases) {
    // The native shift gets the reduced count, since shifting by 128 or more is undefined in C++.
    EXPECT_EQ(u128_shlo(x, c.count).value, x << c.effective);
    EXPECT_EQ(u128_shlo(x, c.count).overflow, c.overflow);
    EXPECT_EQ(u128_shro(x, c.count).value, x >> c.effective);
    EXPECT_EQ(u128_shro(x, c.count).overflow, c.overflow);
    EXPECT_EQ(u128(i128_shlo(i128(x), c.count).value), x << c.effective);
    EXPECT_EQ(i128_shlo(i128(x), c.count).overflow, c.overflow);
    // Arithmetic: x is negative, so ones come in from the top.
    EXPECT_EQ(i128_shro(i128(x), c.count).value, i128(x) >> c.effective);
    EXPECT_EQ(i128_shro(i128(x), c.count).overflow, c.overflow);
  }
  // Only copies of the sign bit remain after 127 places.
  EXPECT_EQ(i128_shro(i128(x), 127).value, -1);
}

TEST(Int128Helpers, RecordLayoutIsValueThenOverflowByte) {
  // The flag directly follows the 16-byte value; a different layout stops compilation.
  static_assert(offsetof(U128Overflow, value) == 0 && offsetof(U128Overflow, overflow) == 16);
  static_assert(offsetof(I128Overflow, value) == 0 && offsetof(I128Overflow, overflow) == 16);
  // The helpers are internal: only the library itself reaches them.
  for (const char* name : {"__kelm_i128_add", "__kelm_u128_mulo", "__kelm_u128_shlo"})
    EXPECT_FALSE(test::is_exported(name)) << name;
}

}  // namespace
