// Integer powers against libgcc's, bit for bit (both compute with hardware
// multiplications, so results, NaNs included, agree exactly), and widening
// against the conversion instruction.
#include <gtest/gtest.h>

#include "compiler_support/soft_float/floats.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

using namespace kelm;
using namespace kelm::compiler_support::soft_float;
using kelm::test::bits;
using kelm::test::show;

namespace {

TEST(Power, MatchesLibgcc) {
  auto* gcc_sf = test::libgcc<f32(f32, i32)>("__powisf2");
  auto* gcc_df = test::libgcc<f64(f64, i32)>("__powidf2");
  auto* abi_sf = test::exported<f32(f32, i32)>("__powisf2");
  auto* abi_df = test::exported<f64(f64, i32)>("__powidf2");
  ASSERT_TRUE(gcc_sf && gcc_df && abi_sf && abi_df);
  std::vector<i32> exps = {0, 1, -1, 2, -2, 3, 31, -31, 1000, -1000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  test::Rng rng(70);
  for (int i = 0; i < 60; ++i) exps.push_back(i32(rng.next() % 2001) - 1000);
  auto b32 = test::edge_f32();
  auto b64 = test::edge_f64();
  test::FloatGen gen(71);
  for (int i = 0; i < 2000; ++i) {
    b32.push_back(test::f32_of(u32(gen.rng().next() % 0x800000) + 0x3F000000 + (u32(gen.rng().next() % 4) << 23)));
    b64.push_back(test::f64_of((gen.rng().next() >> 12) + 0x3FE0000000000000ull + ((gen.rng().next() % 4) << 52)));
  }
  for (i32 e : exps) {
    for (f32 b : b32) {
      ASSERT_EQ(bits(powisf2(b, e)), bits(gcc_sf(b, e))) << show(b) << " ^ " << e;
      ASSERT_EQ(bits(abi_sf(b, e)), bits(gcc_sf(b, e)));
    }
    for (f64 b : b64) {
      ASSERT_EQ(bits(powidf2(b, e)), bits(gcc_df(b, e))) << show(b) << " ^ " << e;
      ASSERT_EQ(bits(abi_df(b, e)), bits(gcc_df(b, e)));
    }
  }
}

TEST(Power, NamedCases) {
  EXPECT_EQ(powidf2(2.0, -2), 0.25);
  EXPECT_EQ(powidf2(3.0, 0), 1.0);
  EXPECT_EQ(powisf2(-2.0f, 3), -8.0f);
}

TEST(Widening, MatchesTheConversionInstruction) {
  const auto hw = [](f32 a) {
    f64 r;
    asm("cvtss2sd %1, %0" : "=x"(r) : "x"(a));
    return r;
  };
  auto* gcc = test::libgcc<f64(f32)>("__extendsfdf2");
  ASSERT_TRUE(gcc);
  // Every sign and exponent with a spread of significands, all of the
  // subnormal range's leading-bit positions, and random patterns.
  std::vector<u32> inputs;
  for (u32 top = 0; top < 512; ++top)
    for (u32 sig : {0u, 1u, 2u, 0x400000u, 0x7FFFFFu, 0x2AAAAAu, 0x123456u}) inputs.push_back((top << 23) | sig);
  for (u32 k = 0; k < 23; ++k) inputs.push_back(u32(1) << k), inputs.push_back((u32(1) << k) | 0x80000001u);
  test::Rng rng(72);
  for (int i = 0; i < 1000000; ++i) inputs.push_back(u32(rng.next()));
  for (u32 x : inputs) {
    const f32 a = test::f32_of(x);
    ASSERT_EQ(bits(extendsfdf2(a)), bits(hw(a))) << show(a);
    // libgcc's NaN handling differs from the instruction's; numbers agree.
    if (a == a) {
      ASSERT_EQ(bits(extendsfdf2(a)), bits(gcc(a))) << show(a);
    }
  }
}

}  // namespace
