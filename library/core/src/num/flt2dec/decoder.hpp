// Decoding a float into the form digit generation works on: an integer
// mantissa with the distances to the two rounding boundaries, all scaled by
// one power of two.
#pragma once

#include <cstring>

#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::num::flt2dec::decoder {

/// A finite, non-zero value v = mant * 2^exp; every real in
/// ((mant - minus) * 2^exp, (mant + plus) * 2^exp) rounds to it, and so do
/// the two ends when `inclusive` (an even integer mantissa).
struct Decoded {
  u64 mant;
  u64 minus;
  u64 plus;
  i16 exp;
  bool inclusive;
  constexpr bool operator==(const Decoded&) const = default;
};

/// The class of a float, with the decoded form of a finite non-zero one.
struct FullDecoded {
  enum class Kind : u8 { Nan, Infinite, Zero, Finite };
  Kind kind;
  Decoded finite;  // meaningful for Finite only

  static constexpr FullDecoded nan() { return {Kind::Nan, {}}; }
  static constexpr FullDecoded infinite() { return {Kind::Infinite, {}}; }
  static constexpr FullDecoded zero() { return {Kind::Zero, {}}; }
  static constexpr FullDecoded of(const Decoded& d) { return {Kind::Finite, d}; }
  constexpr bool operator==(const FullDecoded& o) const {
    return kind == o.kind && (kind != Kind::Finite || finite == o.finite);
  }
};

/// The sign flag (true for negative, zero and NaN included) and the class.
struct DecodeResult {
  bool negative;
  FullDecoded decoded;
};

namespace detail {
template <class Bits, u32 FRAC_BITS, i32 BIAS>
constexpr DecodeResult decode_bits(Bits bits) {
  constexpr Bits FRAC_MASK = (Bits(1) << FRAC_BITS) - 1;
  constexpr u32 EXP_MASK = (u32(1) << (sizeof(Bits) * 8 - 1 - FRAC_BITS)) - 1;
  bool negative = (bits >> (sizeof(Bits) * 8 - 1)) != 0;
  u32 biased = u32(bits >> FRAC_BITS) & EXP_MASK;
  u64 fraction = u64(bits & FRAC_MASK);
  if (biased == EXP_MASK) return {negative, fraction == 0 ? FullDecoded::infinite() : FullDecoded::nan()};
  if (biased == 0) {
    if (fraction == 0) return {negative, FullDecoded::zero()};
    // Subnormals: evenly spaced, the boundaries half a unit away.
    return {negative, FullDecoded::of({fraction << 1, 1, 1, i16(-BIAS), (fraction & 1) == 0})};
  }
  u64 mant = fraction | (u64(1) << FRAC_BITS);
  i16 exp = i16(i32(biased) - BIAS);
  if (fraction == 0) {
    // A power of two: the lower neighbour is half as far away as the upper
    // one.  The smallest normal value takes this form too; its interval is
    // then narrower than it could be, which only costs shortness in theory
    // (its shortest digits come out the same).
    return {negative, FullDecoded::of({mant << 2, 1, 2, i16(exp - 2), true})};
  }
  return {negative, FullDecoded::of({mant << 1, 1, 1, i16(exp - 1), (mant & 1) == 0})};
}
}  // namespace detail

/// Decodes an f64 (52 fraction bits, integer-mantissa bias 1075).
constexpr DecodeResult decode(f64 v) { return detail::decode_bits<u64, 52, 1075>(__builtin_bit_cast(u64, v)); }
/// Decodes an f32 (23 fraction bits, integer-mantissa bias 150).
constexpr DecodeResult decode(f32 v) { return detail::decode_bits<u32, 23, 150>(__builtin_bit_cast(u32, v)); }

}  // namespace kelm::core::num::flt2dec::decoder

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::core::num::flt2dec::decoder::Decoded> {
  static Result fmt(const ::kelm::core::num::flt2dec::decoder::Decoded& d, Formatter& f);
};
template <>
struct Debug<::kelm::core::num::flt2dec::decoder::FullDecoded> {
  static Result fmt(const ::kelm::core::num::flt2dec::decoder::FullDecoded& d, Formatter& f);
};
}  // namespace kelm::core::fmt
