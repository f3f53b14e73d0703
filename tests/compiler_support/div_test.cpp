// The division family against libgcc's routines (128 bits) and the
// processor's divide instruction (32 and 64 bits), on edge values and on
// random operands of every magnitude.
#include "compiler_support/src/div.hpp"

#include <gtest/gtest.h>

#include "compiler_support/oracle.hpp"
#include "compiler_support/reference.hpp"

using namespace kelm;
using namespace kelm::compiler_support::div;
using kelm::test::hex;

namespace {

using UDivModTi = u128(u128, u128, u128*);
using DivTi = i128(i128, i128);

// Every pair has a nonzero divisor, so callers may divide without a check of their own. The
// generator has a fixed seed, so a failing pair comes up again on the next run.
std::vector<std::pair<u128, u128>> operands128() {
  std::vector<std::pair<u128, u128>> out;
  const auto edges = test::edge_values128();
  for (u128 n : edges)
    for (u128 d : edges)
      if (d != 0) out.push_back({n, d});
  test::Rng rng(1);
  for (int i = 0; i < 200000; ++i) {
    // The index picks the mix: i % 4 == 0 draws n over the full width, i % 4 == 1 does so for d,
    // and the other two cases take both from sized128. The half-clearing below falls on those last
    // two.
    u128 n = i % 4 == 0 ? rng.next128() : rng.sized128();
    u128 d = i % 4 == 1 ? rng.next128() : rng.sized128();
    if (i % 8 == 2) d &= ~u128(0) << 64;  // low half zero
    if (i % 8 == 3) n &= ~u128(0) << 64;
    // Clearing the low half turns a divisor below 2^64 into 0, for example d = 5, so this check
    // has to come after the masks.
    if (d == 0) d = 1;
    out.push_back({n, d});
  }
  return out;
}

// One libgcc call per pair gives the expected quotient and remainder. The combined, quotient-only
// and remainder-only entry points are all held to them, both called directly as C++ functions and
// through the exported symbols.
TEST(UnsignedDivision128, MatchesLibgccQuotientAndRemainder) {
  auto* gcc_udivmod = test::libgcc<UDivModTi>("__udivmodti4");
  auto* abi_udivmod = test::exported<UDivModTi>("__udivmodti4");
  auto* abi_udiv = test::exported<u128(u128, u128)>("__udivti3");
  auto* abi_umod = test::exported<u128(u128, u128)>("__umodti3");
  ASSERT_TRUE(gcc_udivmod && abi_udivmod && abi_udiv && abi_umod);
  for (auto [n, d] : operands128()) {
    u128 want_r, got_r, abi_r;
    const u128 want_q = gcc_udivmod(n, d, &want_r);
    const u128 got_q = udivmodti4(n, d, &got_r);
    ASSERT_EQ(hex(got_q), hex(want_q)) << hex(n) << " / " << hex(d);
    ASSERT_EQ(hex(got_r), hex(want_r)) << hex(n) << " % " << hex(d);
    ASSERT_EQ(abi_udivmod(n, d, &abi_r), want_q);
    ASSERT_EQ(abi_r, want_r);
    ASSERT_EQ(abi_udiv(n, d), want_q);
    ASSERT_EQ(abi_umod(n, d), want_r);
    ASSERT_EQ(udivti3(n, d), want_q);
    ASSERT_EQ(umodti3(n, d), want_r);
  }
}

// Divisors of 2^64 and above leave a quotient below 2^64, computed from one
// estimated digit.  The hard cases: divisors just above 2^64, every
// position of the divisor's top bit with the bits below it all ones (the
// largest truncation in the estimate), all ones; dividends built as q * d + r
// for quotients 0, 1, 2 and the largest, remainders 0, 1 and just below d.
std::vector<std::pair<u128, u128>> wide_divisor_operands() {
  // Without libgcc the list is empty, and a loop over it would pass without testing anything.
  // Callers therefore have to check the size or the libgcc pointer themselves.
  auto* gcc_udiv = test::libgcc<u128(u128, u128)>("__udivti3");
  if (gcc_udiv == nullptr) return {};
  const u128 ONES = ~u128(0), TWO64 = u128(1) << 64;
  std::vector<u128> divisors = {TWO64,        TWO64 + 1,        TWO64 + 2,     TWO64 + (u128(1) << 63),
                                2 * TWO64 - 1, 2 * TWO64,       2 * TWO64 + 1, ONES,
                                ONES - 1,      u128(1) << 127, (u128(1) << 127) - 1, (u128(1) << 127) + 1};
  test::Rng rng(5);
  for (u32 top = 64; top < 128; ++top) {
    const u128 bit = u128(1) << top;
    divisors.push_back(bit | 1);
    divisors.push_back(bit | (bit - 1));          // all ones below the top bit
    divisors.push_back(bit | ((bit - 1) >> 1));   // all ones but the second bit
    divisors.push_back(bit | (u128(~u64(0)) >> 1));  // low half just below 2^63
    // The mask keeps the random bits below the top bit, so the divisor's magnitude stays the one
    // this round is meant to cover.
    divisors.push_back(bit | (rng.next128() & (bit - 1)));
  }
  std::vector<std::pair<u128, u128>> out;
  for (u128 d : divisors) {
    // q_max is the largest quotient any 128-bit dividend can give for d. As d is at least 2^64, it
    // is at most 2^64 - 1. For d = ONES it is 1, so some of the quotients below repeat, which only
    // costs time.
    const u128 q_max = gcc_udiv(ONES, d);
    const u128 quotients[] = {0, 1, 2, q_max, q_max - 1, q_max / 2, rng.next128() & q_max};
    for (u128 q : quotients) {
      // q * d fits: q <= q_max.
      const u128 room = ONES - q * d;
      // No subtraction wraps, since d is at least 2^64, and the random value is at most d / 2, so
      // each entry is a valid remainder.
      const u128 remainders[] = {0, 1, d - 1, d - 2, rng.next128() & (d >> 1)};
      // Capping at room keeps the sum within 128 bits. With d = 2^64 + 1, q_max is 2^64 - 1 and
      // q_max * d is exactly ONES, so room is 0 and all five remainders give n = ONES.
      for (u128 r : remainders) out.push_back({q * d + (r < room ? r : room), d});
    }
  }
  for (int i = 0; i < 100000; ++i) {
    // The shift binds before the OR. It varies how many bits lie above bit 64, and the OR sets
    // that bit so that d never drops below 2^64.
    const u128 d = rng.next128() >> (i % 64) | TWO64;
    out.push_back({rng.next128(), d});
  }
  return out;
}

TEST(UnsignedDivision128, WideDivisorsMatchLibgccAndTheDivisionIdentity) {
  auto* gcc_udivmod = test::libgcc<UDivModTi>("__udivmodti4");
  auto* abi_udiv = test::exported<u128(u128, u128)>("__udivti3");
  auto* abi_umod = test::exported<u128(u128, u128)>("__umodti3");
  ASSERT_TRUE(gcc_udivmod && abi_udiv && abi_umod);
  const auto ops = wide_divisor_operands();
  // The random loop alone adds exactly 100000 pairs, so passing this also proves that the
  // constructed ones are present.
  ASSERT_GT(ops.size(), 100000u);
  for (auto [n, d] : ops) {
    u128 want_r, got_r;
    const u128 want_q = gcc_udivmod(n, d, &want_r);
    const u128 got_q = udivmodti4(n, d, &got_r);
    ASSERT_EQ(hex(got_q), hex(want_q)) << hex(n) << " / " << hex(d);
    ASSERT_EQ(hex(got_r), hex(want_r)) << hex(n) << " % " << hex(d);
    // n = q * d + r with r < d, on the exact product.
    const test::Product256 p = test::full_product(got_q, d);
    // The low half alone could hide a wrong quotient: with d = 2^127, q = 3 and q = 1 give the
    // same low 128 bits. A zero high half rules that out.
    ASSERT_EQ(p.hi, 0u);
    ASSERT_EQ(p.lo + got_r, n);
    ASSERT_LT(got_r, d);
    ASSERT_EQ(abi_udiv(n, d), want_q);
    ASSERT_EQ(abi_umod(n, d), want_r);
    ASSERT_EQ(udivti3(n, d), want_q);
    ASSERT_EQ(umodti3(n, d), want_r);
  }
}

// The digit estimate for a wide divisor is the quotient or one above it, on
// the same hard cases; both outcomes occur, so the correction is exercised.
TEST(UnsignedDivision128, WideDigitEstimateIsAtMostOneHigh) {
  auto* gcc_udiv = test::libgcc<u128(u128, u128)>("__udivti3");
  ASSERT_TRUE(gcc_udiv);
  usize exact = 0, high = 0;
  for (auto [n, d] : wide_divisor_operands()) {
    // The estimate takes both operands as 64-bit halves, high before low. The sum q + 1 is formed
    // in 128 bits and cannot wrap, so for q = 2^64 - 1 only an exact estimate passes.
    const u64 e = detail::estimate_digit(u64(n >> 64), u64(n), u64(d >> 64), u64(d));
    const u128 q = gcc_udiv(n, d);
    ASSERT_TRUE(e == q || e == q + 1) << hex(n) << " / " << hex(d) << ": estimate " << hex(e);
    (e == q ? exact : high) += 1;
  }
  EXPECT_GT(exact, 0u);
  EXPECT_GT(high, 0u);
}

TEST(UnsignedDivision128, NullRemainderPointerIsNotWritten) {
  // 7 * 2^100 leaves 1 modulo 3.
  const u128 n = u128(7) << 100;
  // Multiplying back checks the quotient without libgcc: 2^100 is 4^50, which leaves 1 modulo 3,
  // and so does 7.
  EXPECT_EQ(udivmodti4(n, 3, nullptr) * 3 + 1, n);
}

TEST(UnsignedDivision128, DivisorOneAndDividendBelowDivisor) {
  const u128 n = (u128(0x0123456789ABCDEFull) << 64) | 0xFEDCBA9876543210ull;
  // The starting value differs from the expected remainder 0, so a call that failed to write r
  // would be noticed.
  u128 r = 99;
  EXPECT_EQ(udivmodti4(n, 1, &r), n);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(udivmodti4(n, n + 1, &r), 0u);
  EXPECT_EQ(r, n);
}

TEST(SignedDivision128, MatchesLibgcc) {
  auto* gcc_div = test::libgcc<DivTi>("__divti3");
  auto* gcc_mod = test::libgcc<DivTi>("__modti3");
  auto* abi_div = test::exported<DivTi>("__divti3");
  auto* abi_mod = test::exported<DivTi>("__modti3");
  ASSERT_TRUE(gcc_div && gcc_mod && abi_div && abi_mod);
  test::Rng rng(2);
  for (auto [un, ud] : operands128()) {
    // Random signs, keeping MIN / -1 out: it overflows, and libgcc leaves it
    // undefined.
    i128 n = i128(un), d = i128(ud);
    // Negating in unsigned arithmetic is defined even for MIN, which maps to itself. The sign of n
    // comes from its top bit alone. This step can turn d = 1 into -1, so the overflow check has to
    // follow it.
    if (rng.next() & 1) d = i128(u128(0) - u128(d));
    const i128 MIN = i128(u128(1) << 127);
    if (n == MIN && d == -1) continue;
    ASSERT_EQ(hex(u128(divti3(n, d))), hex(u128(gcc_div(n, d)))) << hex(u128(n)) << " / " << hex(u128(d));
    ASSERT_EQ(hex(u128(modti3(n, d))), hex(u128(gcc_mod(n, d)))) << hex(u128(n)) << " % " << hex(u128(d));
    ASSERT_EQ(abi_div(n, d), gcc_div(n, d));
    ASSERT_EQ(abi_mod(n, d), gcc_mod(n, d));
  }
}

TEST(SignedDivision, TruncatesTowardZeroWithDividendSignedRemainder) {
  struct Case {
    // Each row satisfies a = q * b + r, as in -7 = -3 * 2 - 1, where rounding down would give -4
    // and 1. The values are small enough to run the same rows at 64, 128 and 32 bits.
    i64 a, b, q, r;
  } cases[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {0, -5, 0, 0}};
  for (auto c : cases) {
    i64 r;
    EXPECT_EQ(divmoddi4(c.a, c.b, &r), c.q);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(divti3(c.a, c.b), c.q);
    EXPECT_EQ(modti3(c.a, c.b), c.r);
    i32 r32;
    EXPECT_EQ(divmodsi4(i32(c.a), i32(c.b), &r32), c.q);
    EXPECT_EQ(r32, c.r);
  }
  // MIN / -1 wraps to MIN, the remainder is 0.
  EXPECT_EQ(divdi3(INT64_MIN, -1), INT64_MIN);
  // The expected values are written out because the built-in operators are undefined for this
  // pair.
  EXPECT_EQ(moddi3(INT64_MIN, -1), 0);
  EXPECT_EQ(divsi3(INT32_MIN, -1), INT32_MIN);
}

// The 64- and 32-bit members run the same scheme on narrower halves; the
// processor's divide instruction is the oracle.
TEST(Division64, MatchesTheDivideInstruction) {
  auto* abi_udiv = test::exported<u64(u64, u64)>("__udivdi3");
  auto* abi_umod = test::exported<u64(u64, u64)>("__umoddi3");
  auto* abi_udivmod = test::exported<u64(u64, u64, u64*)>("__udivmoddi4");
  auto* abi_div = test::exported<i64(i64, i64)>("__divdi3");
  auto* abi_mod = test::exported<i64(i64, i64)>("__moddi3");
  ASSERT_TRUE(abi_udiv && abi_umod && abi_udivmod && abi_div && abi_mod);
  std::vector<std::pair<u64, u64>> ops;
  const auto edges = test::edge_values64();
  for (u64 n : edges)
    for (u64 d : edges)
      if (d != 0) ops.push_back({n, d});
  test::Rng rng(3);
  for (int i = 0; i < 200000; ++i) {
    u64 d = rng.sized64();
    // Odd rounds draw the dividend over the full width, even ones from sized64. A zero divisor is
    // replaced by 1, since n / d is evaluated directly below.
    ops.push_back({i % 2 ? rng.next() : rng.sized64(), d == 0 ? 1 : d});
  }
  for (auto [n, d] : ops) {
    u64 r;
    ASSERT_EQ(udivmoddi4(n, d, &r), n / d) << n << " / " << d;
    ASSERT_EQ(r, n % d);
    ASSERT_EQ(udivdi3(n, d), n / d);
    ASSERT_EQ(umoddi3(n, d), n % d);
    ASSERT_EQ(abi_udiv(n, d), n / d);
    ASSERT_EQ(abi_umod(n, d), n % d);
    ASSERT_EQ(abi_udivmod(n, d, &r), n / d);
    // The same bits are read again as signed numbers, so operands with the top bit set become the
    // negative cases.
    const i64 a = i64(n), b = i64(d);
    // Here a / b itself would overflow, so there is no reference value to compare with.
    if (a == INT64_MIN && b == -1) continue;
    ASSERT_EQ(divdi3(a, b), a / b) << a << " / " << b;
    ASSERT_EQ(moddi3(a, b), a % b);
    ASSERT_EQ(abi_div(a, b), a / b);
    ASSERT_EQ(abi_mod(a, b), a % b);
  }
}

TEST(Division32, MatchesTheDivideInstruction) {
  test::Rng rng(4);
  std::vector<std::pair<u32, u32>> ops;
  // The 64-bit edge values are cut to their low halves. A nonzero value such as 2^32 would become
  // 0, so the zero test looks at the truncated divisor.
  for (u64 n : test::edge_values64())
    for (u64 d : test::edge_values64())
      if (u32(d) != 0) ops.push_back({u32(n), u32(d)});
  for (int i = 0; i < 200000; ++i) {
    u32 d = rng.sized32();
    ops.push_back({i % 2 ? u32(rng.next()) : rng.sized32(), d == 0 ? 1 : d});
  }
  for (auto [n, d] : ops) {
    u32 r;
    ASSERT_EQ(udivmodsi4(n, d, &r), n / d) << n << " / " << d;
    ASSERT_EQ(r, n % d);
    ASSERT_EQ(udivsi3(n, d), n / d);
    ASSERT_EQ(umodsi3(n, d), n % d);
    const i32 a = i32(n), b = i32(d);
    // The signed pair is skipped only after the unsigned checks have run on the same bits.
    if (a == INT32_MIN && b == -1) continue;
    ASSERT_EQ(divsi3(a, b), a / b) << a << " / " << b;
    ASSERT_EQ(modsi3(a, b), a % b);
    i32 sr;
    ASSERT_EQ(divmodsi4(a, b, &sr), a / b);
    ASSERT_EQ(sr, a % b);
  }
}

// Each call runs in a child process, so the trap does not end the test run. The 128-bit dividends
// cover a nonzero and a zero high half.
TEST(DivisionDeathTest, ZeroDivisorTraps) {
  EXPECT_DEATH(udivti3(u128(1) << 70, 0), "");
  EXPECT_DEATH(udivti3(5, 0), "");
  EXPECT_DEATH(udivdi3(5, 0), "");
}

// The second list holds functions that the tests above call by their C++ names; they must not
// appear as exported symbols. It includes the 64-bit __divmoddi4, so width alone does not decide
// what is exported.
TEST(DivisionExports, OnlyTheListedWidthsAreExported) {
  for (const char* name : {"__udivdi3", "__udivti3", "__umoddi3", "__umodti3", "__udivmoddi4", "__udivmodti4",
                           "__divdi3", "__divti3", "__moddi3", "__modti3"})
    EXPECT_TRUE(test::is_exported(name)) << name;
  for (const char* name : {"__udivsi3", "__umodsi3", "__udivmodsi4", "__divsi3", "__modsi3", "__divmodsi4",
                           "__divmoddi4"})
    EXPECT_FALSE(test::is_exported(name)) << name;
}

}  // namespace
