// The common case of float parsing, inline: a plain decimal literal of at
// most 19 significant digits whose value one IEEE operation or one 128-bit
// product decides.  `FromStr<f32>` and `FromStr<f64>` try it at the call
// site and hand everything else to the out-of-line conversion
// (`parse_f32_general`, `parse_f64_general`), so that the usual text costs
// no call into the library.
#pragma once

#include <cstring>

#include "core/src/num/dec2flt/algorithm.hpp"
#include "core/src/num/dec2flt/rawfp.hpp"
#include "core/src/primitive.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::num::dec2flt::fast {

template <class F>
struct Limits;
template <>
struct Limits<f64> {
  static constexpr const algorithm::FloatFormat& FORMAT = algorithm::F64_FORMAT;
  static constexpr i64 ZERO_MAGNITUDE = -324;  // 10^-324 is below half the smallest subnormal
  static constexpr i64 INF_MAGNITUDE = 310;    // 10^309 is above the largest finite value
  static constexpr u64 MAX_EXACT_INT = u64(1) << 53;
  static constexpr i32 MAX_FAST_POW10 = 22;
  static const f64* exact_pow10() { return rawfp::F64_POW10; }
  static f64 from_bits(u64 bits) { return __builtin_bit_cast(f64, bits); }
};
template <>
struct Limits<f32> {
  static constexpr const algorithm::FloatFormat& FORMAT = algorithm::F32_FORMAT;
  static constexpr i64 ZERO_MAGNITUDE = -46;
  static constexpr i64 INF_MAGNITUDE = 40;
  static constexpr u64 MAX_EXACT_INT = u64(1) << 24;
  static constexpr i32 MAX_FAST_POW10 = 10;
  static const f32* exact_pow10() { return rawfp::F32_POW10; }
  static f32 from_bits(u64 bits) { return __builtin_bit_cast(f32, u32(bits)); }
};

/// Eight ASCII bytes as a little-endian word.
inline u64 read8(const u8* p) {
  u64 v;
  ::std::memcpy(&v, p, 8);
  return v;
}
/// Whether all eight bytes of `v` are ASCII digits.
inline bool is_8_digits(u64 v) {
  return ((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) == 0x3333333333333333;
}
/// The value of eight ASCII digits (the first is the most significant).
inline u32 parse_8_digits(u64 v) {
  v -= 0x3030303030303030;
  v = v * 10 + (v >> 8);  // pairs of digits
  constexpr u64 mask = 0x000000FF000000FF;
  constexpr u64 mul1 = 100 + (u64(1000000) << 32);
  constexpr u64 mul2 = 1 + (u64(10000) << 32);
  return u32((((v & mask) * mul1) + (((v >> 16) & mask) * mul2)) >> 32);
}
/// Appends the digit run at p to w (which wraps past 19 digits) and moves p
/// past it; returns the number of digits.
inline usize scan_digits(const u8*& p, const u8* end, u64& w) {
  const u8* start = p;
  while (end - p >= 8) {
    u64 chunk = read8(p);
    if (!is_8_digits(chunk)) break;
    w = w * 100000000 + parse_8_digits(chunk);
    p += 8;
  }
  while (p < end && u8(*p - '0') < 10) w = w * 10 + u64(*p++ - '0');
  return usize(p - start);
}

/// Converts the unsigned literal in [p, end) into `out` and returns true, or
/// returns false (leaving `out` alone) when the general conversion must
/// answer: more than 19 significant digits, more than 17 exponent digits,
/// anything that is not a valid literal, or a product too close to a
/// halfway point.  Accepts exactly the syntax of `parse::parse_decimal`;
/// every answer it gives is the correctly rounded one.
template <class F>
[[gnu::always_inline]] inline bool decimal(const u8* p, const u8* end, F& out) {
  using L = Limits<F>;
  u64 w = 0;
  usize ndigits = 0;  // all digits before the exponent
  const u8* lead = p;
  while (p < end && *p == '0') ++p;
  ndigits += usize(p - lead);
  // Digits from the first non-zero one.  A value below one ("0.123")
  // has none here; testing one byte skips the eight-byte probe.
  usize sig = p < end && u8(*p - '0') < 10 ? scan_digits(p, end, w) : 0;
  ndigits += sig;
  i64 frac_len = 0;
  if (p < end && *p == '.') {
    ++p;
    const u8* frac_start = p;
    if (sig == 0)
      while (p < end && *p == '0') ++p;
    sig += scan_digits(p, end, w);
    frac_len = p - frac_start;
    ndigits += usize(frac_len);
  }
  if (ndigits == 0 || sig > 19) return false;
  i64 exp = 0;
  if (p < end) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
    if (p == end) return false;
    while (p < end && *p == '0') ++p;
    if (end - p > 17) return false;
    for (; p < end; ++p) {
      u32 d = u32(*p - '0');
      if (d >= 10) return false;
      exp = exp * 10 + d;
    }
    if (neg) exp = -exp;
  }
  if (sig == 0) {
    out = F(0);
    return true;
  }
  i64 q64 = exp - frac_len;
  i64 magnitude = i64(sig) + q64;
  if (magnitude <= L::ZERO_MAGNITUDE) {
    out = F(0);
    return true;
  }
  if (magnitude >= L::INF_MAGNITUDE) {
    out = L::from_bits(u64(L::FORMAT.max_biased) << L::FORMAT.explicit_bits);
    return true;
  }
  // Within the bounds above, q is inside the 128-bit table.
  i32 q = i32(q64);
  if (w <= L::MAX_EXACT_INT && q >= -L::MAX_FAST_POW10 && q <= L::MAX_FAST_POW10) {
    // Both operands are exact, so the one rounding of the operation is the
    // correct one.
    F x = F(i64(w));
    out = q < 0 ? x / L::exact_pow10()[-q] : x * L::exact_pow10()[q];
    return true;
  }
  algorithm::ProductResult r = algorithm::product_round(L::FORMAT, w, q);
  if (r.ambiguous) [[unlikely]]
    return false;
  out = L::from_bits(r.bits);
  return true;
}

/// `decimal` after an optional "+" or "-" of the non-empty text `s`.
template <class F>
[[gnu::always_inline]] inline bool signed_decimal(Str s, F& out) {
  const u8* p = reinterpret_cast<const u8*>(s.data());
  const u8 c = *p;
  F v;
  if (!decimal<F>(p + (c == '-' || c == '+'), p + s.len(), v)) return false;
  out = c == '-' ? -v : v;
  return true;
}

}  // namespace kelm::core::num::dec2flt::fast
