/*
 * Exercises fixed-capacity big integers with 32-bit and 8-bit digits, the double-width digit
 * operations beneath them, and a float with a 64-bit mantissa. Operands pass from u128 through
 * big() into the digit array, are changed in place by the operation under test, and return through
 * val() for comparison with native arithmetic. Limits are tested by catching the panic and
 * comparing its exact text, so rewording a message breaks these tests.
 */
#include "core/src/num/bignum.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/num/diy_float.hpp"
#include "support/panic.hpp"

using namespace kelm;
using core::num::bignum::Big32x40;
using core::num::bignum::FullOps;
using core::num::bignum::tests::Big8x3;
using core::num::diy_float::Fp;
using kelm::test::panic_message;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
template <class B>
std::string dbg(const B& b) {
  return s(KELM_FORMAT("{:?}", b));
}
// Digits are stored least significant first, and a u128 fills at most four. Zero skips the loop
// and gives size 0, unlike from_small(0), whose size is 1.
Big32x40 big(u128 v) {
  Big32x40 b;
  usize i = 0;
  while (v) {
    b.base[i++] = u32(v);
    v >>= 32;
  }
  b.size = i;
  return b;
}
// Ignores size and rebuilds the number from the low four digits, then requires the other 36 to be
// zero, so a stray high digit is reported rather than dropped.
u128 val(const Big32x40& b) {
  u128 v = 0;
  for (usize i = 4; i > 0; --i) v = v << 32 | b.base[i - 1];
  for (usize i = 4; i < 40; ++i) EXPECT_EQ(b.base[i], 0u) << "value exceeds 128 bits";
  return v;
}
}  // namespace

TEST(FullOps, DoubleWidthResults) {
  // 200 + 100 + 1 is 301, or 256 + 45: the carry stands for the 256.
  auto a = FullOps<u8>::full_add(200, 100, true);
  EXPECT_TRUE(a.carry);
  EXPECT_EQ(a.value, u8(45));
  auto m = FullOps<u16>::full_mul(0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_EQ(m.high, 0xFFFF);
  EXPECT_EQ(m.low, 0x0000);
  // (2^32 - 1)^2 plus twice 2^32 - 1 is exactly 2^64 - 1, so even the largest operands fit the two
  // result words.
  auto ma = FullOps<u32>::full_mul_add(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(ma.high, 0xFFFFFFFFu);
  EXPECT_EQ(ma.low, 0xFFFFFFFFu);
  auto d = FullOps<u32>::full_div_rem(5, 7, 3);  // (3 << 32 | 5) / 7
  EXPECT_EQ(u64(d.high), ((u64(3) << 32) | 5) / 7);
  EXPECT_EQ(u64(d.low), ((u64(3) << 32) | 5) % 7);
  EXPECT_EQ(panic_message([] { FullOps<u8>::full_div_rem(1, 0, 0); }), "attempt to divide by zero");
}

TEST(Big32x40, ConstructionAndQueries) {
  Big32x40 z = Big32x40::from_u64(0), zs = Big32x40::from_small(0);
  EXPECT_EQ(z.size, 0u);
  EXPECT_EQ(zs.size, 1u);
  EXPECT_TRUE(z.is_zero());
  EXPECT_TRUE(zs.is_zero());
  EXPECT_TRUE(z == zs);
  EXPECT_EQ(Big32x40::from_u64(5).size, 1u);
  EXPECT_EQ(Big32x40::from_u64(u64(1) << 32).size, 2u);
  EXPECT_EQ(z.bit_length(), 0u);
  EXPECT_EQ(Big32x40::from_small(1).bit_length(), 1u);
  EXPECT_EQ(Big32x40::from_u64(u64(1) << 32).bit_length(), 33u);
  Big32x40 x = Big32x40::from_u64(0x1'0000'0005);
  EXPECT_TRUE(x.get_bit(0));
  EXPECT_FALSE(x.get_bit(1));
  EXPECT_TRUE(x.get_bit(32));
  EXPECT_FALSE(x.get_bit(1279));
  EXPECT_EQ(x.digits().len(), 2u);
  // Bit 1280 would belong to digit 1280 / 32 = 40, one past the last.
  EXPECT_EQ(panic_message([&] { (void)x.get_bit(1280); }), "index out of bounds: the len is 40 but the index is 40");
}

TEST(Big32x40, ArithmeticMatchesWideIntegers) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 2000; ++i) {
    u64 a = rng(), b = rng() >> (rng() % 64);
    // The low bit is forced on because this value is also a divisor below.
    u32 small = u32(rng()) | 1;
    u128 A = a, B = b;
    EXPECT_EQ(val(big(A).add(big(B))), A + B);
    EXPECT_EQ(val(big(A).add_small(small)), A + small);
    if (A >= B) {
      EXPECT_EQ(val(big(A).sub(big(B))), A - B);
    }
    EXPECT_EQ(val(big(A).mul_small(small)), A * small);
    // A shift of at most 59 keeps the 64-bit A within 123 bits, so the u128 reference loses
    // nothing.
    usize sh = rng() % 60;
    EXPECT_EQ(val(big(A).mul_pow2(sh)), A << sh);
    EXPECT_EQ(val(big(A).mul_digits(big(B).digits())), A * B);
    Big32x40 q = big(A);
    u32 r = q.div_rem_small(small);
    EXPECT_EQ(val(q), A / small);
    EXPECT_EQ(r, u32(A % small));
    if (b != 0) {
      Big32x40 qq, rr;
      big(A * 977 + 13).div_rem(big(B), qq, rr);
      EXPECT_EQ(val(qq), (A * 977 + 13) / B);
      EXPECT_EQ(val(rr), (A * 977 + 13) % B);
    }
    EXPECT_EQ(big(A) < big(B), A < B);
    EXPECT_EQ(big(A) == big(B), A == B);
  }
}

