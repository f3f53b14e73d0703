// Software add, subtract, multiply and divide against the SSE unit, bit for
// bit.  That includes NaN results: the routines follow the unit's rules (the
// first NaN operand comes back quieted with its sign and payload; an invalid
// operation gives the default NaN), so every result bit is compared.
#include <gtest/gtest.h>

#include "compiler_support/soft_float/floats.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

using namespace kelm;
using namespace kelm::compiler_support::soft_float;
using kelm::test::bits;
using kelm::test::show;

namespace {

template <class F>
struct Op {
  const char* name;
  F (*ours)(F, F);
  F (*hardware)(F, F);
};

const Op<f32> OPS32[] = {{"add", addsf3, test::hw_add}, {"sub", subsf3, test::hw_sub},
                         {"mul", mulsf3, test::hw_mul}, {"div", divsf3, test::hw_div}};
const Op<f64> OPS64[] = {{"add", adddf3, test::hw_add}, {"sub", subdf3, test::hw_sub},
                         {"mul", muldf3, test::hw_mul}, {"div", divdf3, test::hw_div}};

template <class F>
void check(const Op<F>& op, F a, F b) {
  const F want = op.hardware(a, b), got = op.ours(a, b);
  ASSERT_EQ(bits(got), bits(want)) << op.name << "(" << show(a) << ", " << show(b) << ") gave " << show(got)
                                   << ", hardware " << show(want);
}

TEST(SoftFloat32, EdgeValuePairsMatchTheHardware) {
  const auto edges = test::edge_f32();
  for (const auto& op : OPS32)
    for (f32 a : edges)
      for (f32 b : edges) check(op, a, b);
}

TEST(SoftFloat64, EdgeValuePairsMatchTheHardware) {
  const auto edges = test::edge_f64();
  for (const auto& op : OPS64)
    for (f64 a : edges)
      for (f64 b : edges) check(op, a, b);
}

TEST(SoftFloat32, RandomOperandsMatchTheHardware) {
  test::FloatGen gen(40);
  for (int i = 0; i < 1000000; ++i) {
    const u32 a = gen.raw32(), b = gen.near32(a);
    for (const auto& op : OPS32) check(op, test::f32_of(a), test::f32_of(b));
  }
}

TEST(SoftFloat64, RandomOperandsMatchTheHardware) {
  test::FloatGen gen(41);
  for (int i = 0; i < 1000000; ++i) {
    const u64 a = gen.raw64(), b = gen.near64(a);
    for (const auto& op : OPS64) check(op, test::f64_of(a), test::f64_of(b));
  }
}

TEST(SoftFloat, RoundsHalfwayCasesToEven) {
  // 1 + 2^-24 lies halfway between 1 and the next binary32: even is 1.
  EXPECT_EQ(bits(addsf3(1.0f, 0x1p-24f)), bits(1.0f));
  // 1 + 3 * 2^-24 is halfway between 1 + 2^-23 and 1 + 2^-22: even is the latter.
  EXPECT_EQ(bits(addsf3(1.0f, 0x3p-24f)), bits(1.0f + 0x1p-22f));
  EXPECT_EQ(bits(adddf3(1.0, 0x1p-53)), bits(1.0));
  // The largest finite value plus half an ulp rounds up to infinity.
  EXPECT_EQ(bits(adddf3(0x1.fffffffffffffp1023, 0x1p970)), bits(__builtin_inf()));
  // x - x is +0; (-0) + (-0) is -0.
  EXPECT_EQ(bits(subdf3(3.5, 3.5)), 0u);
  EXPECT_EQ(bits(adddf3(-0.0, -0.0)), bits(-0.0));
  // Subnormal results: the smallest subnormal halves to 0 (tie, even).
  EXPECT_EQ(bits(muldf3(0x1p-1074, 0.5)), 0u);
  EXPECT_EQ(bits(muldf3(0x1p-1074, 0.75)), 1u);
}

}  // namespace
