// The arithmetic building blocks of float parsing.
#include "core/src/num/dec2flt/algorithm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/src/num/dec2flt/num.hpp"
#include "core/src/num/dec2flt/rawfp.hpp"
#include "core/src/num/dec2flt/table.hpp"
#include "support/panic.hpp"

using namespace kelm;
using namespace kelm::core::num::dec2flt;
using core::num::bignum::Big32x40;
using core::num::diy_float::Fp;
using kelm::test::panic_message;

namespace {
Slice<const u8> b(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), std::strlen(s)); }
Big32x40 big(u128 v) {
  Big32x40 r = Big32x40::from_small(0);
  for (int i = 0; v; ++i, v >>= 32) {
    r.base[i] = u32(v);
    r.size = usize(i + 1);
  }
  return r;
}
}  // namespace

TEST(PowerOfTen, TableEndsAndRange) {
  EXPECT_EQ(algorithm::power_of_ten(-305), (Fp{0xe0b62e2929aba83c, -1077}));
  EXPECT_EQ(algorithm::power_of_ten(305), (Fp{0x91d28b7416cdd27e, 950}));
  EXPECT_EQ(algorithm::power_of_ten(0), (Fp{u64(1) << 63, -63}));
  EXPECT_EQ(panic_message([] { algorithm::power_of_ten(-306); }), "assertion failed: e >= table::MIN_E");
  // The table has 611 entries for exponents -305 to 305, so e sits at index e + 305. The lower end
  // has its own assertion, while 306 is stopped by the bounds check.
  EXPECT_EQ(panic_message([] { algorithm::power_of_ten(306); }),
            "index out of bounds: the len is 611 but the index is 611");
  // Every entry, as a double, is the correctly rounded power.
  for (int e = -305; e <= 305; e += 7) {
    Fp p = algorithm::power_of_ten(i16(e));
    // These powers are all normal doubles, so ldexp scales exactly and converting the 64-bit
    // mantissa to double is the only rounding.
    EXPECT_EQ(std::ldexp(double(p.f), p.e), std::strtod(("1e" + std::to_string(e)).c_str(), nullptr)) << e;
  }
}

TEST(MakeRatio, AllFourSignCombinations) {
  // x / y is the expected value of 10^e / 2^k; a negative exponent moves its power to the other
  // side of the fraction.
  struct Case {
    i32 e;
    i16 k;
    u128 x, y;
  } cases[] = {
      {3, 2, 1000 / 4 * 1, 1},  // 10^3 / 2^2 = 250
      {2, -3, 100 * 8, 1},      // 10^2 * 2^3
      {-2, 3, 1, 100 * 8},      // 10^-2 / 2^3
      {-3, -2, 4, 1000},        // 10^-3 * 2^2 = 4 / 1000
  };
  for (auto& c : cases) {
    Big32x40 x = Big32x40::from_small(1), y = Big32x40::from_small(1);
    algorithm::make_ratio(x, y, c.e, c.k);
    // Compare the ratios by cross-multiplication.
    Big32x40 lhs = x, rhs = y;
    // x / y equals c.x / c.y exactly when x * c.y equals y * c.x, so this check holds whether or
    // not the fraction was reduced.
    lhs.mul_digits(big(c.y).digits());
    rhs.mul_digits(big(c.x).digits());
    EXPECT_TRUE(lhs == rhs) << c.e << " " << c.k;
  }
  // The common power of two is removed: 10^3 / 2^2 leaves x = 5^3 * 2 and y = 1.
  Big32x40 x = Big32x40::from_small(1), y = Big32x40::from_small(1);
  algorithm::make_ratio(x, y, 3, 2);
  EXPECT_TRUE(x == Big32x40::from_small(250));
  EXPECT_TRUE(y == Big32x40::from_small(1));
}

TEST(BigHelpers, DigitsBitsAndHalfUlp) {
  EXPECT_TRUE(num::digits_to_big(b("123"), b("45")) == Big32x40::from_small(12345));
  EXPECT_TRUE(num::digits_to_big(b(""), b("")).is_zero());
  EXPECT_EQ(num::to_u64(num::digits_to_big(b("9223372036854775807"), b(""))), ~u64(0) >> 1);
  EXPECT_EQ(panic_message([] { num::to_u64(big(u128(1) << 64)); }), "assertion failed: x.bit_length() < 64");
  EXPECT_EQ(num::get_bits(big(0xABCD), 4, 12), 0xBCu);
  // Bits 60 to 67 straddle the digit boundary at 64, so the result joins pieces of two digits.
  EXPECT_EQ(num::get_bits(big(u128(0xF0) << 60), 60, 68), 0xF0u);
  EXPECT_EQ(panic_message([] { num::get_bits(big(1), 0, 65); }), "assertion failed: end - start <= 64");
  // The second argument is the position of the last kept bit. With 0 nothing lies below it; with 2
  // the low two bits are compared with 0b10, so 11 is greater, 10 equal and 01 less.
  EXPECT_EQ(num::compare_with_half_ulp(big(0b1011), 0), num::Ordering::Less);
  EXPECT_EQ(num::compare_with_half_ulp(big(0b1011), 2), num::Ordering::Greater);
  EXPECT_EQ(num::compare_with_half_ulp(big(0b1010), 2), num::Ordering::Equal);
  EXPECT_EQ(num::compare_with_half_ulp(big(0b1001), 2), num::Ordering::Less);
}

