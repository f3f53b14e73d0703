// Conversions between integers and floats against the SSE conversion
// instructions (32- and 64-bit integers) and libgcc's routines (128-bit),
// plus the saturation rules where the oracles leave the result undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compiler_support/soft_float/floats.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

using namespace kelm;
using namespace kelm::compiler_support::soft_float;
using kelm::test::bits;
using kelm::test::hex;
using kelm::test::show;

namespace {

// The conversion instructions, so that no compiler-emitted helper is used.
f32 hw_f32(i64 a) { f32 r; asm("cvtsi2ssq %1, %0" : "=x"(r) : "r"(a)); return r; }
// Rounds by the SSE rounding mode in force, to nearest even by default. A value that began as a
// 32-bit integer fits binary64's 53-bit significand, so for it the result is exact.
f64 hw_f64(i64 a) { f64 r; asm("cvtsi2sdq %1, %0" : "=x"(r) : "r"(a)); return r; }
// Truncates toward zero. For a NaN or a value outside the signed 64-bit range the instruction
// gives INT64_MIN, so callers must check the range first and expect the saturation rule there.
i64 hw_trunc(f32 a) { i64 r; asm("cvttss2siq %1, %0" : "=r"(r) : "x"(a)); return r; }
i64 hw_trunc(f64 a) { i64 r; asm("cvttsd2siq %1, %0" : "=r"(r) : "x"(a)); return r; }

// The fixed seed gives every caller the same list. The halfway values exercise ties to even: with
// shift 1, 0xFFFFFF becomes 0x1FFFFFF, midway between two binary32 neighbours, and goes up to
// 0x2000000 because 0xFFFFFF is odd, while 0xFFFFFE becomes 0x1FFFFFD and goes down to 0x1FFFFFC.
std::vector<u128> integer_inputs() {
  std::vector<u128> v = test::edge_values128();
  test::Rng rng(50);
  for (int i = 0; i < 300000; ++i) v.push_back(rng.sized128());
  // Halfway cases: a significand's worth of bits followed by exactly one half.
  for (u32 shift = 1; shift < 100; ++shift)
    for (u128 top : {u128(0xFFFFFF), u128(0xFFFFFE), u128(0x1FFFFFFFFFFFFF), u128(0x1FFFFFFFFFFFFE)})
      v.push_back((top << shift) | (u128(1) << (shift - 1)));
  return v;
}

TEST(IntToFloat, ThirtyTwoAndSixtyFourBitMatchTheConversionInstructions) {
  auto* abi_floatdidf = test::exported<f64(i64)>("__floatdidf");
  ASSERT_TRUE(abi_floatdidf);
  for (u128 x : integer_inputs()) {
    // The casts keep the low bits and reinterpret them, so one input serves four types. All ones
    // becomes -1 in the signed types and the maximum in the unsigned ones.
    const i64 s64 = i64(u64(x));
    const u64 u = u64(x);
    const i32 s32 = i32(u32(x));
    const u32 u32v = u32(x);
    ASSERT_EQ(bits(floatdidf(s64)), bits(hw_f64(s64))) << s64;
    ASSERT_EQ(bits(abi_floatdidf(s64)), bits(hw_f64(s64)));
    ASSERT_EQ(bits(floatdisf(s64)), bits(hw_f32(s64))) << s64;
    ASSERT_EQ(bits(floatsisf(s32)), bits(hw_f32(s32))) << s32;
    ASSERT_EQ(bits(floatsidf(s32)), bits(hw_f64(s32))) << s32;
    // Widening u32 to i64 zero-extends, so the signed instruction sees the true value: 0xFFFFFFFF
    // is converted as 4294967295, not as -1.
    ASSERT_EQ(bits(floatunsisf(u32v)), bits(hw_f32(i64(u32v)))) << u32v;
    ASSERT_EQ(bits(floatunsidf(u32v)), bits(hw_f64(i64(u32v)))) << u32v;
    // The instruction reads its operand as signed, so it is an oracle for u64 only up to
    // INT64_MAX. The next test takes the values above that.
    if (u <= u64(INT64_MAX)) {
      ASSERT_EQ(bits(floatundidf(u)), bits(hw_f64(i64(u)))) << u;
      ASSERT_EQ(bits(floatundisf(u)), bits(hw_f32(i64(u)))) << u;
    }
  }
}

TEST(IntToFloat, UnsignedSixtyFourBitAboveTheSignedRange) {
  // The top bit set: halve with the lost bit kept sticky, convert, double.
  test::Rng rng(51);
  for (int i = 0; i < 200000; ++i) {
    const u64 u = rng.next() | (u64(1) << 63);
    // Without the sticky bit a value just above a tie would look like a tie. For u = 2^63 + 2^10 +
    // 1 the plain half is 2^62 + 2^9, which rounds down to 2^62; with the bit kept it rounds up to
    // 2^62 + 2^10, and doubling gives the right 2^63 + 2^11. The doubling itself is exact, since
    // it only raises the exponent.
    const i64 half = i64((u >> 1) | (u & 1));
    ASSERT_EQ(bits(floatundidf(u)), bits(hw_f64(half) * 2)) << u;
    ASSERT_EQ(bits(floatundisf(u)), bits(hw_f32(half) * 2)) << u;
  }
}

TEST(IntToFloat, HundredTwentyEightBitMatchesLibgcc) {
  auto* gcc_tisf = test::libgcc<f32(i128)>("__floattisf");
  auto* gcc_tidf = test::libgcc<f64(i128)>("__floattidf");
  auto* gcc_untisf = test::libgcc<f32(u128)>("__floatuntisf");
  auto* gcc_untidf = test::libgcc<f64(u128)>("__floatuntidf");
  auto* abi_tisf = test::exported<f32(i128)>("__floattisf");
  auto* abi_tidf = test::exported<f64(i128)>("__floattidf");
  auto* abi_untisf = test::exported<f32(u128)>("__floatuntisf");
  auto* abi_untidf = test::exported<f64(u128)>("__floatuntidf");
  // The lookups must succeed before the loop, which calls through all eight pointers.
  ASSERT_TRUE(gcc_tisf && gcc_tidf && gcc_untisf && gcc_untidf && abi_tisf && abi_tidf && abi_untisf && abi_untidf);
  for (u128 x : integer_inputs()) {
    // Negation wraps modulo 2^128, so each input is tried with both signs as i128 and also as a
    // large unsigned value.
    for (u128 y : {x, u128(0) - x}) {
      const i128 s = i128(y);
      ASSERT_EQ(bits(floattisf(s)), bits(gcc_tisf(s))) << hex(y);
      ASSERT_EQ(bits(floattidf(s)), bits(gcc_tidf(s))) << hex(y);
      ASSERT_EQ(bits(floatuntisf(y)), bits(gcc_untisf(y))) << hex(y);
      ASSERT_EQ(bits(floatuntidf(y)), bits(gcc_untidf(y))) << hex(y);
      ASSERT_EQ(bits(abi_tisf(s)), bits(gcc_tisf(s)));
      ASSERT_EQ(bits(abi_tidf(s)), bits(gcc_tidf(s)));
      ASSERT_EQ(bits(abi_untisf(y)), bits(gcc_untisf(y)));
      ASSERT_EQ(bits(abi_untidf(y)), bits(gcc_untidf(y)));
    }
  }
  // 2^128 - 1 rounds past the largest binary32.
  EXPECT_TRUE(std::isinf(floatuntisf(~u128(0))));
}

// The float-to-int oracles are defined only in range; outside it the
// expected value is the saturation rule.
template <class F>
std::vector<F> float_inputs();
template <>
std::vector<f32> float_inputs<f32>() {
  std::vector<f32> v = test::edge_f32();
  test::FloatGen gen(52);
  // About half the draws are raw patterns. The rest are positive and finite from 0.5 up:
  // 0x3F000000 is 0.5, and the largest sum, 0x3F000000 + 0xFFFFFF + 0x3F800000, is 0x7F7FFFFF, the
  // largest finite binary32.
  for (int i = 0; i < 300000; ++i) v.push_back(test::f32_of(gen.rng().next() & 1 ? gen.raw32()
                                                                                   : u32(gen.rng().next() % 0x1000000) + 0x3F000000 + (u32(gen.rng().next() % 0x80) << 23)));
  // Walks over every power of two that bounds a target type, from 2^31 to 2^128, with the value
  // just below each (the full significand at the previous exponent). From e = 128 on ldexp
  // overflows binary32, so those entries are infinities.
  for (int e = -2; e <= 130; ++e)
    for (f32 m : {1.0f, 1.5f, 0x1.fffffep0f}) {
      v.push_back(std::ldexp(m, e));
      v.push_back(-std::ldexp(m, e));
    }
  return v;
}
template <>
std::vector<f64> float_inputs<f64>() {
  std::vector<f64> v = test::edge_f64();
  test::FloatGen gen(53);
  // The second kind of draw starts at 0.5 and adds up to 143 to the exponent, so it stays below
  // 2^143 and also reaches past the 128-bit targets.
  for (int i = 0; i < 300000; ++i)
    v.push_back(test::f64_of(gen.rng().next() & 1 ? gen.raw64()
                                                  : (gen.rng().next() >> 12) + 0x3FE0000000000000ull + ((gen.rng().next() % 0x90) << 52)));
  for (int e = -2; e <= 130; ++e)
    for (f64 m : {1.0, 1.5, 0x1.fffffffffffffp0}) {
      v.push_back(std::ldexp(m, e));
      v.push_back(-std::ldexp(m, e));
    }
  return v;
}

// The saturated value for a float outside the target's range.
template <class I>
I saturated(bool sign_bit) {
  if (!std::numeric_limits<I>::is_signed) return sign_bit ? I(0) : I(~I(0));
  using U = std::conditional_t<sizeof(I) == 16, u128, std::make_unsigned_t<std::conditional_t<sizeof(I) == 16, i64, I>>>;
  // U is the unsigned type of the same width, so the shift into the top bit is well defined. For
  // i32 the two results are 0x80000000 and 0x7FFFFFFF.
  const U min = U(1) << (sizeof(I) * 8 - 1);
  // Only the sign bit decides, so a NaN saturates too: to the maximum when its sign is clear, to
  // the minimum when it is set.
  return I(sign_bit ? min : min - 1);
}

template <class F>
void check_float_to_int() {
  auto* gcc_fixti = test::libgcc<i128(F)>(sizeof(F) == 4 ? "__fixsfti" : "__fixdfti");
  auto* gcc_fixunsti = test::libgcc<u128(F)>(sizeof(F) == 4 ? "__fixunssfti" : "__fixunsdfti");
  ASSERT_TRUE(gcc_fixti && gcc_fixunsti);
  // The unary plus turns each lambda into a function pointer, giving both arms of the conditional
  // one type. Both arms are compiled for either F, hence the explicit casts; only the one matching
  // F's size is called.
  const auto to_i32 = sizeof(F) == 4 ? +[](F a) { return fixsfsi(f32(a)); } : +[](F a) { return fixdfsi(f64(a)); };
  const auto to_i64 = sizeof(F) == 4 ? +[](F a) { return fixsfdi(f32(a)); } : +[](F a) { return fixdfdi(f64(a)); };
  const auto to_i128 = sizeof(F) == 4 ? +[](F a) { return fixsfti(f32(a)); } : +[](F a) { return fixdfti(f64(a)); };
  const auto to_u32 = sizeof(F) == 4 ? +[](F a) { return fixunssfsi(f32(a)); } : +[](F a) { return fixunsdfsi(f64(a)); };
  const auto to_u64 = sizeof(F) == 4 ? +[](F a) { return fixunssfdi(f32(a)); } : +[](F a) { return fixunsdfdi(f64(a)); };
  const auto to_u128 = sizeof(F) == 4 ? +[](F a) { return fixunssfti(f32(a)); } : +[](F a) { return fixunsdfti(f64(a)); };
  for (F a : float_inputs<F>()) {
    const bool sign_bit = std::signbit(a);
    const bool finite = std::isfinite(a);
    // Ranges are tested on the truncated value, because a fraction beyond the limit is still in
    // range: 2147483647.9 truncates to INT32_MAX. The bounds are powers of two, exact in both
    // formats, with the lower one included and the upper one not.
    const F t = finite ? std::trunc(a) : a;
    // In range: the conversion instruction (64-bit) or libgcc (128-bit).
    if (finite && t >= -0x1p31 && t < 0x1p31) {
      ASSERT_EQ(to_i32(a), i32(hw_trunc(a))) << show(a);
    } else {
      ASSERT_EQ(to_i32(a), saturated<i32>(sign_bit)) << show(a);
    }
    if (finite && t >= -0x1p63 && t < 0x1p63) {
      ASSERT_EQ(to_i64(a), hw_trunc(a)) << show(a);
    } else {
      ASSERT_EQ(to_i64(a), saturated<i64>(sign_bit)) << show(a);
    }
    if (finite && t >= -0x1p127 && t < 0x1p127) {
      ASSERT_EQ(hex(u128(to_i128(a))), hex(u128(gcc_fixti(a)))) << show(a);
    } else {
      ASSERT_EQ(to_i128(a), saturated<i128>(sign_bit)) << show(a);
    }
    // Negative numbers, -0.0 and NaNs with the sign set all give 0 for unsigned targets. The
    // checks below therefore need no lower bound.
    if (sign_bit) {
      ASSERT_EQ(to_u32(a), 0u) << show(a);
      ASSERT_EQ(to_u64(a), 0u) << show(a);
      ASSERT_EQ(to_u128(a), 0u) << show(a);
      continue;
    }
    if (finite && t < 0x1p32) {
      ASSERT_EQ(to_u32(a), u32(hw_trunc(a))) << show(a);
    } else {
      ASSERT_EQ(to_u32(a), ~u32(0)) << show(a);
    }
    if (finite && t < 0x1p63) {
      ASSERT_EQ(to_u64(a), u64(hw_trunc(a))) << show(a);
    } else if (finite && t < 0x1p64) {
      // Halving brings the value into the signed range and loses nothing: between 2^63 and 2^64
      // neighbouring floats are 2^11 apart in binary64 and 2^40 in binary32, so doubling the
      // integer restores it exactly.
      ASSERT_EQ(to_u64(a), u64(hw_trunc(a / 2)) * 2) << show(a);  // even above 2^63
    } else {
      ASSERT_EQ(to_u64(a), ~u64(0)) << show(a);
    }
    // Every finite binary32 is below 2^128, so for f32 only infinity and NaN reach the saturated
    // branch.
    if (finite && t < 0x1p128) {
      ASSERT_EQ(hex(to_u128(a)), hex(gcc_fixunsti(a))) << show(a);
    } else {
      ASSERT_EQ(to_u128(a), ~u128(0)) << show(a);
    }
  }
}

TEST(FloatToInt, Binary32MatchesTheOraclesAndSaturates) { check_float_to_int<f32>(); }
TEST(FloatToInt, Binary64MatchesTheOraclesAndSaturates) { check_float_to_int<f64>(); }

TEST(FloatToInt, NamedCases) {
  const f32 nan = test::f32_of(0x7FC00000), neg_nan = test::f32_of(0xFFC00000);
  EXPECT_EQ(fixsfsi(nan), INT32_MAX);
  EXPECT_EQ(fixsfsi(neg_nan), INT32_MIN);
  EXPECT_EQ(fixunssfsi(-1.5f), 0u);
  EXPECT_EQ(fixunssfsi(nan), ~u32(0));
  EXPECT_EQ(fixunssfsi(neg_nan), 0u);
  EXPECT_EQ(fixdfsi(-2147483648.0), INT32_MIN);
  // One below INT32_MIN saturates to the same result that the line above reaches exactly.
  EXPECT_EQ(fixdfsi(-2147483649.0), INT32_MIN);
  EXPECT_EQ(fixdfsi(2147483647.9), INT32_MAX);
  EXPECT_EQ(fixdfsi(-0.9), 0);
  EXPECT_EQ(fixdfdi(__builtin_inf()), INT64_MAX);
  EXPECT_EQ(fixdfdi(-__builtin_inf()), INT64_MIN);
}

// Pins the exported names from both sides. A routine that becomes exported has to move from the
// second list to the first, and the tests above look up their ABI entry points under names from
// the first.
TEST(Conversions, OnlyTheListedRoutinesAreExported) {
  for (const char* name : {"__fixsfdi", "__fixsfti", "__fixdfdi", "__fixdfti", "__fixunssfsi", "__fixunssfdi",
                           "__fixunssfti", "__fixunsdfsi", "__fixunsdfdi", "__fixunsdfti", "__floatdidf",
                           "__floattidf", "__floattisf", "__floatuntidf", "__floatuntisf", "__powisf2", "__powidf2"})
    EXPECT_TRUE(test::is_exported(name)) << name;
  for (const char* name : {"__fixsfsi", "__fixdfsi", "__floatsisf", "__floatsidf", "__floatdisf", "__floatunsisf",
                           "__floatunsidf", "__floatundisf", "__floatundidf", "__extendsfdf2", "__addsf3",
                           "__adddf3", "__muldf3", "__divdf3", "__eqsf2", "__unorddf2", "__clzsi2",
                           "__llvm_memcpy_element_unordered_atomic_16"})
    EXPECT_FALSE(test::is_exported(name)) << name;
}

}  // namespace
