// Fast digit generation in 64-bit arithmetic with cached powers of ten.
// The `_opt` forms may give up when their error bounds cannot decide the
// answer; `format_shortest` and `format_exact` then run the exact strategy
// (dragon.hpp) on the same input, so their result is always correct.
#pragma once

#include "core/src/num/diy_float.hpp"
#include "core/src/num/flt2dec/mod.hpp"

namespace kelm::core::num::flt2dec::strategy::grisu {

using diy_float::Fp;

/// f * 2^e is 10^k rounded to nearest, f normalised.
struct CachedPow10 {
  u64 f;
  i16 e;
  i16 k;
};
/// 81 entries, k from -308 to 332 in steps of 8.
extern const CachedPow10 CACHED_POW10[81];
inline constexpr i16 CACHED_POW10_FIRST_E = -1087;
inline constexpr i16 CACHED_POW10_LAST_E = 1039;

/// The window for the exponent of the scaled value.
inline constexpr i16 ALPHA = -60;
inline constexpr i16 GAMMA = -32;

struct CachedPower {
  i16 k;
  Fp fp;
};
/// The cached power whose product with a value of exponent e lands in
/// [alpha, gamma] (only gamma selects the entry); returns its k and Fp.
/// An index past the table panics with the bounds message.
CachedPower cached_power(i16 alpha, i16 gamma);

struct Pow10Below {
  u8 n;
  u32 pow;
};
/// (n, 10^n) with 10^n <= x < 10^(n+1); (0, 1) for x < 10.
constexpr Pow10Below max_pow10_no_more_than(u32 x) {
  constexpr u32 P[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // 1233 / 4096 approximates log10 2; the estimate is exact or one too high.
  u32 n = ((32 - u32(__builtin_clz(x | 1))) * 1233) >> 12;
  if (n > 9) n = 9;
  if (x < P[n]) --n;
  return {u8(n), P[n]};
}

/// Shortest digits, or nothing when the error bounds cannot decide.
/// Panics on a violated precondition (mant + plus must be below 2^61; the
/// buffer must hold MAX_SIG_DIGITS).
Option<Digits> format_shortest_opt(const decoder::Decoded& d, Slice<u8> buf);
/// Exact digits up to buf.len() and down to 10^limit, or nothing.  Panics
/// unless mant is in (0, 2^61) and the buffer is not empty.
Option<Digits> format_exact_opt(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

/// Shortest digits; falls back to the exact strategy when this one gives up.
Digits format_shortest(const decoder::Decoded& d, Slice<u8> buf);
/// Exact digits; falls back to the exact strategy when this one gives up.
Digits format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

}  // namespace kelm::core::num::flt2dec::strategy::grisu
