#include "core/src/num/flt2dec/strategy/grisu.hpp"

#include <cstring>

#include "core/src/macros.hpp"
#include "core/src/num/flt2dec/strategy/dragon.hpp"

namespace kelm::core::num::flt2dec::strategy::grisu {

#include "core/src/num/flt2dec/strategy/grisu_table.inc"

namespace {

// The internal entry points are separate from the exported ones so that
// calls within this file are direct and can be inlined.
inline CachedPower cached_power_impl(i16 gamma) {
  constexpr i32 range = 80;  // entries - 1
  constexpr i32 domain = CACHED_POW10_LAST_E - CACHED_POW10_FIRST_E;
  i32 idx = (i32(gamma) - CACHED_POW10_FIRST_E) * range / domain;
  if (idx < 0 || idx > range) [[unlikely]]
    panicking::panic_bounds_check(usize(idx), 81);
  const CachedPow10& c = CACHED_POW10[idx];
  return CachedPower{c.k, Fp{c.f, c.e}};
}

constexpr u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// ceil(2^64 / 10^k): for any 32-bit x, the high half of x * RECIP10[k] is
// exactly x / 10^k (the rounding error stays below 2^-32 < 10^-9).
struct Recip10 {
  u64 m[10];
  constexpr Recip10() : m{} {
    for (usize k = 1; k < 10; ++k) m[k] = ~u64(0) / POW10[k] + 1;
  }
};
constexpr Recip10 RECIP10{};

// x / 10^kappa with its remainder, by one multiplication.
inline u32 div_pow10(u32 x, u32 kappa, u32& r) {
  if (kappa == 0) {
    r = 0;
    return x;
  }
  u32 q = u32((u128(x) * RECIP10.m[kappa]) >> 64);
  r = x - q * POW10[kappa];
  return q;
}

// Moves the last digit down while that brings the candidate w closer to v
// (plus1 - w grows by ten_kappa per step), then checks that the answer is
// the same for v - 1 ulp and v + 1 ulp and safely inside the interval.
Option<Digits> round_and_weed(Slice<u8> buf, i16 exp, u64 remainder, u64 threshold, u64 plus1v, u64 ten_kappa,
                              u64 ulp) {
  u64 plus1v_down = plus1v + ulp;  // plus1 - (v - 1 ulp)
  u64 plus1v_up = plus1v - ulp;    // plus1 - (v + 1 ulp)
  u64 plus1w = remainder;          // plus1 - w
  u8& last = buf.as_ptr()[buf.len() - 1];
  while (plus1w < plus1v_up && threshold - plus1w >= ten_kappa &&
         (plus1w + ten_kappa < plus1v_up || plus1v_up - plus1w >= plus1w + ten_kappa - plus1v_up)) {
    last -= 1;
    plus1w += ten_kappa;
  }
  // Another candidate is as close to the lower approximation of v: undecidable.
  if (plus1w < plus1v_down && threshold - plus1w >= ten_kappa &&
      (plus1w + ten_kappa < plus1v_down || plus1v_down - plus1w >= plus1w + ten_kappa - plus1v_down))
    return None;
  if (2 * ulp <= plus1w && plus1w <= threshold - 4 * ulp) return Digits{buf, exp};
  return None;
}

// Decides between the truncated digits and their rounded-up form when the
// error `ulp` allows it.
Option<Digits> possibly_round(Slice<u8> buf, usize len, i16 exp, i16 limit, u64 remainder, u64 ten_kappa, u64 ulp) {
  if (ulp >= ten_kappa) return None;
  if (ten_kappa - ulp <= ulp) return None;
  // Safe to round down: even remainder + ulp is below half a unit.
  if (ten_kappa - remainder > remainder && ten_kappa - 2 * remainder >= 2 * ulp) return Digits{buf.slice_to(len), exp};
  // Safe to round up: even remainder - ulp is at least half a unit.
  if (remainder > ulp && ten_kappa - (remainder - ulp) <= remainder - ulp) {
    Option<u8> c = round_up(buf.slice_to(len));
    if (c.is_some()) {
      exp = i16(exp + 1);
      if (exp > limit && len < buf.len()) {
        buf[len] = *c;
        ++len;
      }
    }
    return Digits{buf.slice_to(len), exp};
  }
  return None;
}

// "00" to "99", for writing two digits per division.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes x < 10^8 as exactly eight ASCII digits.  y / 2^57 is x / 10^6
// with a positive error below 2^57 / 10^8 that stays under one unit of
// each digit pair as the fraction is multiplied out by 100 three times
// (checked for every x).
inline void write_8_digits(u8* out, u32 x) {
  constexpr u64 MASK = (u64(1) << 57) - 1;
  u64 y = u64(x) * 144115188076u;  // ceil(2^57 / 10^6)
  ::std::memcpy(out, DIGIT_PAIRS + 2 * (y >> 57), 2);
  y = (y & MASK) * 100;
  ::std::memcpy(out + 2, DIGIT_PAIRS + 2 * (y >> 57), 2);
  y = (y & MASK) * 100;
  ::std::memcpy(out + 4, DIGIT_PAIRS + 2 * (y >> 57), 2);
  y = (y & MASK) * 100;
  ::std::memcpy(out + 6, DIGIT_PAIRS + 2 * (y >> 57), 2);
}

// Writes x < 10^17 as exactly 17 ASCII digits (leading zeros included).
inline void write_17_digits(u8* out, u64 x) {
  u64 top = x / 10000000000000000u;
  u64 rest = x - top * 10000000000000000u;
  u64 hi = rest / 100000000;
  out[0] = u8('0' + top);
  write_8_digits(out + 1, u32(hi));
  write_8_digits(out + 9, u32(rest - hi * 100000000));
}

constexpr u64 POW10_U64[20] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000,
                               100000000000,
                               1000000000000,
                               10000000000000,
                               100000000000000,
                               1000000000000000,
                               10000000000000000,
                               100000000000000000,
                               1000000000000000000,
                               10000000000000000000u};

// The shortest digits are the leading digits of plus1 down to the first
// position where what is cut off is below delta1 (the truncation then lies
// inside the widened interval).  Emitting a digit at a time and testing
// after each is the plain form; because the test, once true, stays true at
// every later position, the stopping position can be found directly and the
// digits written in one go.  The remainders, thresholds and units handed to
// round_and_weed are exactly those the digit-at-a-time loop would reach.
Option<Digits> shortest_opt(const decoder::Decoded& d, Slice<u8> buf) {
  KELM_ASSERT(d.mant > 0);
  KELM_ASSERT(d.minus > 0);
  KELM_ASSERT(d.plus > 0);
  KELM_ASSERT(d.mant + d.plus >= d.mant, "assertion failed: d.mant.checked_add(d.plus).is_some()");
  KELM_ASSERT(d.mant >= d.minus, "assertion failed: d.mant.checked_sub(d.minus).is_some()");
  KELM_ASSERT(buf.len() >= MAX_SIG_DIGITS);
  KELM_ASSERT(d.mant + d.plus < (u64(1) << 61), "assertion failed: d.mant + d.plus < (1 << 61)");

  Fp plus = Fp{d.mant + d.plus, d.exp}.normalize();
  Fp minus = Fp{d.mant - d.minus, d.exp}.normalize_to(plus.e);
  Fp v = Fp{d.mant, d.exp}.normalize_to(plus.e);

  CachedPower c = cached_power_impl(i16(GAMMA - plus.e - 64));
  plus = plus.mul(c.fp);
  minus = minus.mul(c.fp);
  v = v.mul(c.fp);

  // Widen the interval by one unit each way to cover the rounding of the
  // products; all three now share the exponent -e with 32 <= e <= 60.
  u64 plus1 = plus.f + 1;
  u64 minus1 = minus.f - 1;
  u32 e = u32(-i32(plus.e));
  u64 frac_mask = (u64(1) << e) - 1;
  u32 plus1int = u32(plus1 >> e);
  u64 plus1frac = plus1 & frac_mask;

  Pow10Below top = max_pow10_no_more_than(plus1int);
  i16 exp = i16(i32(top.n) - c.k + 1);
  u64 delta1 = plus1 - minus1;
  u8* out = buf.as_ptr();

  // Every remainder left after an integral digit is at least plus1frac, so
  // the loop can stop among the integral digits only when it is below delta1.
  if (plus1frac < delta1) {
    // It stops after the digit of 10^kappa for the
    // largest kappa with (plus1int mod 10^kappa) * 2^e + plus1frac < delta1,
    // that is plus1int mod 10^kappa <= most.
    u32 most = u32((delta1 - plus1frac - 1) >> e);  // below 2^32 since e >= 32
    u32 kappa = 0;
    while (kappa < top.n && plus1int % POW10[kappa + 1] <= most) ++kappa;
    usize n = usize(top.n) + 1 - kappa;
    u32 r;
    u32 q = div_pow10(plus1int, kappa, r);
    // The n digits of q, left-aligned in the 17 the buffer is known to hold.
    write_17_digits(out, u64(q) * POW10_U64[MAX_SIG_DIGITS - n]);
    u64 plus1rem = (u64(r) << e) + plus1frac;
    return round_and_weed(buf.slice_to(n), exp, plus1rem, delta1, plus1 - v.f, u64(POW10[kappa]) << e, 1);
  }

  // Stops among the fractional digits, after the j-th for the least j >= 1
  // with (plus1frac * 10^j mod 2^e) < delta1 * 10^j.  That holds once
  // delta1 * 10^j >= 2^e (delta1 < 2^e here, so nothing overflows up to
  // there); start at that bound and walk back while it still holds.
  u64 one = u64(1) << e;
  // With 2^(b-1) <= delta1 < 2^b, 10^j0 <= 2^(e-b) keeps delta1 * 10^j0
  // below 2^e (1233 / 4096 is just under log10 2), so the bound is past j0.
  u32 b = 64 - u32(__builtin_clzll(delta1));
  u32 j = ((e - b) * 1233 >> 12) + 1;
  while (delta1 * POW10_U64[j] < one) ++j;
  auto cut = [&](u32 at, u64& rem) {
    u128 scaled = u128(plus1frac) * POW10_U64[at];
    rem = u64(scaled) & frac_mask;
    return u64(scaled >> e);
  };
  u64 rem;
  u64 fdigits = cut(j, rem);
  while (j > 1) {
    u64 rem_before;
    u64 fdigits_before = cut(j - 1, rem_before);
    if (rem_before >= delta1 * POW10_U64[j - 1]) break;
    --j;
    fdigits = fdigits_before;
    rem = rem_before;
  }
  usize n = usize(top.n) + 1 + j;
  if (n <= MAX_SIG_DIGITS) [[likely]] {
    write_17_digits(out, (u64(plus1int) * POW10_U64[j] + fdigits) * POW10_U64[MAX_SIG_DIGITS - n]);
  } else {
    // Only inputs that no float decodes to (intervals a few units wide
    // around a 61-bit mantissa) need more than 17 digits.
    if (n > buf.len()) [[unlikely]]
      panicking::panic_bounds_check(buf.len(), buf.len());
    for (usize i = top.n + 1; i > 0; --i, plus1int /= 10) out[i - 1] = u8('0' + plus1int % 10);
    for (usize i = n; i > usize(top.n) + 1; --i, fdigits /= 10) out[i - 1] = u8('0' + fdigits % 10);
  }
  u64 ulp = POW10_U64[j];
  return round_and_weed(buf.slice_to(n), exp, rem, delta1 * ulp, (plus1 - v.f) * ulp, one, ulp);
}

Option<Digits> exact_opt(const decoder::Decoded& d, Slice<u8> buf, i16 limit) {
  KELM_ASSERT(d.mant > 0);
  KELM_ASSERT(d.mant < (u64(1) << 61), "assertion failed: d.mant < (1 << 61)");
  KELM_ASSERT(!buf.is_empty());

  Fp v = Fp{d.mant, d.exp}.normalize();
  CachedPower c = cached_power_impl(i16(GAMMA - v.e - 64));
  v = v.mul(c.fp);
  u32 e = u32(-i32(v.e));
  u64 frac_mask = (u64(1) << e) - 1;
  u32 vint = u32(v.f >> e);
  u64 vfrac = v.f & frac_mask;
  // The error of the scaled value, in units of 2^-e.
  u64 err = 1;

  Pow10Below top = max_pow10_no_more_than(vint);
  i16 exp = i16(i32(top.n) - c.k + 1);
  usize len;
  if (exp <= limit) return possibly_round(buf, 0, exp, limit, v.f / 10, u64(top.pow) << e, err << e);
  if (usize(i32(exp) - i32(limit)) < buf.len())
    len = usize(i32(exp) - i32(limit));
  else
    len = buf.len();

  u8* out = buf.as_ptr();
  usize i = 0;
  u32 kappa = top.n;
  u32 remainder = vint;
  for (;;) {
    u32 r;
    u32 q = div_pow10(remainder, kappa, r);
    out[i++] = u8('0' + q);
    if (i == len) return possibly_round(buf, len, exp, limit, (u64(r) << e) + vfrac, u64(POW10[kappa]) << e, err << e);
    if (kappa == 0) break;
    --kappa;
    remainder = r;
  }

  u64 rem = vfrac;
  u64 maxerr = u64(1) << (e - 1);
  while (err < maxerr) {
    rem *= 10;
    err *= 10;
    u64 q = rem >> e;
    u64 r = rem & frac_mask;
    out[i++] = u8('0' + q);
    if (i == len) return possibly_round(buf, len, exp, limit, r, u64(1) << e, err);
    rem = r;
  }
  // The error outgrew half a unit before the wanted digits were out.
  return None;
}

}  // namespace

CachedPower cached_power(i16 /*alpha*/, i16 gamma) { return cached_power_impl(gamma); }

Option<Digits> format_shortest_opt(const decoder::Decoded& d, Slice<u8> buf) { return shortest_opt(d, buf); }

Option<Digits> format_exact_opt(const decoder::Decoded& d, Slice<u8> buf, i16 limit) {
  return exact_opt(d, buf, limit);
}

Digits format_shortest(const decoder::Decoded& d, Slice<u8> buf) {
  Option<Digits> r = shortest_opt(d, buf);
  if (r.is_some()) [[likely]]
    return *r;
  return dragon::format_shortest(d, buf);
}

Digits format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit) {
  Option<Digits> r = exact_opt(d, buf, limit);
  if (r.is_some()) [[likely]]
    return *r;
  return dragon::format_exact(d, buf, limit);
}

}  // namespace kelm::core::num::flt2dec::strategy::grisu
