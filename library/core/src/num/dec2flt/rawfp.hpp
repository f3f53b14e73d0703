// Bit-level views of f32 and f64 for float parsing.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/num/bignum.hpp"
#include "core/src/num/diy_float.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::num::dec2flt::rawfp {

using diy_float::Fp;

/// sig * 2^k.
struct Unpacked {
  u64 sig;
  i16 k;
  static constexpr Unpacked new_(u64 sig, i16 k) { return Unpacked{sig, k}; }
  constexpr bool operator==(const Unpacked&) const = default;
};

struct IntegerDecoded {
  u64 mantissa;
  i16 exponent;
  i8 sign;  // 1 or -1
  constexpr bool operator==(const IntegerDecoded&) const = default;
};

template <class F>
struct RawFloat;

namespace detail {
template <class F, class Bits, u32 SIG_BITS, i32 BIAS>
struct RawFloatImpl {
  using RawBits = Bits;
  /// Explicit fraction bits; the significand has one more.
  static constexpr u32 EXPLICIT_SIG_BITS = SIG_BITS;
  static constexpr u32 EXP_BITS = sizeof(Bits) * 8 - 1 - SIG_BITS;
  static constexpr u32 MAX_BIASED_EXP = (u32(1) << EXP_BITS) - 1;
  /// The exponent bias of the integer significand (150 for f32, 1075 for f64).
  static constexpr i32 INTEGER_BIAS = BIAS;

  static constexpr Bits to_bits(F v) { return __builtin_bit_cast(Bits, v); }
  static constexpr F from_bits(Bits b) { return __builtin_bit_cast(F, b); }

  /// (significand, exponent, sign) with v = sign * significand * 2^exponent.
  static constexpr IntegerDecoded integer_decode(F v) {
    Bits bits = to_bits(v);
    i8 sign = (bits >> (sizeof(Bits) * 8 - 1)) == 0 ? 1 : -1;
    u32 biased = u32(bits >> SIG_BITS) & MAX_BIASED_EXP;
    u64 fraction = u64(bits & ((Bits(1) << SIG_BITS) - 1));
    u64 mantissa = biased == 0 ? fraction << 1 : fraction | (u64(1) << SIG_BITS);
    return IntegerDecoded{mantissa, i16(i32(biased) - BIAS), sign};
  }
  static constexpr Unpacked unpack(F v) {
    IntegerDecoded d = integer_decode(v);
    return Unpacked{d.mantissa, d.exponent};
  }
};
}  // namespace detail

/// The exact powers of ten of each type.
extern const f32 F32_POW10[11];
extern const f64 F64_POW10[23];

template <>
struct RawFloat<f32> : detail::RawFloatImpl<f32, u32, 23, 150> {
  /// The largest e with an exact 10^e.
  static constexpr usize MAX_FAST_POW10 = 10;
  /// x rounded to nearest, ties to even.
  static f32 from_int(u64 x);
  /// 10^e exactly; e past the table panics with the bounds message.
  static f32 short_fast_pow10(usize e, Location loc = Location::caller()) {
    if (e >= 11) [[unlikely]]
      panicking::panic_bounds_check(e, 11, loc);
    return F32_POW10[e];
  }
};
template <>
struct RawFloat<f64> : detail::RawFloatImpl<f64, u64, 52, 1075> {
  static constexpr usize MAX_FAST_POW10 = 22;
  static f64 from_int(u64 x);
  static f64 short_fast_pow10(usize e, Location loc = Location::caller()) {
    if (e >= 23) [[unlikely]]
      panicking::panic_bounds_check(e, 23, loc);
    return F64_POW10[e];
  }
};

/// x rounded (to nearest, ties to even) to a 64-bit mantissa; panics
/// "big_to_fp: unexpectedly, input is zero" for zero.
Fp big_to_fp(const bignum::Big32x40& x);

}  // namespace kelm::core::num::dec2flt::rawfp
