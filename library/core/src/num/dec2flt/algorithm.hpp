// The arithmetic of float parsing: the rounded power-of-ten table, scaling a
// ratio of big integers, and the two conversions of the parsing driver (a
// 128-bit product over truncated powers of ten, and an exact big-integer
// comparison that corrects it).
#pragma once

#include "core/src/num/bignum.hpp"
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
ProductResult product_round(const FloatFormat& fmt, u64 w, i32 q);

/// The big integer of the exact fallback: wide enough for 769 significant
/// digits against any float halfway point.
using BigDecimal = bignum::BigNum<u32, 100>;

/// The correctly rounded bits of digits * 10^q, given a finite positive
/// starting guess within a few units of the answer.  The digits are at most
/// 769 ASCII digits (the caller replaces the 769th onwards by a sticky digit).
u64 exact_round(const FloatFormat& fmt, const BigDecimal& digits, i32 q, u64 guess);

}  // namespace kelm::core::num::dec2flt::algorithm
