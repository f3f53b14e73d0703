// Leading and trailing zero counts of machine words, including the 128-bit
// word (counted on its halves, so no routine of this family is needed).
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::compiler_support::count {

/// The number of leading zero bits of `a`; 32 for 0.
i32 clzsi2(u32 a);

/// Leading zero bits; the argument must not be 0.
constexpr u32 leading_zeros_nonzero(u16 x) { return u32(__builtin_clz(x)) - 16; }
constexpr u32 leading_zeros_nonzero(u32 x) { return u32(__builtin_clz(x)); }
constexpr u32 leading_zeros_nonzero(u64 x) { return u32(__builtin_clzll(x)); }
constexpr u32 leading_zeros_nonzero(u128 x) {
  const u64 hi = u64(x >> 64);
  return hi != 0 ? u32(__builtin_clzll(hi)) : 64 + u32(__builtin_clzll(u64(x)));
}

/// Trailing zero bits; the argument must not be 0.
constexpr u32 trailing_zeros_nonzero(u16 x) { return u32(__builtin_ctz(x)); }
constexpr u32 trailing_zeros_nonzero(u32 x) { return u32(__builtin_ctz(x)); }
constexpr u32 trailing_zeros_nonzero(u64 x) { return u32(__builtin_ctzll(x)); }

}  // namespace kelm::compiler_support::count
