// The arithmetic of float parsing: the rounded power-of-ten table, scaling a
// ratio of big integers, and the two conversions of the parsing driver (a
// 128-bit product over truncated powers of ten, and an exact big-integer
// comparison that corrects it).
#pragma once

#include "core/src/num/bignum.hpp"
#include "core/src/num/dec2flt/table.hpp"
#include "core/src/num/diy_float.hpp"

namespace kelm::core::num::dec2flt::algorithm {

using diy_float::Fp;

/// 10^e rounded to a 64-bit mantissa.  Panics "assertion failed: e >=
/// table::MIN_E" below -305, with the bounds message above 305.
Fp power_of_ten(i16 e);

/// Rescales so that the new x / y is x / y * 10^e / 2^k, with the common
/// power of two removed.
void make_ratio(bignum::Big32x40& x, bignum::Big32x40& y, i32 e, i16 k);

/// The format parameters the driver's conversions need.
struct FloatFormat {
  u32 explicit_bits;  // 52 or 23
  i32 bias;           // 1023 or 127: biased exponent of 1.0
  u32 max_biased;     // 2047 or 255: the biased exponent of infinity
};
inline constexpr FloatFormat F64_FORMAT{52, 1023, 2047};
inline constexpr FloatFormat F32_FORMAT{23, 127, 255};

/// The bits of w * 10^q rounded to nearest (w > 0, q within the 128-bit
/// table), and whether the product was too close to a rounding boundary to
/// decide; then `bits` is one of the two neighbouring candidates.
struct ProductResult {
  u64 bits;
  bool ambiguous;
};
[[gnu::always_inline]] inline ProductResult product_round(const FloatFormat& fmt, u64 w, i32 q);
/// The same from the whole 128-bit product, for every case.
inline ProductResult product_round_full(const FloatFormat& fmt, u64 w, i32 q);

/// The big integer of the exact fallback: wide enough for 769 significant
/// digits against any float halfway point.
using BigDecimal = bignum::BigNum<u32, 100>;

/// The correctly rounded bits of digits * 10^q, given a finite positive
/// starting guess within a few units of the answer.  The digits are at most
/// 769 ASCII digits (the caller replaces the 769th onwards by a sticky digit).
u64 exact_round(const FloatFormat& fmt, const BigDecimal& digits, i32 q, u64 guess);

// The product path.  T, the 128-bit truncation of 10^q, and the exact
// floor of w' * T / 2^64 (w' = w normalised) give P with the true scaled
// value in [P, P + 2).  Rounding P at the float's last place is therefore
// right unless the bits below that place are within 2 of one half: those
// two patterns are reported as ambiguous and left to the exact comparison.
// Exact halfway cases land there too, so ties never depend on this path.
//
// Most of the time the high product alone decides.  F = w' * T_hi (T's
// high half) is at most P, and P < F + 2^64 (the low half adds less than
// w' < 2^64), so the true value lies in [F, F + 2^64 + 2): less than two
// units of F's high word above F.  If the high word's fraction below the
// last mantissa place is at least one unit above one half, the value rounds
// up; if it is at least two units below, it rounds down; neither is a near
// case.  The unit just below one half and the unit at one half take the
// whole product, as do subnormal and overflowing exponents.  A carry into
// the top bit (a high word of 2^63 - 1, whose fraction is all ones) moves
// the last mantissa place by one but gives the same bits: either way the
// value rounds up into the next binade.
[[gnu::always_inline]] inline ProductResult product_round(const FloatFormat& fmt, u64 w, i32 q) {
  u32 lz = u32(__builtin_clzll(w));
  u64 wn = w << lz;
  usize idx = usize(q - table::POW10_128_MIN_Q);
  u64 hi = u64((u128(wn) * table::POW10_128[2 * idx]) >> 64);
  u32 upper = u32(hi >> 63);
  i32 biased = 63 + i32(upper) + table::pow10_floor_log2(q) - i32(lz) + fmt.bias;
  u32 s = 62 + upper - fmt.explicit_bits;  // the last mantissa place in the high word
  u64 frac_hi = hi & ((u64(1) << s) - 1);
  u64 half_hi = u64(1) << (s - 1);
  if (biased > 0 && biased < i32(fmt.max_biased) && frac_hi - (half_hi - 1) > 1) [[likely]] {
    u64 mant = (hi >> s) + u64(frac_hi > half_hi);
    // mant is in [2^explicit, 2^(explicit+1)]: added without its hidden
    // bit to the exponent field, a mantissa rounded up to 2^(explicit+1)
    // carries into the exponent, and past the largest finite value into
    // infinity.
    return {(u64(biased) << fmt.explicit_bits) + (mant - (u64(1) << fmt.explicit_bits)), false};
  }
  return product_round_full(fmt, w, q);
}

inline ProductResult product_round_full(const FloatFormat& fmt, u64 w, i32 q) {
  u32 lz = u32(__builtin_clzll(w));
  u64 wn = w << lz;
  usize idx = usize(q - table::POW10_128_MIN_Q);
  u64 t_hi = table::POW10_128[2 * idx];
  u64 t_lo = table::POW10_128[2 * idx + 1];
  u128 first = u128(wn) * t_hi;
  u128 second = u128(wn) * t_lo;
  u128 p = first + (second >> 64);
  u32 upper = u32(p >> 127);
  // The value lies in [2^E, 2^(E+1)) with E = 63 + upper + floor(log2 10^q) - lz.
  i32 biased = 63 + i32(upper) + table::pow10_floor_log2(q) - i32(lz) + fmt.bias;
  // Bit index of the last mantissa place in P.
  i32 b = 126 + i32(upper) - i32(fmt.explicit_bits);
  if (biased <= 0) b += 1 - biased;  // subnormal: fewer mantissa bits
  u64 hidden = u64(1) << fmt.explicit_bits;
  u128 frac, half, m;
  if (b > 64 && b < 128) [[likely]] {
    // Every normal result of either format (b is 74 or 75 for f64, 103 or
    // 104 for f32) and most subnormal ones: the last mantissa place lies in
    // the high word, so the fraction below it is the high word's low bits
    // over the whole low word, and half of that place has a zero low word.
    // The same tests as the general case below, on 64-bit words.
    u64 hi = u64(p >> 64), lo = u64(p);
    u32 s = u32(b - 64);
    u64 frac_hi = hi & ((u64(1) << s) - 1);
    u64 half_hi = u64(1) << (s - 1);
    bool near = (frac_hi == half_hi && lo == 0) || (frac_hi == half_hi - 1 && lo == ~u64(0));
    // Above one half: frac_hi > half_hi, or equal with a non-zero low word.
    // As one comparison of (frac_hi, lo != 0) against (half_hi, 0) (both
    // fit 64 bits since frac_hi < 2^s), because written as two tests it
    // becomes a branch on a coin flip of the input.
    bool above = ((frac_hi << 1) | u64(lo != 0)) > (half_hi << 1);
    u64 mant = (hi >> s) + u64(above);
    if (biased <= 0) return {mant, near};  // 2^explicit reads as the smallest normal
    if (biased >= i32(fmt.max_biased)) [[unlikely]]
      return {u64(fmt.max_biased) << fmt.explicit_bits, near};
    // mant is in [2^explicit, 2^(explicit+1)]: added without its hidden bit
    // to the exponent field, a mantissa rounded up to 2^(explicit+1) carries
    // into the exponent, and past the largest finite value into infinity.
    return {(u64(biased) << fmt.explicit_bits) + (mant - hidden), near};
  }
  if (b > 128) {
    // Below a quarter of the smallest subnormal, except for P right at the top.
    bool edge = b == 129 && p >= ~u128(0) - 1;
    return {0, edge};
  }
  if (b == 128) {
    frac = p;
    half = u128(1) << 127;
    m = 0;
  } else {
    frac = p & ((u128(1) << b) - 1);
    half = u128(1) << (b - 1);
    m = p >> b;
  }
  bool ambiguous = frac == half || frac == half - 1;
  if (frac > half) ++m;
  u64 mant = u64(m);
  if (biased <= 0) return {mant, ambiguous};  // 2^explicit reads as the smallest normal
  if (mant == 2 * hidden) {
    mant = hidden;
    ++biased;
  }
  if (biased >= i32(fmt.max_biased)) return {u64(fmt.max_biased) << fmt.explicit_bits, ambiguous};
  return {(u64(biased) << fmt.explicit_bits) | (mant & (hidden - 1)), ambiguous};
}

}  // namespace kelm::core::num::dec2flt::algorithm
