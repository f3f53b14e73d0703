#include "core/src/num/flt2dec/strategy/dragon.hpp"

#include "core/src/macros.hpp"
#include "core/src/num/flt2dec/estimator.hpp"

namespace kelm::core::num::flt2dec::strategy::dragon {

const u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
const u32 TWOPOW10[10] = {2, 20, 200, 2000, 20000, 200000, 2000000, 20000000, 200000000, 2000000000};

#include "core/src/num/flt2dec/strategy/dragon_table.inc"

Big32x40& mul_pow10(Big32x40& x, usize n) {
  KELM_ASSERT(n < 512);
  if ((n & 7) != 0) x.mul_small(POW10[n & 7]);
  if ((n & 8) != 0) x.mul_small(POW10[8]);
  if ((n & 16) != 0) x.mul_digits(POW10TO16);
  if ((n & 32) != 0) x.mul_digits(POW10TO32);
  if ((n & 64) != 0) x.mul_digits(POW10TO64);
  if ((n & 128) != 0) x.mul_digits(POW10TO128);
  if ((n & 256) != 0) x.mul_digits(POW10TO256);
  return x;
}

namespace {

// x /= 2 * 10^n, by 10^9 at a time.
Big32x40& div_2pow10(Big32x40& x, usize n) {
  while (n > 9) {
    x.div_rem_small(POW10[9]);
    n -= 9;
  }
  x.div_rem_small(TWOPOW10[n]);
  return x;
}

// The next digit of mant / scale (below 10), from the precomputed multiples.
u8 next_digit(Big32x40& mant, const Big32x40& scale, const Big32x40& scale2, const Big32x40& scale4,
              const Big32x40& scale8) {
  u8 d = 0;
  if (mant >= scale8) mant.sub(scale8), d += 8;
  if (mant >= scale4) mant.sub(scale4), d += 4;
  if (mant >= scale2) mant.sub(scale2), d += 2;
  if (mant >= scale) mant.sub(scale), d += 1;
  return d;
}

void check_decoded(const decoder::Decoded& d) {
  KELM_ASSERT(d.mant > 0);
  KELM_ASSERT(d.minus > 0);
  KELM_ASSERT(d.plus > 0);
  KELM_ASSERT(d.mant + d.plus >= d.mant, "assertion failed: d.mant.checked_add(d.plus).is_some()");
  KELM_ASSERT(d.mant >= d.minus, "assertion failed: d.mant.checked_sub(d.minus).is_some()");
}

}  // namespace

Digits format_shortest(const decoder::Decoded& d, Slice<u8> buf) {
  check_decoded(d);
  KELM_ASSERT(buf.len() >= MAX_SIG_DIGITS);

  // a < b under the rounding rule: inclusive boundaries count as inside.
  auto below = [&](const Big32x40& a, const Big32x40& b) { return d.inclusive ? a <= b : a < b; };

  i32 k = estimator::estimate_scaling_factor(d.mant + d.plus, d.exp);
  Big32x40 mant = Big32x40::from_u64(d.mant);
  Big32x40 minus = Big32x40::from_u64(d.minus);
  Big32x40 plus = Big32x40::from_u64(d.plus);
  Big32x40 scale = Big32x40::from_small(1);
  if (d.exp < 0) {
    scale.mul_pow2(usize(-i32(d.exp)));
  } else {
    mant.mul_pow2(usize(d.exp));
    minus.mul_pow2(usize(d.exp));
    plus.mul_pow2(usize(d.exp));
  }
  if (k >= 0) {
    mul_pow10(scale, usize(k));
  } else {
    mul_pow10(mant, usize(-k));
    mul_pow10(minus, usize(-k));
    mul_pow10(plus, usize(-k));
  }

  // The estimate may be one too small: then scale by one less power of ten.
  {
    Big32x40 high = mant;
    high.add(plus);
    if (below(scale, high)) {
      ++k;
    } else {
      mant.mul_small(10);
      minus.mul_small(10);
      plus.mul_small(10);
    }
  }

  Big32x40 scale2 = scale;
  scale2.mul_pow2(1);
  Big32x40 scale4 = scale;
  scale4.mul_pow2(2);
  Big32x40 scale8 = scale;
  scale8.mul_pow2(3);

  u8* out = buf.as_ptr();
  usize i = 0;
  bool down, up;
  for (;;) {
    out[i++] = u8('0' + next_digit(mant, scale, scale2, scale4, scale8));
    down = below(mant, minus);
    Big32x40 high = mant;
    high.add(plus);
    up = below(scale, high);
    if (down || up) break;
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }

  // Rounding up is only allowed when the upper candidate is inside the
  // interval; when both are, the closer wins and an exact tie rounds up.
  if (up) {
    bool take = !down;
    if (!take) {
      Big32x40 twice = mant;
      twice.mul_pow2(1);
      take = twice >= scale;
    }
    if (take) {
      Option<u8> c = round_up(Slice<u8>(out, i));
      if (c.is_some()) {
        buf[i] = *c;
        ++i;
        ++k;
      }
    }
  }
  return Digits{Slice<const u8>(out, i), i16(k)};
}

Digits format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit) {
  check_decoded(d);

  i32 k = estimator::estimate_scaling_factor(d.mant, d.exp);
  Big32x40 mant = Big32x40::from_u64(d.mant);
  Big32x40 scale = Big32x40::from_small(1);
  if (d.exp < 0)
    scale.mul_pow2(usize(-i32(d.exp)));
  else
    mant.mul_pow2(usize(d.exp));
  if (k >= 0)
    mul_pow10(scale, usize(k));
  else
    mul_pow10(mant, usize(-k));

  // Fix the estimate, counting the half unit of the last possible digit:
  // a value that rounds up to the next power of ten gets the higher exponent.
  {
    Big32x40 half_unit = scale;
    div_2pow10(half_unit, buf.len());
    Big32x40 rounded = mant;
    rounded.add(half_unit);
    if (rounded >= scale)
      ++k;
    else
      mant.mul_small(10);
  }

  usize len;
  if (k < limit)
    len = 0;
  else if (usize(k - i32(limit)) < buf.len())
    len = usize(k - i32(limit));
  else
    len = buf.len();

  u8* out = buf.as_ptr();
  if (len > 0) {
    Big32x40 scale2 = scale;
    scale2.mul_pow2(1);
    Big32x40 scale4 = scale;
    scale4.mul_pow2(2);
    Big32x40 scale8 = scale;
    scale8.mul_pow2(3);
    for (usize i = 0; i < len; ++i) {
      if (mant.is_zero()) {
        // The rest is exactly zero: no rounding needed.
        for (usize j = i; j < len; ++j) out[j] = '0';
        return Digits{Slice<const u8>(out, len), i16(k)};
      }
      out[i] = u8('0' + next_digit(mant, scale, scale2, scale4, scale8));
      mant.mul_small(10);
    }
  }

  // mant / scale is now ten times the remainder in units of the last digit.
  Big32x40 half = scale;
  half.mul_small(5);
  int order = compare(mant, half);
  if (order > 0 || (order == 0 && (len == 0 || (out[len - 1] & 1) == 1))) {
    Option<u8> c = round_up(Slice<u8>(out, len));
    if (c.is_some()) {
      ++k;
      if (k > limit && len < buf.len()) out[len++] = *c;
    }
  }
  return Digits{Slice<const u8>(out, len), i16(k)};
}

}  // namespace kelm::core::num::flt2dec::strategy::dragon
