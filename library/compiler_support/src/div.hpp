// Integer division of 32-, 64- and 128-bit words, unsigned and signed.
//
// All widths share one scheme: a few cheap special cases decided on the two
// halves of the word, then the general case.  For 32- and 64-bit words that
// is a restoring shift-and-subtract loop producing one quotient bit per
// round.  For 128-bit words it is a long division in 64-bit digits on the
// processor's 128-by-64-bit divide, because the bit loop costs up to 127
// rounds where two divides suffice.  There the special cases whose test is
// a coin flip on random operands (a wide divisor above the dividend, or
// with its top bit set) are left to the general case, which gives the same
// results without a branch.  The divisor must not be zero (compiled code
// checks before calling); a zero divisor traps.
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
[[noreturn, gnu::cold, gnu::noinline, gnu::visibility("hidden")]] void divide_by_zero();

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

/// r - d when r >= d, else r: a subtraction and two conditional moves.  The
/// compiler turns the plain ways of writing this choice into a branch, which
/// mispredicts half the time on random operands.
[[gnu::always_inline]] inline u128 subtract_if_not_below(u128 r, u128 d) {
  u64 lo = u64(r), hi = u64(r >> 64), diff_lo = lo, diff_hi = hi;
  asm("subq %[d_lo], %[diff_lo]\n\t"
      "sbbq %[d_hi], %[diff_hi]\n\t"
      "cmovaeq %[diff_lo], %[lo]\n\t"  // no borrow: r >= d
      "cmovaeq %[diff_hi], %[hi]"
      : [lo] "+r"(lo), [hi] "+r"(hi), [diff_lo] "+&r"(diff_lo), [diff_hi] "+&r"(diff_hi)
      : [d_lo] "r"(u64(d)), [d_hi] "r"(u64(d >> 64))
      : "cc");
  return (u128(hi) << 64) | lo;
}

/// floor(n / d) or floor(n / d) + 1, for d >= 2^64 (so that both are below
/// 2^64).
///
/// With s the leading zeros of d's high half, v = floor(d / 2^(64 - s)) is
/// d's top 64 bits (2^63 <= v < 2^64), and the estimate is
/// e = floor(n / (v * 2^(64 - s))): one 128-by-64-bit divide of
/// floor(n / 2^(64 - s)) by v, whose high half is below 2^s <= v, so the
/// divide cannot overflow.  Since v * 2^(64 - s) <= d, e >= q; and with
/// t = d - v * 2^(64 - s) and d >= 2^(127 - s),
///   n / (v * 2^(64 - s)) - n / d = n * t / (v * 2^(64 - s) * d)
///                                < 2^(s - 62) * t / 2^(64 - s),
/// which is below 1 for s <= 62 (t < 2^(64 - s)) and for s = 63 (t <= 1).
///
/// The divide takes longer the more quotient bits it produces; taking the
/// dividend to the divisor's scale leaves at most s + 1 of them.  Written
/// out because the compiler would keep the counts and
/// halves in saved registers around the divide, and every path of the
/// division would pay for them.
[[gnu::always_inline]] inline u64 estimate_digit(u64 n_hi, u64 n_lo, u64 d_hi, u64 d_lo) {
  u64 e = n_hi, high = n_hi, v, count;
  asm("bsrq %[d_hi], %[count]\n\t"           // 63 - s
      "movq %[d_hi], %[v]\n\t"
      "shrq $1, %[high]\n\t"
      "shrq %%cl, %[high]\n\t"               // n_hi / 2^(64 - s), also for s = 0
      "xorl $63, %k[count]\n\t"              // s
      "shldq %%cl, %[d_lo], %[v]\n\t"        // d's top 64 bits
      "shldq %%cl, %[n_lo], %[e]\n\t"        // high:e = n / 2^(64 - s)
      "divq %[v]"
      : [e] "+a"(e), [high] "+d"(high), [v] "=&r"(v), [count] "=&c"(count)
      : [n_lo] "r"(n_lo), [d_hi] "r"(d_hi), [d_lo] "r"(d_lo)
      : "cc");
  return e;
}

/// The quotient of n by d for d >= 2^64, so that it is below 2^64; the
/// remainder goes to `*rem` unless it is null.  One path without branches,
/// divisors above the dividend included: on random operands which of the
/// cases holds is itself random.
[[gnu::always_inline]] inline u64 divide_by_wide(u128 n, u128 d, u128* rem) {
  u64 q = estimate_digit(u64(n >> 64), u64(n), u64(d >> 64), u64(d));
  // One below the estimate (unless it is 0) is q or q - 1: its product
  // with d does not exceed n, and n minus the product is below 2 * d.
  q -= q != 0;
  const u128 r = n - u128(q) * d;
  if (rem) *rem = subtract_if_not_below(r, d);
  return q + (r >= d);
}

/// The 128-bit division: the special cases on the halves, then one digit of
/// quotient when the divisor has a high half, else two.  A dividend below
/// 2^64 by a wide divisor needs no case of its own: its estimate is 0.
[[gnu::always_inline]] inline u128 udivmod128(u128 n, u128 d, u128* rem) {
  const u64 n_lo = u64(n), n_hi = u64(n >> 64);
  const u64 d_lo = u64(d), d_hi = u64(d >> 64);
  if (d_hi == 0) {
    if (d_lo == 0) divide_by_zero();
    if (n_hi == 0) {
      if (rem) *rem = n_lo % d_lo;
      return n_lo / d_lo;
    }
    if ((d_lo & (d_lo - 1)) == 0) {
      if (rem) *rem = n_lo & (d_lo - 1);
      return n >> count::trailing_zeros_nonzero(d_lo);
    }
    // Two digits of quotient, each one divide.  The first is not skipped
    // when it is 0 (n_hi < d_lo): on random operands that test is itself
    // random.
    u64 r;
    const u64 q_hi = divide_wide(0, n_hi, d_lo, r);
    const u64 q_lo = divide_wide(r, n_lo, d_lo, r);
    if (rem) *rem = r;
    return (u128(q_hi) << 64) | q_lo;
  }
  if (d_lo == 0) {
    if (n_lo == 0) {
      if (rem) *rem = u128(n_hi % d_hi) << 64;
      return n_hi / d_hi;
    }
    if ((d_hi & (d_hi - 1)) == 0) {
      if (rem) *rem = (u128(n_hi & (d_hi - 1)) << 64) | n_lo;
      return n_hi >> count::trailing_zeros_nonzero(d_hi);
    }
  }
  return divide_by_wide(n, d, rem);
}

/// The 32- and 64-bit division: the special cases on the halves of W, then
/// one quotient bit per round.
template <class W>
[[gnu::always_inline]] inline W udivmod_by_bits(W n, W d, W* rem) {
  using H = typename Word<W>::Half;
  using S = typename Word<W>::Signed;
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

}  // namespace detail

/// Unsigned division of `n` by `d` (not zero); the remainder goes to `*rem`
/// when `rem` is not null.
template <class W>
[[gnu::always_inline]] inline W udivmod(W n, W d, W* rem) {
  if constexpr (sizeof(W) == 16)
    return detail::udivmod128(n, d, rem);
  else
    return detail::udivmod_by_bits<W>(n, d, rem);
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
