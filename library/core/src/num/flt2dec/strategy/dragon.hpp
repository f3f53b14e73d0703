// Exact digit generation with big integers: slow, but it always succeeds,
// so it is the fallback of the fast strategy (grisu.hpp).
#pragma once

#include "core/src/num/bignum.hpp"
#include "core/src/num/flt2dec/mod.hpp"

namespace kelm::core::num::flt2dec::strategy::dragon {

using bignum::Big32x40;

/// 10^0 ... 10^9 and twice those, as digits.
extern const u32 POW10[10];
extern const u32 TWOPOW10[10];
/// 10^16, 10^32, 10^64, 10^128 and 10^256 as little-endian 32-bit digits.
extern const u32 POW10TO16[2];
extern const u32 POW10TO32[4];
extern const u32 POW10TO64[7];
extern const u32 POW10TO128[14];
extern const u32 POW10TO256[27];

/// x *= 10^n for n < 512, by the binary digits of n.
Big32x40& mul_pow10(Big32x40& x, usize n);

/// Shortest digits (at least MAX_SIG_DIGITS of buffer); a value exactly
/// between two shortest candidates rounds up.  Panics on a violated
/// precondition of `Decoded` or a short buffer.
Digits format_shortest(const decoder::Decoded& d, Slice<u8> buf);

/// The value correctly rounded to at most buf.len() significant digits and
/// no digit below 10^limit (ties to even; a tie with no digit produced rounds
/// up).  The digits may be empty.  Panics on a violated precondition.
Digits format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

}  // namespace kelm::core::num::flt2dec::strategy::dragon
