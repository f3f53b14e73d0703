// Wrapped multiplication and multiplication with overflow detection.
#pragma once

#include "compiler_support/src/div.hpp"
#include "core/src/primitive.hpp"

namespace kelm::compiler_support::mul {

/// The product modulo 2^64 / 2^128.
i64 muldi3(i64 a, i64 b);
i128 multi3(i128 a, i128 b);

/// The wrapped product; `*overflow` is set to 0, then to 1 when the true
/// product does not fit the type.
i32 mulosi4(i32 a, i32 b, i32* overflow);
i64 mulodi4(i64 a, i64 b, i32* overflow);
i128 muloti4(i128 a, i128 b, i32* overflow);

// The low 128 bits of the product, from 64-bit partial products (the
// high-by-high product lies entirely above bit 127).
inline u128 wrapping_mul(u128 a, u128 b) {
  const u64 a_lo = u64(a), a_hi = u64(a >> 64);
  const u64 b_lo = u64(b), b_hi = u64(b >> 64);
  const u128 low = u128(a_lo) * b_lo;
  const u64 high = u64(low >> 64) + a_lo * b_hi + a_hi * b_lo;
  return (u128(high) << 64) | u64(low);
}

inline u32 wrapping_mul(u32 a, u32 b) { return a * b; }
inline u64 wrapping_mul(u64 a, u64 b) { return a * b; }

// The wrapped product, with `overflow` telling whether the true product lies
// outside the type.  The bound is found by one division: |a| * |b| fits
// exactly when |a| <= MAX / |b| (same signs) or |a| <= MIN / -|b| (different
// signs).
template <class S>
inline S mulo(S a, S b, bool& overflow) {
  using U = typename div::detail::SignedWord<S>::Unsigned;
  constexpr u32 BITS = sizeof(S) * 8;
  constexpr S MIN = S(U(1) << (BITS - 1));
  constexpr S MAX = S(~U(MIN));
  const S product = S(wrapping_mul(U(a), U(b)));
  overflow = false;
  if (a == MIN) {
    overflow = b != 0 && b != 1;
    return product;
  }
  if (b == MIN) {
    overflow = a != 0 && a != 1;
    return product;
  }
  const S sign_a = a >> (BITS - 1), sign_b = b >> (BITS - 1);
  const S abs_a = S((U(a) ^ U(sign_a)) - U(sign_a));
  const S abs_b = S((U(b) ^ U(sign_b)) - U(sign_b));
  if (abs_a < 2 || abs_b < 2) return product;
  if (sign_a == sign_b)
    overflow = abs_a > div::sdivmod<S>(MAX, abs_b, nullptr);
  else
    overflow = abs_a > div::sdivmod<S>(MIN, S(U(0) - U(abs_b)), nullptr);
  return product;
}

}  // namespace kelm::compiler_support::mul