TEST(BigToFp, RoundsToNearestEven) {
  // Halving 2^64 + 1 to fit 64 bits gives 2^63 + 0.5, a tie that goes down to the even mantissa;
  // 2^64 + 3 gives 2^63 + 1.5 and goes up to 2^63 + 2.
  EXPECT_EQ(rawfp::big_to_fp(big((u128(1) << 64) + 1)), (Fp{u64(1) << 63, 1}));
  EXPECT_EQ(rawfp::big_to_fp(big((u128(1) << 64) + 3)), (Fp{(u64(1) << 63) + 2, 1}));
  // Rounding 2^64 - 0.5 up overflows the mantissa, so it becomes 2^63 with the exponent raised
  // once more.
  EXPECT_EQ(rawfp::big_to_fp(big((u128(1) << 65) - 1)), (Fp{u64(1) << 63, 2}));
  EXPECT_EQ(rawfp::big_to_fp(big(5)), (Fp{u64(5) << 61, -61}));
  EXPECT_EQ(panic_message([] { rawfp::big_to_fp(Big32x40::from_small(0)); }), "big_to_fp: unexpectedly, input is zero");
}

TEST(RawFloat, DecodeConvertAndPowers) {
  using R64 = rawfp::RawFloat<f64>;
  using R32 = rawfp::RawFloat<f32>;
  EXPECT_EQ(R64::integer_decode(1.0), (rawfp::IntegerDecoded{u64(1) << 52, -52, 1}));
  EXPECT_EQ(R64::integer_decode(-5e-324), (rawfp::IntegerDecoded{2, -1075, -1}));
  EXPECT_EQ(R32::integer_decode(0.5f), (rawfp::IntegerDecoded{u64(1) << 23, -24, 1}));
  EXPECT_EQ(R32::unpack(3.0f), (rawfp::Unpacked::new_(u64(3) << 22, -22)));
  EXPECT_EQ(R32::from_int(~u64(0)), 18446744073709551616.0f);
  // Just above 2^63 adjacent f32 values are 2^40 apart, so adding 2^39 lands halfway; one more
  // unit tips it upward.
  EXPECT_EQ(R32::from_int((u64(1) << 63) + (u64(1) << 39)), 9223372036854775808.0f);  // tie to even
  EXPECT_EQ(R32::from_int((u64(1) << 63) + (u64(1) << 39) + 1), 9223373136366403584.0f);
  EXPECT_EQ(R64::from_int((u64(1) << 53) + 1), 9007199254740992.0);
  EXPECT_EQ(R64::short_fast_pow10(22), 1e22);
  EXPECT_EQ(R32::short_fast_pow10(10), 1e10f);
  // Powers up to 10^10 are exact in f32, since 5^10 is below 2^24 and 5^11 is not; the table ends
  // there with 11 entries.
  EXPECT_EQ(panic_message([] { R32::short_fast_pow10(11); }), "index out of bounds: the len is 11 but the index is 11");
  EXPECT_EQ(R64::from_bits(R64::to_bits(-2.5)), -2.5);
}

// The shortcut of product_round (the high half of the product alone) must
// give exactly what the whole product gives: the same bits and the same
// verdict on ambiguity, for every power in the table, at both widths.
// Random mantissas land next to one half about once in a thousand; the
// constructed ones put the high word at 2^63 - 1, where a carry from the
// low half moves the top bit.
TEST(ProductRound, HighHalfShortcutMatchesTheWholeProduct) {
  std::mt19937_64 rng(5);
  usize near_half = 0;
  for (i32 q = table::POW10_128_MIN_Q; q <= table::POW10_128_MAX_Q; ++q) {
    // Each power occupies two consecutive words, the high one first.
    const u64 t_hi = table::POW10_128[2 * usize(q - table::POW10_128_MIN_Q)];
    // The largest w whose product with t_hi stays below 2^127; one step more in the high word
    // would set its top bit.
    const u64 flip = u64(((u128(1) << 127) - 1) / t_hi);
    for (int k = 0; k < 300; ++k) {
      // The first two values sit at the carry boundary, the next 98 are full-width random, and the
      // rest vary in width, with the low bit set so they cannot be zero.
      u64 w = k == 0 ? flip : k == 1 ? flip - 1 : k < 100 ? rng() : (rng() >> (rng() % 64)) | 1;
      for (const algorithm::FloatFormat& fmt : {algorithm::F64_FORMAT, algorithm::F32_FORMAT}) {
        const algorithm::ProductResult quick = algorithm::product_round(fmt, w, q);
        const algorithm::ProductResult full = algorithm::product_round_full(fmt, w, q);
        ASSERT_EQ(quick.bits, full.bits) << "w=" << w << " q=" << q << " explicit=" << fmt.explicit_bits;
        ASSERT_EQ(quick.ambiguous, full.ambiguous) << "w=" << w << " q=" << q;
        near_half += full.ambiguous;
      }
    }
  }
  EXPECT_GT(near_half, 0u);  // the comparison reached the undecided cases too
}
