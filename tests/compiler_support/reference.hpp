// A plain reference for products that may not fit: the full 256-bit product
// of two 128-bit magnitudes from 64-bit partial products.  It uses only
// multiplication of 64-bit halves and 128-bit addition, which the compiler
// emits inline, never the routines under test.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::test {

struct Product256 {
  u128 hi;
  u128 lo;
};

inline Product256 full_product(u128 a, u128 b) {
  const u64 a0 = u64(a), a1 = u64(a >> 64), b0 = u64(b), b1 = u64(b >> 64);
  const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
  // Middle column: the high half of p00 plus the low halves of the cross
  // products, with its carries.
  const u128 middle = (p00 >> 64) + u64(p01) + u64(p10);
  const u128 lo = (middle << 64) | u64(p00);
  const u128 hi = p11 + (p01 >> 64) + (p10 >> 64) + (middle >> 64);
  return {hi, lo};
}

inline u128 magnitude(i128 x) { return x < 0 ? u128(0) - u128(x) : u128(x); }

/// Whether a * b fits a signed 128-bit integer.
inline bool signed_product_fits(i128 a, i128 b) {
  const Product256 p = full_product(magnitude(a), magnitude(b));
  if (p.hi != 0) return false;
  if (p.lo == 0) return true;
  const bool negative = (a < 0) != (b < 0);
  return negative ? p.lo <= (u128(1) << 127) : p.lo < (u128(1) << 127);
}

}  // namespace kelm::test
