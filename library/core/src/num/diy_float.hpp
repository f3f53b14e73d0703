// `Fp`: a float with a 64-bit mantissa and a 16-bit binary exponent, the
// working number of the fast float-to-decimal and decimal-to-float paths.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::num::diy_float {

/// The value f * 2^e; not necessarily normalised.
struct Fp {
  u64 f;
  i16 e;

  /// The high half of the 128-bit product, rounded to nearest; the exponent
  /// is e + other.e + 64 (16-bit arithmetic).
  constexpr Fp mul(const Fp& other) const {
    constexpr u64 MASK = 0xFFFF'FFFF;
    u64 a = f >> 32, b = f & MASK, c = other.f >> 32, d = other.f & MASK;
    u64 ac = a * c, bc = b * c, ad = a * d, bd = b * d;
    // The 2^31 rounds the discarded low half to nearest.
    u64 tmp = (bd >> 32) + (ad & MASK) + (bc & MASK) + (u64(1) << 31);
    return Fp{ac + (ad >> 32) + (bc >> 32) + (tmp >> 32), i16(e + other.e + 64)};
  }

  /// Shifts f left until its top bit is set (a no-op for zero), lowering e.
  constexpr Fp normalize() const {
    u64 ff = f;
    i16 ee = e;
    if ((ff >> 32) == 0) ff <<= 32, ee = i16(ee - 32);
    if ((ff >> 48) == 0) ff <<= 16, ee = i16(ee - 16);
    if ((ff >> 56) == 0) ff <<= 8, ee = i16(ee - 8);
    if ((ff >> 60) == 0) ff <<= 4, ee = i16(ee - 4);
    if ((ff >> 62) == 0) ff <<= 2, ee = i16(ee - 2);
    if ((ff >> 63) == 0) ff <<= 1, ee = i16(ee - 1);
    return Fp{ff, ee};
  }

  /// The same value with exponent `e`.  Panics "assertion failed: edelta >=
  /// 0" when `e` exceeds the current exponent, and with the equality
  /// assertion when set bits would be shifted out.
  Fp normalize_to(i16 e) const;

  constexpr bool operator==(const Fp&) const = default;
};

}  // namespace kelm::core::num::diy_float

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::core::num::diy_float::Fp> {
  static Result fmt(const ::kelm::core::num::diy_float::Fp& v, Formatter& f);
};
}  // namespace kelm::core::fmt
