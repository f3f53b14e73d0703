// Big-integer helpers of float parsing.
#pragma once

#include "core/src/num/bignum.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::num::dec2flt::num {

using bignum::Big32x40;

/// The integer spelled by the integral digits followed by the fractional
/// digits.  Panics with the bounds message past 1280 bits.
Big32x40 digits_to_big(Slice<const u8> integral, Slice<const u8> fractional);

/// x as a 64-bit value; panics "assertion failed: x.bit_length() < 64" if it
/// does not fit.
u64 to_u64(const Big32x40& x);

/// Bits start..end-1 of x, bit end-1 the most significant; panics
/// "assertion failed: end - start <= 64" for more than 64 bits.
u64 get_bits(const Big32x40& x, usize start, usize end);

enum class Ordering : i8 { Less = -1, Equal = 0, Greater = 1 };

/// The bits of x below `ones_place` compared with half a unit at `ones_place`.
Ordering compare_with_half_ulp(const Big32x40& x, usize ones_place);

}  // namespace kelm::core::num::dec2flt::num
