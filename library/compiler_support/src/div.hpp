// Integer division of 32-, 64- and 128-bit words, unsigned and signed.
//
// All widths share one scheme: a few cheap special cases decided on the two
// halves of the word, then the general case.  For 32- and 64-bit words that
// is a restoring shift-and-subtract loop producing one quotient bit per
// round.  For 128-bit words it is a long division in 64-bit digits on the
// processor's 128-by-64-bit divide, because the bit loop costs up to 127
// rounds where two divides suffice.  The divisor must not be zero (compiled
// code checks before calling); a zero divisor traps.
#pragma once

#include "compiler_support/src/count.hpp"
#include "core/src/primitive.hpp"

namespace kelm::compiler_support::div {

/// Quotients, rounded toward zero.
u32 udivsi3(u32 n, u32 d);
u64 udivdi3(u64 n, u64 d);
u128 udivti3(u128 n, u128 d);
/// Remainders.
u32 umodsi3(u32 n, u32 d);
u64 umoddi3(u64 n, u64 d);
u128 umodti3(u128 n, u128 d);
/// The quotient; the remainder is stored through `rem` unless it is null.
u32 udivmodsi4(u32 n, u32 d, u32* rem);
u64 udivmoddi4(u64 n, u64 d, u64* rem);
u128 udivmodti4(u128 n, u128 d, u128* rem);

/// Signed quotients, truncated toward zero (MIN / -1 wraps to MIN).
i32 divsi3(i32 a, i32 b);
i64 divdi3(i64 a, i64 b);
i128 divti3(i128 a, i128 b);
/// Signed remainders, with the sign of the dividend.
i32 modsi3(i32 a, i32 b);
i64 moddi3(i64 a, i64 b);
i128 modti3(i128 a, i128 b);
/// The signed quotient; the remainder is stored through `rem` (never null).
i32 divmodsi4(i32 a, i32 b, i32* rem);
i64 divmoddi4(i64 a, i64 b, i64* rem);

/// Traps: the divisor of an integer division was zero.
[[noreturn, gnu::cold, gnu::noinline]] void divide_by_zero();

namespace detail {

template <class W>
struct Word;
template <>
struct Word<u32> {
  using Half = u16;
  using Signed = i32;
};
template <>
struct Word<u64> {
  using Half = u32;
  using Signed = i64;
};
template <>
struct Word<u128> {
  using Half = u64;
  using Signed = i128;
};

template <class S>
struct SignedWord;
template <>
struct SignedWord<i32> {
  using Unsigned = u32;
};
template <>
struct SignedWord<i64> {
  using Unsigned = u64;
};
template <>
struct SignedWord<i128> {
  using Unsigned = u128;
};

/// (hi:lo) / d with the remainder, for hi < d so that the quotient fits in
/// 64 bits: the processor's divide, where a 128-bit division written in C++
/// would call this very family.
[[gnu::always_inline]] inline u64 divide_wide(u64 hi, u64 lo, u64 d, u64& rem) {
  u64 q;
  asm("divq %[d]" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), [d] "r"(d) : "cc");
  return q;
}

/// The general case of the 128-bit division for n_hi != 0 and d_hi != 0
/// without its top bit.
/// Out of line, so that the other cases return without saving registers.
[[gnu::noinline, gnu::visibility("hidden")]] inline u128 udivmod_one_digit(u128 n, u128 d, u128* rem) {
  const u64 n_hi = u64(n >> 64), n_lo = u64(n);
  const u64 d_hi = u64(d >> 64), d_lo = u64(d);
  // One digit of quotient, below 2^(1 + the difference of the leading zero
  // counts).  With the divisor normalised (top bit set), the top two
  // digits of the dividend over the divisor's top digit give an estimate
  // that is at most two above the quotient; comparing the estimate times
  // the divisor's low digit with the partial remainder corrects it.
  const u32 s = count::leading_zeros_nonzero(d_hi);  // not 0: handled inline
  const u64 d1 = (d_hi << s) | (d_lo >> (64 - s)), d0 = d_lo << s;
  const u64 n2 = n_hi >> (64 - s), n1 = (n_hi << s) | (n_lo >> (64 - s)), n0 = n_lo << s;
  u64 r_hat;
  u64 q = divide_wide(n2, n1, d1, r_hat);
  // The corrections are computed without branches: on random operands
  // whether the estimate is high is itself random.
  u128 m = u128(q) * d0;
  bool high = m > ((u128(r_hat) << 64) | n0);
  q -= high;
  m -= high ? d0 : 0;
  u64 r_top = r_hat + (high ? d1 : 0);
  // A carry out of the partial remainder makes it exceed any product.
  high = high && r_top >= r_hat && m > ((u128(r_top) << 64) | n0);
  q -= high;
  m -= high ? d0 : 0;
  r_top += high ? d1 : 0;
  // The normalised remainder is below the divisor, so the 128-bit
  // difference is exact even where the partial remainder carried.
  if (rem) *rem = (((u128(r_top) << 64) | n0) - m) >> s;
  return q;
}

}  // namespace detail