TEST(Big32x40, EdgeCases) {
  Big32x40 a = Big32x40::from_u64(12345);
  Big32x40 b = a;
  a.sub(b);
  EXPECT_TRUE(a.is_zero());
  EXPECT_EQ(a.size, 1u);
  EXPECT_EQ(panic_message([] { Big32x40::from_small(1).sub(Big32x40::from_small(2)); }), "assertion failed: noborrow");

  Big32x40 top = Big32x40::from_small(1);
  // 1279 is 39 * 32 + 31, the top bit of the last digit. Shifting by one more is refused, and
  // doubling this value carries into digit 40.
  top.mul_pow2(1279);
  EXPECT_EQ(top.base[39], 0x80000000u);
  EXPECT_EQ(top.size, 40u);
  EXPECT_EQ(panic_message([] { Big32x40::from_small(1).mul_pow2(1280); }), "assertion failed: digits < 40");
  EXPECT_EQ(panic_message([&] { top.mul_small(2); }), "index out of bounds: the len is 40 but the index is 40");

  // 5^13 is the largest power of five that fits in 32 bits, so the exponents 26 and 20 need more
  // than one single-digit factor.
  EXPECT_EQ(val(Big32x40::from_small(1).mul_pow5(13)), 1220703125u);
  EXPECT_EQ(val(Big32x40::from_small(1).mul_pow5(26)), u128(1220703125u) * 1220703125u);
  EXPECT_EQ(val(Big32x40::from_small(3).mul_pow5(20)), u128(3) * 95367431640625ull);

  Big32x40 q, r;
  Big32x40::from_small(0).div_rem(Big32x40::from_small(7), q, r);
  EXPECT_TRUE(q.is_zero());
  EXPECT_EQ(q.size, 1u);
  EXPECT_TRUE(r.is_zero());
  // q and r still hold the previous results, so div_rem must overwrite them. 2^64 is 4^32, which
  // leaves 1 when divided by 3.
  big(u128(1) << 64).div_rem(Big32x40::from_small(3), q, r);
  EXPECT_EQ(val(q), (u128(1) << 64) / 3);
  EXPECT_EQ(val(r), 1u);
  EXPECT_EQ(panic_message([&] { Big32x40::from_small(1).div_rem(Big32x40::from_small(0), q, r); }),
            "assertion failed: !d.is_zero()");
  EXPECT_EQ(panic_message([] { Big32x40::from_small(1).div_rem_small(0); }), "assertion failed: other > 0");

  // Sizes are not compared for equality; ordering looks at the larger size.
  Big32x40 wide = Big32x40::from_u64(u64(1) << 32);
  // The subtraction zeroes the upper digit but keeps size 2, so this 5 has a leading zero digit
  // that comparison must see through.
  wide.sub(Big32x40::from_u64(u64(1) << 32)).add_small(5);
  EXPECT_EQ(wide.size, 2u);
  EXPECT_TRUE(wide == Big32x40::from_small(5));
  EXPECT_FALSE(wide < Big32x40::from_small(5));
}

