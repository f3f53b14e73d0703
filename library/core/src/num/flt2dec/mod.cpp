#include "core/src/num/flt2dec/mod.hpp"

#include <cstring>

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/macros.hpp"

namespace kelm::core::num::flt2dec {

namespace {

Slice<const u8> lit(const char* s, usize n) { return Slice<const u8>(reinterpret_cast<const u8*>(s), n); }
#define KELM_FLT2DEC_LIT(s) lit(s, sizeof(s) - 1)

// "0" or "0." and frac_digits zeros: zero, and values that round to zero.
Formatted zero_fixed(Str sign, usize frac_digits, Slice<Part> parts) {
  if (frac_digits > 0) {
    parts[0] = Part::Copy(KELM_FLT2DEC_LIT("0."));
    parts[1] = Part::Zero(frac_digits);
    return Formatted{sign, parts.slice_to(2)};
  }
  parts[0] = Part::Copy(KELM_FLT2DEC_LIT("0"));
  return Formatted{sign, parts.slice_to(1)};
}

// NaN and infinity, shared by every layout.
Option<Formatted> special(const decoder::FullDecoded& full, Str sign, Slice<Part> parts) {
  switch (full.kind) {
    case decoder::FullDecoded::Kind::Nan:
      parts[0] = Part::Copy(KELM_FLT2DEC_LIT("NaN"));
      return Formatted{sign, parts.slice_to(1)};
    case decoder::FullDecoded::Kind::Infinite:
      parts[0] = Part::Copy(KELM_FLT2DEC_LIT("inf"));
      return Formatted{sign, parts.slice_to(1)};
    default:
      return None;
  }
}

// The layouts and the sign, shared by the exported functions below with direct calls.
Str sign_text(Sign sign, const decoder::FullDecoded& decoded, bool negative) {
  using K = decoder::FullDecoded::Kind;
  if (decoded.kind == K::Nan) return "";
  if (decoded.kind == K::Zero) {
    switch (sign) {
      case Sign::Minus:
        return "";
      case Sign::MinusRaw:
        return negative ? Str("-") : Str("");
      case Sign::MinusPlus:
        return "+";
      case Sign::MinusPlusRaw:
        return negative ? Str("-") : Str("+");
    }
  }
  switch (sign) {
    case Sign::Minus:
    case Sign::MinusRaw:
      return negative ? Str("-") : Str("");
    case Sign::MinusPlus:
    case Sign::MinusPlusRaw:
      return negative ? Str("-") : Str("+");
  }
  return "";
}

Slice<const Part> dec_parts(Slice<const u8> buf, i16 exp, usize frac_digits, Slice<Part> parts) {
  KELM_ASSERT(!buf.is_empty());
  KELM_ASSERT(buf[0] > u8('0'), "assertion failed: buf[0] > b'0'");
  KELM_ASSERT(parts.len() >= 4);
  usize n = buf.len();
  if (exp <= 0) {
    usize minus_exp = usize(-i32(exp));
    parts[0] = Part::Copy(KELM_FLT2DEC_LIT("0."));
    parts[1] = Part::Zero(minus_exp);
    parts[2] = Part::Copy(buf);
    if (frac_digits > n && frac_digits - n > minus_exp) {
      parts[3] = Part::Zero(frac_digits - n - minus_exp);
      return parts.slice_to(4);
    }
    return parts.slice_to(3);
  }
  usize e = usize(exp);
  if (e < n) {
    parts[0] = Part::Copy(buf.slice_to(e));
    parts[1] = Part::Copy(KELM_FLT2DEC_LIT("."));
    parts[2] = Part::Copy(buf.slice_from(e));
    if (frac_digits > n - e) {
      parts[3] = Part::Zero(frac_digits - (n - e));
      return parts.slice_to(4);
    }
    return parts.slice_to(3);
  }
  parts[0] = Part::Copy(buf);
  parts[1] = Part::Zero(e - n);
  if (frac_digits > 0) {
    parts[2] = Part::Copy(KELM_FLT2DEC_LIT("."));
    parts[3] = Part::Zero(frac_digits);
    return parts.slice_to(4);
  }
  return parts.slice_to(2);
}

Slice<const Part> exp_parts(Slice<const u8> buf, i16 exp, usize min_ndigits, bool upper, Slice<Part> parts) {
  KELM_ASSERT(!buf.is_empty());
  KELM_ASSERT(buf[0] > u8('0'), "assertion failed: buf[0] > b'0'");
  KELM_ASSERT(parts.len() >= 6);
  usize n = 0;
  parts[n++] = Part::Copy(buf.slice_to(1));
  if (buf.len() > 1 || min_ndigits > 1) {
    parts[n++] = Part::Copy(KELM_FLT2DEC_LIT("."));
    parts[n++] = Part::Copy(buf.slice_from(1));
    if (min_ndigits > buf.len()) parts[n++] = Part::Zero(min_ndigits - buf.len());
  }
  // The exponent of the d.ddd form; computed wide so that exp = -32768 does not wrap.
  i32 e = i32(exp) - 1;
  if (e < 0) {
    parts[n++] = Part::Copy(upper ? KELM_FLT2DEC_LIT("E-") : KELM_FLT2DEC_LIT("e-"));
    parts[n++] = Part::Num(u16(-e));
  } else {
    parts[n++] = Part::Copy(upper ? KELM_FLT2DEC_LIT("E") : KELM_FLT2DEC_LIT("e"));
    parts[n++] = Part::Num(u16(e));
  }
  return parts.slice_to(n);
}

}  // namespace

Option<u8> round_up(Slice<u8> d) {
  usize n = d.len();
  u8* p = d.as_ptr();
  usize i = n;
  while (i > 0 && p[i - 1] == '9') --i;
  if (i > 0) {
    // Digits after the last non-'9' roll over to '0'.
    p[i - 1] += 1;
    for (usize j = i; j < n; ++j) p[j] = '0';
    return None;
  }
  if (n > 0) {
    // 99..9 becomes 10..0; the carry is the extra '0' of the next power of ten.
    p[0] = '1';
    for (usize j = 1; j < n; ++j) p[j] = '0';
    return u8('0');
  }
  return u8('1');
}

Str determine_sign(Sign sign, const decoder::FullDecoded& decoded, bool negative) {
  return sign_text(sign, decoded, negative);
}
Slice<const Part> digits_to_dec_str(Slice<const u8> buf, i16 exp, usize frac_digits, Slice<Part> parts) {
  return dec_parts(buf, exp, frac_digits, parts);
}
Slice<const Part> digits_to_exp_str(Slice<const u8> buf, i16 exp, usize min_ndigits, bool upper, Slice<Part> parts) {
  return exp_parts(buf, exp, min_ndigits, upper, parts);
}

Formatted to_shortest_str_decoded(FormatShortest format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                  usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
  KELM_ASSERT(parts.len() >= 4);
  KELM_ASSERT(buf.len() >= MAX_SIG_DIGITS);
  Str s = sign_text(sign, full, negative);
  if (auto sp = special(full, s, parts); sp.is_some()) return *sp;
  if (full.kind == decoder::FullDecoded::Kind::Zero) return zero_fixed(s, frac_digits, parts);
  Digits d = format(full.finite, buf);
  return Formatted{s, dec_parts(d.digits, d.exp, frac_digits, parts)};
}

Option<usize> to_shortest_text_decoded(FormatShortest format, bool negative, const decoder::FullDecoded& full,
                                       Sign sign, usize frac_digits, Slice<u8> out) {
  using K = decoder::FullDecoded::Kind;
  Str s = sign_text(sign, full, negative);
  usize cap = out.len();
  u8* p = out.as_ptr();
  if (s.len() > cap) return None;
  usize room = cap - s.len();
  if (!s.is_empty()) *p++ = u8(s.data()[0]);
  if (full.kind == K::Nan || full.kind == K::Infinite) {
    if (room < 3) return None;
    ::std::memcpy(p, full.kind == K::Nan ? "NaN" : "inf", 3);
    return s.len() + 3;
  }
  // Numbers show at least frac_digits digits; refusing more than fit up front
  // also keeps the sums below from overflowing.
  if (frac_digits > room) return None;
  if (full.kind == K::Zero) {
    if (frac_digits == 0) {
      if (room < 1) return None;
      *p = '0';
      return s.len() + 1;
    }
    if (room - frac_digits < 2) return None;
    p[0] = '0';
    p[1] = '.';
    ::std::memset(p + 2, '0', frac_digits);
    return s.len() + 2 + frac_digits;
  }
  // The digits sit at the start of a larger buffer so that they can be
  // copied in fixed 17-byte blocks from any starting digit.
  u8 buf[2 * MAX_SIG_DIGITS + 6];
  Digits d = format(full.finite, Slice<u8>(buf, MAX_SIG_DIGITS));
  const u8* digits = d.digits.as_ptr();
  usize n = d.digits.len();
  KELM_ASSERT(n != 0, "assertion failed: !buf.is_empty()");
  KELM_ASSERT(digits[0] > u8('0'), "assertion failed: buf[0] > b'0'");
  KELM_ASSERT(n <= MAX_SIG_DIGITS);
  // The three layouts; len is the text after the sign, frac the number of
  // fractional digits.
  usize len;
  usize frac;
  usize e = d.exp > 0 ? usize(d.exp) : 0;
  if (d.exp <= 0) {
    usize lead = usize(-i32(d.exp));
    frac = lead + n < frac_digits ? frac_digits : lead + n;
    len = 2 + frac;
  } else if (e < n) {
    frac = n - e < frac_digits ? frac_digits : n - e;
    len = e + 1 + frac;
  } else {
    frac = frac_digits;
    len = frac_digits > 0 ? e + 1 + frac_digits : e;
  }
  if (len > room) return None;
  // With 32 spare bytes, digits and short runs of zeros go out as fixed
  // blocks that may write past the text; the text itself stays exact.
  bool slack = room - len >= 32;
  auto copy_digits = [&](u8* at, const u8* from, usize count) {
    if (slack)
      ::std::memcpy(at, from, MAX_SIG_DIGITS);
    else
      ::std::memcpy(at, from, count);
  };
  auto zeros = [&](u8* at, usize count) {
    if (slack && count <= 16)
      ::std::memcpy(at, "0000000000000000", 16);
    else
      ::std::memset(at, '0', count);
  };
  if (d.exp <= 0) {
    // 0.000ddd, then zeros up to frac_digits fractional digits.
    usize lead = usize(-i32(d.exp));
    p[0] = '0';
    p[1] = '.';
    zeros(p + 2, lead);
    copy_digits(p + 2 + lead, digits, n);
    if (frac > lead + n) ::std::memset(p + 2 + lead + n, '0', frac - lead - n);
  } else if (e < n) {
    // ddd.ddd, then zeros up to frac_digits fractional digits.
    copy_digits(p, digits, e);
    copy_digits(p + e + 1, digits + e, n - e);
    p[e] = '.';
    if (frac > n - e) ::std::memset(p + 1 + n, '0', frac - (n - e));
  } else {
    // dddooo, then "." and frac_digits zeros when asked for.
    copy_digits(p, digits, n);
    zeros(p + n, e - n);
    if (frac_digits > 0) {
      p[e] = '.';
      ::std::memset(p + e + 1, '0', frac_digits);
    }
  }
  return s.len() + len;
}

Formatted to_shortest_exp_str_decoded(FormatShortest format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                      i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf, Slice<Part> parts) {
  KELM_ASSERT(parts.len() >= 6);
  KELM_ASSERT(buf.len() >= MAX_SIG_DIGITS);
  KELM_ASSERT(dec_lo <= dec_hi, "assertion failed: dec_bounds.0 <= dec_bounds.1");
  Str s = sign_text(sign, full, negative);
  if (auto sp = special(full, s, parts); sp.is_some()) return *sp;
  if (full.kind == decoder::FullDecoded::Kind::Zero) {
    if (dec_lo <= 0 && 0 < dec_hi)
      parts[0] = Part::Copy(KELM_FLT2DEC_LIT("0"));
    else
      parts[0] = Part::Copy(upper ? KELM_FLT2DEC_LIT("0E0") : KELM_FLT2DEC_LIT("0e0"));
    return Formatted{s, parts.slice_to(1)};
  }
  Digits d = format(full.finite, buf);
  i32 vis_exp = i32(d.exp) - 1;
  if (dec_lo <= vis_exp && vis_exp < dec_hi) return Formatted{s, dec_parts(d.digits, d.exp, 0, parts)};
  return Formatted{s, exp_parts(d.digits, d.exp, 0, upper, parts)};
}

Formatted to_exact_exp_str_decoded(FormatExact format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                   usize ndigits, bool upper, Slice<u8> buf, Slice<Part> parts) {
  KELM_ASSERT(parts.len() >= 6);
  KELM_ASSERT(ndigits > 0);
  Str s = sign_text(sign, full, negative);
  if (auto sp = special(full, s, parts); sp.is_some()) return *sp;
  if (full.kind == decoder::FullDecoded::Kind::Zero) {
    if (ndigits > 1) {
      parts[0] = Part::Copy(KELM_FLT2DEC_LIT("0."));
      parts[1] = Part::Zero(ndigits - 1);
      parts[2] = Part::Copy(upper ? KELM_FLT2DEC_LIT("E0") : KELM_FLT2DEC_LIT("e0"));
      return Formatted{s, parts.slice_to(3)};
    }
    parts[0] = Part::Copy(upper ? KELM_FLT2DEC_LIT("0E0") : KELM_FLT2DEC_LIT("0e0"));
    return Formatted{s, parts.slice_to(1)};
  }
  usize maxlen = estimate_max_buf_len(full.finite.exp);
  KELM_ASSERT(buf.len() >= ndigits || buf.len() >= maxlen);
  // Digits past maxlen are zeros; they travel as a Zero part.
  usize trunc = ndigits < maxlen ? ndigits : maxlen;
  Digits d = format(full.finite, buf.slice_to(trunc), i16(-32768));
  return Formatted{s, exp_parts(d.digits, d.exp, ndigits, upper, parts)};
}

Formatted to_exact_fixed_str_decoded(FormatExact format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                     usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
  KELM_ASSERT(parts.len() >= 4);
  Str s = sign_text(sign, full, negative);
  if (auto sp = special(full, s, parts); sp.is_some()) return *sp;
  if (full.kind == decoder::FullDecoded::Kind::Zero) return zero_fixed(s, frac_digits, parts);
  usize maxlen = estimate_max_buf_len(full.finite.exp);
  KELM_ASSERT(buf.len() >= maxlen);
  i16 limit = frac_digits < 0x8000 ? i16(-i32(frac_digits)) : i16(-32768);
  Digits d = format(full.finite, buf.slice_to(maxlen), limit);
  // Rounded to zero at this precision: printed like zero, keeping the sign
  // of the non-zero value.
  if (d.exp <= limit) return zero_fixed(s, frac_digits, parts);
  return Formatted{s, dec_parts(d.digits, d.exp, frac_digits, parts)};
}

// ------------------------------------------------------- direct exact digits

namespace {

/// Decimal limbs of 10^9, least significant first.
constexpr u64 LIMB = 1000000000;
constexpr usize POW2_LIMBS = 34;  // 2^960 has 289 digits

/// 2^(64 q) for q = 0 .. 15, in decimal limbs: with a 64-bit shift of the
/// mantissa first, every f64 integer is one short product away.
struct Pow2Table {
  u32 limbs[16][POW2_LIMBS];
  u8 len[16];
};

constexpr Pow2Table make_pow2_table() {
  Pow2Table t{};
  u64 cur[POW2_LIMBS + 1] = {1};
  usize len = 1;
  for (usize q = 0; q < 16; ++q) {
    for (usize i = 0; i < len; ++i) t.limbs[q][i] = u32(cur[i]);
    t.len[q] = u8(len);
    // Times 2^64, as two steps of 2^32 (a limb times 2^32 fits in 64 bits).
    for (int step = 0; step < 2; ++step) {
      u64 carry = 0;
      for (usize i = 0; i < len; ++i) {
        u64 v = (cur[i] << 32) + carry;
        cur[i] = v % LIMB;
        carry = v / LIMB;
      }
      while (carry != 0) {
        cur[len++] = carry % LIMB;
        carry /= LIMB;
      }
    }
  }
  return t;
}
constexpr Pow2Table POW2_64 = make_pow2_table();
static_assert(POW2_64.len[15] <= POW2_LIMBS);

constexpr u64 POW10[20] = {1ULL,
                           10ULL,
                           100ULL,
                           1000ULL,
                           10000ULL,
                           100000ULL,
                           1000000ULL,
                           10000000ULL,
                           100000000ULL,
                           1000000000ULL,
                           10000000000ULL,
                           100000000000ULL,
                           1000000000000ULL,
                           10000000000000ULL,
                           100000000000000ULL,
                           1000000000000000ULL,
                           10000000000000000ULL,
                           100000000000000000ULL,
                           1000000000000000000ULL,
                           10000000000000000000ULL};

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// Writes the nine digits of `limb` (below 10^9, leading zeros kept).
inline void write_limb9(u8* out, u32 limb) {
  for (int i = 7; i >= 1; i -= 2) {
    const u32 pair = limb % 100;
    limb /= 100;
    out[i] = u8(DIGIT_PAIRS[2 * pair]);
    out[i + 1] = u8(DIGIT_PAIRS[2 * pair + 1]);
  }
  out[0] = u8('0' + limb);
}

/// Writes `v` (non-zero) without leading zeros; returns the digit count.
inline usize write_u64(u8* out, u64 v) {
  u8 tmp[20];
  usize i = 20;
  while (v >= 100) {
    const u64 pair = v % 100;
    v /= 100;
    tmp[--i] = u8(DIGIT_PAIRS[2 * pair + 1]);
    tmp[--i] = u8(DIGIT_PAIRS[2 * pair]);
  }
  if (v >= 10) {
    tmp[--i] = u8(DIGIT_PAIRS[2 * v + 1]);
    tmp[--i] = u8(DIGIT_PAIRS[2 * v]);
  } else {
    tmp[--i] = u8('0' + v);
  }
  ::std::memcpy(out, tmp + i, 20 - i);
  return 20 - i;
}

/// The digits of mant * 2^exp (mant non-zero, below 2^57, exp >= 0) into
/// `buf`: their count, or nothing when `buf` is too short.
Option<usize> integer_digits(u64 mant, u32 exp, Slice<u8> buf) {
  // mant * 2^(exp % 64) in limbs: the mantissa's two limbs, shifted twice
  // by at most 32 bits; below 2^121, so at most five limbs.
  u64 a[6] = {mant % LIMB, mant / LIMB};
  usize alen = a[1] != 0 ? 2 : 1;
  for (u32 left = exp % 64; left > 0;) {
    const u32 sh = left > 32 ? 32 : left;
    left -= sh;
    u64 carry = 0;
    for (usize i = 0; i < alen; ++i) {
      const u64 v = (a[i] << sh) + carry;
      a[i] = v % LIMB;
      carry = v / LIMB;
    }
    while (carry != 0) {
      a[alen++] = carry % LIMB;
      carry /= LIMB;
    }
  }
  // Times 2^(64 q): column sums of at most five limb products stay below
  // 5 * 10^18, inside 64 bits.
  const usize q = exp / 64;
  const u32* b = POW2_64.limbs[q];
  const usize blen = POW2_64.len[q];
  u64 r[POW2_LIMBS + 8] = {};
  for (usize i = 0; i < alen; ++i)
    for (usize j = 0; j < blen; ++j) r[i + j] += a[i] * b[j];
  usize rlen = alen + blen;
  u64 carry = 0;
  for (usize i = 0; i < rlen; ++i) {
    const u64 v = r[i] + carry;
    r[i] = v % LIMB;
    carry = v / LIMB;
  }
  while (carry != 0) {
    r[rlen++] = carry % LIMB;
    carry /= LIMB;
  }
  while (rlen > 1 && r[rlen - 1] == 0) --rlen;
  // The top limb without leading zeros, the others with nine digits each.
  u8 top[20];
  const usize top_len = write_u64(top, r[rlen - 1]);
  const usize n = top_len + 9 * (rlen - 1);
  if (n > buf.len()) return None;
  u8* out = buf.as_ptr();
  ::std::memcpy(out, top, top_len);
  out += top_len;
  for (usize i = rlen - 1; i-- > 0; out += 9) write_limb9(out, u32(r[i]));
  return n;
}

}  // namespace

Option<Formatted> to_exact_fixed_str_direct(bool negative, const decoder::FullDecoded& full, Sign sign,
                                            usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
  KELM_ASSERT(parts.len() >= 4);
  if (full.kind != decoder::FullDecoded::Kind::Finite) return None;
  const u64 mant = full.finite.mant;
  const i32 exp = full.finite.exp;
  if (mant == 0 || (mant >> 57) != 0) return None;
  const Str s = sign_text(sign, full, negative);
  if (exp >= 0) {
    // An integer: its digits, then the fractional zeros.
    Option<usize> n = integer_digits(mant, u32(exp), buf);
    if (n.is_none()) return None;
    return Formatted{s, dec_parts(Slice<const u8>(buf.as_ptr(), *n), i16(*n), frac_digits, parts)};
  }
  if (frac_digits > 19) return None;
  // round(mant * 10^p / 2^shift): the product stays below 2^121.
  const u128 scaled = u128(mant) * POW10[frac_digits];
  const u32 shift = u32(-exp);
  u128 q = 0;
  if (shift <= 121) {
    q = scaled >> shift;
    const u128 rem = scaled - (q << shift);
    const u128 half = u128(1) << (shift - 1);
    if (rem > half || (rem == half && ((q & 1) != 0 || q == 0))) ++q;
  }
  // (Past 121 bits of shift the value is below half a unit: zero.)
  if ((q >> 64) != 0) return None;
  if (q == 0) return zero_fixed(s, frac_digits, parts);
  if (buf.len() < 20) return None;
  const usize n = write_u64(buf.as_ptr(), u64(q));
  return Formatted{s, dec_parts(Slice<const u8>(buf.as_ptr(), n), i16(i32(n) - i32(frac_digits)), frac_digits, parts)};
}

#undef KELM_FLT2DEC_LIT

}  // namespace kelm::core::num::flt2dec