/// Unsigned division of `n` by `d` (not zero) on the halves of W; the
/// remainder goes to `*rem` when `rem` is not null.
template <class W>
[[gnu::always_inline]] inline W udivmod(W n, W d, W* rem) {
  using H = typename detail::Word<W>::Half;
  using S = typename detail::Word<W>::Signed;
  constexpr u32 HALF = sizeof(H) * 8;
  constexpr u32 FULL = 2 * HALF;
  const H n_lo = H(n), n_hi = H(n >> HALF);
  const H d_lo = H(d), d_hi = H(d >> HALF);

  if (n_hi == 0) {
    if (d_hi != 0) {
      if (rem) *rem = n;
      return 0;
    }
    if (d_lo == 0) divide_by_zero();
    if (rem) *rem = H(n_lo % d_lo);
    return H(n_lo / d_lo);
  }
  if (d_lo == 0) {
    if (d_hi == 0) divide_by_zero();
    if (n_lo == 0) {
      if (rem) *rem = W(H(n_hi % d_hi)) << HALF;
      return H(n_hi / d_hi);
    }
    if ((d_hi & H(d_hi - 1)) == 0) {
      if (rem) *rem = (W(H(n_hi & H(d_hi - 1))) << HALF) | n_lo;
      return H(n_hi >> count::trailing_zeros_nonzero(d_hi));
    }
  } else if (d_hi == 0 && (d_lo & H(d_lo - 1)) == 0) {
    if (rem) *rem = H(n_lo & H(d_lo - 1));
    return n >> count::trailing_zeros_nonzero(d_lo);
  }

  // From here n_hi != 0, so the dividend's leading zeros are its high half's.
  const u32 n_lz = count::leading_zeros_nonzero(n_hi);
  const u32 d_lz = d_hi != 0 ? count::leading_zeros_nonzero(d_hi) : HALF + count::leading_zeros_nonzero(d_lo);
  if (d_lz < n_lz) {
    if (rem) *rem = n;
    return 0;
  }
  if constexpr (sizeof(W) == 16) {
    // The general case in 64-bit digits.
    if (d_hi >> 63 != 0) {
      // The divisor has its top bit set: the quotient is 0 or 1.
      const bool one = n >= d;
      if (rem) *rem = one ? n - d : n;
      return one ? 1 : 0;
    }
    if (d_hi != 0) return detail::udivmod_one_digit(n, d, rem);
    // Two digits of quotient; the first is a plain 64-bit division.
    const u64 q_hi = n_hi < d_lo ? 0 : n_hi / d_lo;
    u64 r;
    const u64 q_lo = detail::divide_wide(n_hi < d_lo ? n_hi : n_hi % d_lo, n_lo, d_lo, r);
    if (rem) *rem = r;
    return (u128(q_hi) << 64) | q_lo;
  } else {
    // The divisor aligned under the dividend's top bit takes `rounds` steps
    // to walk down to the units; 1 <= rounds < FULL because d == 1 was
    // handled.
    u32 rounds = d_lz - n_lz + 1;
    W q = n << (FULL - rounds);  // dividend bits not yet brought down
    W r = n >> rounds;           // partial remainder, always below d
    W carry = 0;                 // the quotient bit of the previous round
    for (; rounds > 0; --rounds) {
      r = (r << 1) | (q >> (FULL - 1));
      q = (q << 1) | carry;
      // All ones when r >= d: the sign of d - r - 1.
      const W mask = W(S(d - r - 1) >> (FULL - 1));
      carry = mask & 1;
      r -= d & mask;
    }
    if (rem) *rem = r;
    return (q << 1) | carry;
  }
}

/// Signed division on the magnitudes: the quotient is negative when the
/// signs differ, the remainder takes the dividend's sign.
template <class S>
[[gnu::always_inline]] inline S sdivmod(S a, S b, S* rem) {
  using U = typename detail::SignedWord<S>::Unsigned;
  constexpr u32 BITS = sizeof(S) * 8;
  const U sign_a = U(a >> (BITS - 1));  // all ones when negative
  const U sign_b = U(b >> (BITS - 1));
  const U abs_a = (U(a) ^ sign_a) - sign_a;
  const U abs_b = (U(b) ^ sign_b) - sign_b;
  U r;
  const U q = udivmod<U>(abs_a, abs_b, rem ? &r : nullptr);
  if (rem) *rem = S((r ^ sign_a) - sign_a);
  const U sign_q = sign_a ^ sign_b;
  return S((q ^ sign_q) - sign_q);
}

}  // namespace kelm::compiler_support::div
