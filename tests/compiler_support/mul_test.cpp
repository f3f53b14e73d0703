// Multiplication and multiplication with overflow against the full product
// (plain reference), the processor's widening multiply and libgcc's
// __multi3.
#include "compiler_support/src/mul.hpp"

#include <gtest/gtest.h>

#include "compiler_support/oracle.hpp"
#include "compiler_support/reference.hpp"

using namespace kelm;
using namespace kelm::compiler_support::mul;
using kelm::test::hex;

namespace {

// Checks signed multiplication at 128, 64 and 32 bits, calling each routine directly and, in the
// pairwise tests, also through its exported symbol. Operand lists mix edge values, their negations
// and random numbers, and every ordered pair is multiplied. The expected value is the product
// wrapped to the operand width, and the expected flag comes from a wider product or from
// magnitudes. A last test spells out the most negative 32-bit operand.
std::vector<i128> signed_operands128(test::Rng& rng) {
  std::vector<i128> v;
  for (u128 x : test::edge_values128()) {
    v.push_back(i128(x));
    // Negating as unsigned is defined for every value, including 2^127, which maps to itself and
    // reads as the most negative i128.
    v.push_back(i128(u128(0) - x));
  }
  for (int i = 0; i < 400; ++i) v.push_back(i128(rng.next() & 1 ? rng.sized128() : u128(0) - rng.sized128()));
  return v;
}

TEST(Multiplication128, WrappedProductMatchesLibgcc) {
  auto* gcc_multi3 = test::libgcc<i128(i128, i128)>("__multi3");
  auto* abi_multi3 = test::exported<i128(i128, i128)>("__multi3");
  // A failed lookup returns null after recording its failure, so the test must stop here before
  // calling through the pointer.
  ASSERT_TRUE(gcc_multi3 && abi_multi3);
  test::Rng rng(10);
  const auto ops = signed_operands128(rng);
  for (i128 a : ops)
    for (i128 b : ops) {
      ASSERT_EQ(hex(u128(multi3(a, b))), hex(u128(gcc_multi3(a, b)))) << hex(u128(a)) << " * " << hex(u128(b));
      ASSERT_EQ(abi_multi3(a, b), gcc_multi3(a, b));
    }
}

TEST(MultiplicationWithOverflow128, MatchesTheFullProduct) {
  auto* abi_muloti4 = test::exported<i128(i128, i128, i32*)>("__muloti4");
  ASSERT_TRUE(abi_muloti4);
  test::Rng rng(11);
  const auto ops = signed_operands128(rng);
  for (i128 a : ops)
    for (i128 b : ops) {
      // Unsigned multiplication wraps by definition, whereas a signed overflow would be undefined
      // behaviour in the test itself.
      const i128 wrapped = i128(u128(a) * u128(b));
      // The limits are not symmetric: 2^64 * 2^63 is 2^127 and does not fit, but -2^64 * 2^63 is
      // -2^127 and does.
      const i32 want = test::signed_product_fits(a, b) ? 0 : 1;
      // 7 is neither valid flag value, so a routine that leaves the flag unwritten fails the
      // comparison.
      i32 overflow = 7;
      ASSERT_EQ(muloti4(a, b, &overflow), wrapped);
      ASSERT_EQ(overflow, want) << hex(u128(a)) << " * " << hex(u128(b));
      // Set again so that the flag left by the direct call cannot satisfy the check on the
      // exported one.
      overflow = 7;
      ASSERT_EQ(abi_muloti4(a, b, &overflow), wrapped);
      ASSERT_EQ(overflow, want);
    }
}

TEST(MultiplicationWithOverflow64, MatchesTheWideningMultiply) {
  auto* abi_mulodi4 = test::exported<i64(i64, i64, i32*)>("__mulodi4");
  auto* abi_mulosi4 = test::exported<i32(i32, i32, i32*)>("__mulosi4");
  auto* abi_muldi3 = test::exported<i64(i64, i64)>("__muldi3");
  ASSERT_TRUE(abi_mulodi4 && abi_mulosi4 && abi_muldi3);
  test::Rng rng(12);
  std::vector<i64> ops;
  for (u64 x : test::edge_values64()) {
    ops.push_back(i64(x));
    ops.push_back(i64(u64(0) - x));
  }
  for (int i = 0; i < 300; ++i) ops.push_back(i64(rng.next() & 1 ? rng.sized64() : u64(0) - rng.sized64()));
  for (i64 a : ops)
    for (i64 b : ops) {
      // A 64 x 64 -> 128-bit product is one widening multiply instruction.
      const i128 exact = i128(a) * i128(b);
      // The magnitude of exact is at most 2^126, so it cannot overflow i128 and comparing it with
      // the 64-bit limits is reliable.
      const i32 want = exact < INT64_MIN || exact > INT64_MAX ? 1 : 0;
      i32 overflow = 7;
      ASSERT_EQ(mulodi4(a, b, &overflow), i64(u64(a) * u64(b)));
      ASSERT_EQ(overflow, want) << a << " * " << b;
      ASSERT_EQ(abi_mulodi4(a, b, &overflow), i64(u64(a) * u64(b)));
      ASSERT_EQ(overflow, want);
      ASSERT_EQ(muldi3(a, b), i64(u64(a) * u64(b)));
      ASSERT_EQ(abi_muldi3(a, b), i64(u64(a) * u64(b)));

      // Keeping the low 32 bits reuses the same list: 2^32 + 1 becomes 1, and 2^31 becomes
      // INT32_MIN.
      const i32 a32 = i32(a), b32 = i32(b);
      const i64 exact32 = i64(a32) * i64(b32);
      const i32 want32 = exact32 < INT32_MIN || exact32 > INT32_MAX ? 1 : 0;
      overflow = 7;
      ASSERT_EQ(mulosi4(a32, b32, &overflow), i32(u32(a32) * u32(b32)));
      ASSERT_EQ(overflow, want32) << a32 << " * " << b32;
      ASSERT_EQ(abi_mulosi4(a32, b32, &overflow), i32(u32(a32) * u32(b32)));
      ASSERT_EQ(overflow, want32);
    }
}

TEST(MultiplicationWithOverflow, MostNegativeOperand) {
  i32 overflow = 7;
  EXPECT_EQ(mulosi4(INT32_MIN, 1, &overflow), INT32_MIN);
  EXPECT_EQ(overflow, 0);
  // The true product 2^31 is one above INT32_MAX and wraps back to INT32_MIN.
  EXPECT_EQ(mulosi4(INT32_MIN, -1, &overflow), INT32_MIN);
  EXPECT_EQ(overflow, 1);
  EXPECT_EQ(mulosi4(0, INT32_MIN, &overflow), 0);
  EXPECT_EQ(overflow, 0);
  // The true product is -2^32, whose low 32 bits are zero, so the result looks like an ordinary 0
  // and only the flag reveals the overflow.
  EXPECT_EQ(mulosi4(2, INT32_MIN, &overflow), 0);
  EXPECT_EQ(overflow, 1);
}

}  // namespace