TEST(Big32x40, DebugForm) {
  EXPECT_EQ(dbg(Big32x40::from_small(255)), "0xff");
  // The leading digit is printed unpadded; a later one takes eight hex characters after an
  // underscore.
  EXPECT_EQ(dbg(Big32x40::from_u64(u64(1) << 32)), "0x1_00000000");
  EXPECT_EQ(dbg(Big32x40::from_u64(0)), "0x0");
  EXPECT_EQ(dbg(Big32x40::from_u64(0x12'0000ABCD)), "0x12_0000abcd");
}

TEST(Big8x3, SameOperationsWithTinyCapacity) {
  Big8x3 a = Big8x3::from_u64(0xFFFFFF);
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(panic_message([&] { a.add_small(1); }), "index out of bounds: the len is 3 but the index is 3");
  Big8x3 b = Big8x3::from_small(3);
  b.mul_pow5(5).mul_small(7);  // 3 * 3125 * 7 = 65625
  EXPECT_EQ(b.base[0] | b.base[1] << 8 | b.base[2] << 16, 65625);
  EXPECT_EQ(dbg(Big8x3::from_u64(0x10203)), "0x1_02_03");
  EXPECT_EQ(panic_message([] { Big8x3::from_small(1).mul_pow2(24); }), "assertion failed: digits < 3");
  Big8x3 q, r;
  Big8x3::from_u64(1000).div_rem(Big8x3::from_small(7), q, r);
  EXPECT_EQ(q.base[0] | q.base[1] << 8, 142);
  EXPECT_EQ(r.base[0], 6);
}

TEST(Fp, MulNormalizeAndDebug) {
  Fp half{u64(1) << 63, 0};
  // 2^63 * 2^63 is 2^126; keeping the high 64 bits gives 2^62 and adds 64 to the exponent. The
  // result is not renormalized.
  EXPECT_EQ(half.mul(half), (Fp{u64(1) << 62, 64}));
  // The discarded low half rounds to nearest.
  EXPECT_EQ((Fp{~u64(0), 0}).mul(Fp{~u64(0), 0}).f, ~u64(0) - 1);
  EXPECT_EQ((Fp{3, 0}).mul(Fp{u64(1) << 63, 0}).f, 2u);  // 1.5 rounds up
  EXPECT_EQ((Fp{1, 10}).normalize(), (Fp{u64(1) << 63, 10 - 63}));
  EXPECT_EQ((Fp{u64(1) << 63, 7}).normalize(), (Fp{u64(1) << 63, 7}));
  EXPECT_EQ((Fp{5, 0}).normalize_to(-3), (Fp{40, -3}));
  EXPECT_EQ(panic_message([] { (void)Fp{5, 0}.normalize_to(1); }), "assertion failed: edelta >= 0");
  // Shifting 2^62 left by two pushes its only bit out, leaving 0, which no longer matches the
  // original mantissa.
  EXPECT_EQ(panic_message([] {
              (void)Fp{u64(1) << 62, 0}.normalize_to(-2);
            }),
            "assertion failed: `(left == right)`\n  left: `0`,\n right: `4611686018427387904`");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Fp{1, -2})), "Fp { f: 1, e: -2 }");
}
