// The binary32 and binary64 encodings as integers, and the rounding step
// shared by the software arithmetic.
//
// NaN results follow the x86 SSE unit, so that software and hardware results
// agree bit for bit: an operation with a NaN operand returns the first NaN
// operand quieted, and an invalid operation returns the default NaN (sign
// set, quiet bit set, zero payload).
#pragma once

#include <bit>

#include "compiler_support/src/count.hpp"
#include "core/src/primitive.hpp"

namespace kelm::compiler_support::soft_float {

template <class F>
struct Format;

template <>
struct Format<f32> {
  using Rep = u32;
  using Wide = u64;  // holds the product of two significands
  static constexpr u32 SIG_BITS = 23;
  static constexpr u32 EXP_BITS = 8;
};
template <>
struct Format<f64> {
  using Rep = u64;
  using Wide = u128;
  static constexpr u32 SIG_BITS = 52;
  static constexpr u32 EXP_BITS = 11;
};

template <class F>
struct Bits : Format<F> {
  using typename Format<F>::Rep;
  using Format<F>::SIG_BITS;
  using Format<F>::EXP_BITS;
  static constexpr u32 BITS = sizeof(Rep) * 8;
  static constexpr Rep SIGN = Rep(1) << (BITS - 1);
  static constexpr Rep ABS = SIGN - 1;
  static constexpr Rep IMPLICIT = Rep(1) << SIG_BITS;
  static constexpr Rep SIG_MASK = IMPLICIT - 1;
  static constexpr Rep INF = ABS ^ SIG_MASK;  // all exponent bits
  static constexpr Rep QUIET = IMPLICIT >> 1;
  static constexpr Rep DEFAULT_NAN = SIGN | INF | QUIET;
  static constexpr i32 MAX_EXP = (1 << EXP_BITS) - 1;  // biased exponent of infinities
  static constexpr i32 BIAS = MAX_EXP >> 1;

  static Rep to_rep(F x) { return ::std::bit_cast<Rep>(x); }
  static F from_rep(Rep r) { return ::std::bit_cast<F>(r); }
  static bool is_nan(Rep r) { return (r & ABS) > INF; }

  /// The quieted NaN among the operands, the first one first.
  static Rep propagate_nan(Rep a, Rep b) { return (is_nan(a) ? a : b) | QUIET; }

  /// Splits a finite, non-zero magnitude into a significand with its leading
  /// one at bit SIG_BITS and a biased exponent; subnormals get exponents
  /// below 1.
  static void unpack(Rep abs, i32& exp, Rep& sig) {
    exp = i32(abs >> SIG_BITS);
    sig = abs & SIG_MASK;
    if (exp == 0) {
      const u32 shift = count::leading_zeros_nonzero(sig) - (BITS - 1 - SIG_BITS);
      sig <<= shift;
      exp = 1 - i32(shift);
    } else {
      sig |= IMPLICIT;
    }
  }

  /// Rounds to nearest, ties to even, and encodes.  `sig` carries the
  /// significand with its leading one at bit SIG_BITS + 3 (or is below that
  /// for an exponent that then denormalises), and three more bits below the
  /// unit: guard, round, and a sticky bit that is the OR of everything
  /// shifted out.  `exp` is the biased exponent of the leading one.
  static Rep round_pack(Rep sign, i32 exp, Rep sig) {
    if (exp >= MAX_EXP) return sign | INF;
    if (exp <= 0) {
      const u32 shift = u32(1 - exp);
      sig = shift < BITS ? (sig >> shift) | Rep((sig << (BITS - shift)) != 0) : Rep(sig != 0);
      exp = 0;
    }
    const u32 round = u32(sig & 7);
    sig >>= 3;
    // A normal significand still has its leading one, which adds the one
    // missing from the exponent field; a carry out of rounding moves into
    // the exponent, up to infinity.
    Rep result = exp > 0 ? (Rep(exp - 1) << SIG_BITS) + sig : sig;
    if (round > 4 || (round == 4 && (result & 1) != 0)) result += 1;
    return sign | result;
  }
};

}  // namespace kelm::compiler_support::soft_float
