// Float comparisons against the processor's ordered comparison, and the
// NaN results of each member.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler_support/soft_float/floats.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

using namespace kelm;
using namespace kelm::compiler_support::soft_float;
using kelm::test::show;

namespace {

// Checks the soft-float comparison routines for f32 and f64 against the compiler's own comparison
// operators. One table per type feeds a shared check, which derives a three-way result and adjusts
// it for NaN operands. Edge and random values are paired exhaustively, then further random pairs
// and named cases follow.
template <class F>
struct Members {
  i32 (*eq)(F, F), (*ne)(F, F), (*lt)(F, F), (*le)(F, F), (*gt)(F, F), (*ge)(F, F), (*unord)(F, F);
};
// All members have the same type, so a wrong order here would compile; it must follow the
// declaration.
const Members<f32> SF = {eqsf2, nesf2, ltsf2, lesf2, gtsf2, gesf2, unordsf2};
const Members<f64> DF = {eqdf2, nedf2, ltdf2, ledf2, gtdf2, gedf2, unorddf2};

template <class F>
void check(const Members<F>& m, F a, F b) {
  const bool unordered = std::isunordered(a, b);
  // With a NaN each comparison is false and this yields 1, a value the next line replaces where
  // needed.
  const i32 ordered = a < b ? -1 : (a == b ? 0 : 1);
  // Callers test the result against zero, so a NaN must make the relation false: lt and le get 1,
  // which is neither < 0 nor <= 0, and gt and ge get -1.
  const i32 low = unordered ? 1 : ordered, high = unordered ? -1 : ordered;
  ASSERT_EQ(m.eq(a, b), low) << show(a) << " " << show(b);
  // ne shares eq's expected value; 1 for a NaN reads as not equal.
  ASSERT_EQ(m.ne(a, b), low) << show(a) << " " << show(b);
  ASSERT_EQ(m.lt(a, b), low) << show(a) << " " << show(b);
  ASSERT_EQ(m.le(a, b), low) << show(a) << " " << show(b);
  ASSERT_EQ(m.gt(a, b), high) << show(a) << " " << show(b);
  ASSERT_EQ(m.ge(a, b), high) << show(a) << " " << show(b);
  // Only zero or nonzero matters here, not the exact value.
  ASSERT_EQ(m.unord(a, b) != 0, unordered) << show(a) << " " << show(b);
}

TEST(FloatComparison, AgreesWithTheHardwareOnEdgeAndRandomValues) {
  auto e32 = test::edge_f32();
  auto e64 = test::edge_f64();
  test::FloatGen gen(60);
  for (int i = 0; i < 200; ++i) {
    e32.push_back(test::f32_of(gen.raw32()));
    e64.push_back(test::f64_of(gen.raw64()));
  }
  for (f32 a : e32)
    for (f32 b : e32) check(SF, a, b);
  for (f64 a : e64)
    for (f64 b : e64) check(DF, a, b);
  for (int i = 0; i < 500000; ++i) {
    const u32 a = gen.raw32();
    check(SF, test::f32_of(a), test::f32_of(gen.near32(a)));
    const u64 b = gen.raw64();
    check(DF, test::f64_of(b), test::f64_of(gen.near64(b)));
  }
}

TEST(FloatComparison, NamedCases) {
  const f32 nan = test::f32_of(0x7FC00000);
  EXPECT_EQ(gesf2(nan, 1.0f), -1);
  EXPECT_EQ(lesf2(nan, 1.0f), 1);
  // The two zeros have different encodings but must compare equal.
  EXPECT_EQ(eqsf2(0.0f, -0.0f), 0);
  EXPECT_EQ(ltdf2(-2.0, -1.0), -1);  // negatives order by reversed encodings
  EXPECT_EQ(unorddf2(1.0, __builtin_inf()), 0);
  // The exponent is all ones and the fraction nonzero with its top bit clear, a signaling NaN,
  // which must also count as unordered.
  EXPECT_NE(unorddf2(1.0, test::f64_of(0x7FF0000000000001)), 0);
}

}  // namespace