namespace kelm::core::fmt {

Result Debug<::kelm::core::num::flt2dec::Sign>::fmt(const ::kelm::core::num::flt2dec::Sign& s, Formatter& f) {
  switch (s) {
    case ::kelm::core::num::flt2dec::Sign::Minus:
      return f.write_str("Minus");
    case ::kelm::core::num::flt2dec::Sign::MinusRaw:
      return f.write_str("MinusRaw");
    case ::kelm::core::num::flt2dec::Sign::MinusPlus:
      return f.write_str("MinusPlus");
    case ::kelm::core::num::flt2dec::Sign::MinusPlusRaw:
      return f.write_str("MinusPlusRaw");
  }
  return Ok();
}


Result Debug<::kelm::core::num::fmt::Formatted>::fmt(const ::kelm::core::num::fmt::Formatted& v, Formatter& f) {
  return f.debug_struct("Formatted").field("sign", v.sign).field("parts", v.parts).finish();
}

Result Debug<::kelm::core::num::flt2dec::decoder::Decoded>::fmt(const ::kelm::core::num::flt2dec::decoder::Decoded& d,
                                                                Formatter& f) {
  return f.debug_struct("Decoded")
      .field("mant", d.mant)
      .field("minus", d.minus)
      .field("plus", d.plus)
      .field("exp", d.exp)
      .field("inclusive", d.inclusive)
      .finish();
}

Result Debug<::kelm::core::num::flt2dec::decoder::FullDecoded>::fmt(
    const ::kelm::core::num::flt2dec::decoder::FullDecoded& d, Formatter& f) {
  switch (d.kind) {
    case ::kelm::core::num::flt2dec::decoder::FullDecoded::Kind::Nan:
      return f.write_str("Nan");
    case ::kelm::core::num::flt2dec::decoder::FullDecoded::Kind::Infinite:
      return f.write_str("Infinite");
    case ::kelm::core::num::flt2dec::decoder::FullDecoded::Kind::Zero:
      return f.write_str("Zero");
    case ::kelm::core::num::flt2dec::decoder::FullDecoded::Kind::Finite:
      return f.debug_tuple("Finite").field(d.finite).finish();
  }
  return Ok();
}

}  // namespace kelm::core::fmt
