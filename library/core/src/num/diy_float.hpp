// `Fp`: a float with a 64-bit mantissa and a 16-bit binary exponent, the
// working number of the fast float-to-decimal and decimal-to-float paths.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/panic/location.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::num::diy_float {

/// The value f * 2^e; not necessarily normalised.
struct Fp {
  u64 f;
  i16 e;

  /// The high half of the 128-bit product, rounded to nearest; the exponent
  /// is e + other.e + 64 (16-bit arithmetic).
  constexpr Fp mul(const Fp& other) const {
    // Splitting both mantissas into 32-bit halves a:b and c:d, this is
    // ac + (ad >> 32) + (bc >> 32) + ((bd >> 32) + low(ad) + low(bc) + 2^31) >> 32,
    // which is exactly the 128-bit product plus 2^63, shifted right by 64.
    u64 high = u64((u128(f) * other.f + (u128(1) << 63)) >> 64);
    return Fp{high, i16(e + other.e + 64)};
  }

  /// Shifts f left until its top bit is set (a no-op for zero), lowering e.
  constexpr Fp normalize() const {
    if (f == 0) return *this;
    // The same as shifting by 32, 16, 8, 4, 2 and 1 while the top bits are zero.
    int lz = __builtin_clzll(f);
    return Fp{f << lz, i16(e - lz)};
  }

  /// The same value with exponent `to`.  Panics "assertion failed: edelta >=
  /// 0" when `to` exceeds the current exponent, and with the equality
  /// assertion when set bits would be shifted out.
  Fp normalize_to(i16 to, Location loc = Location::caller()) const {
    i16 edelta = i16(e - to);
    if (edelta < 0) [[unlikely]]
      fail_negative_shift(loc);
    // A shift of 64 or more loses every bit of a non-zero mantissa; it is
    // computed without the undefined full-width shift.
    u64 shifted = edelta >= 64 ? 0 : f << edelta;
    u64 back = edelta >= 64 ? 0 : shifted >> edelta;
    if (back != f) [[unlikely]]
      fail_lost_bits(back, f, loc);
    return Fp{shifted, to};
  }

  constexpr bool operator==(const Fp&) const = default;

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void fail_negative_shift(Location loc);
  [[noreturn, gnu::cold, gnu::noinline]] static void fail_lost_bits(u64 left, u64 right, Location loc);
};

}  // namespace kelm::core::num::diy_float

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::core::num::diy_float::Fp> {
  static Result fmt(const ::kelm::core::num::diy_float::Fp& v, Formatter& f);
};
}  // namespace kelm::core::fmt
