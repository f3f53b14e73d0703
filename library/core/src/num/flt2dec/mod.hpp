// Float-to-decimal conversion: digit generation (strategy/grisu.hpp, with
// strategy/dragon.hpp as the always-exact fallback) and the layouts that turn
// digits into a signed list of parts for the formatter.
//
// Digits d1...dn with exponent k mean 0.d1d2...dn * 10^k.  Nothing here
// allocates: digits go into the caller's buffer, parts into the caller's
// part array, and a `Formatted` borrows both.
#pragma once

#include "core/src/fmt/impls.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/num/flt2dec/decoder.hpp"
#include "core/src/num/fmt.hpp"
#include "core/src/option.hpp"
#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::num::flt2dec {

/// The digit buffer length shortest mode needs for any f64.
inline constexpr usize MAX_SIG_DIGITS = 17;

/// Digits written at the start of a caller's buffer and their exponent k.
struct Digits {
  Slice<const u8> digits;
  i16 exp;
};

/// Shortest and exact digit generators (strategy::grisu::format_shortest...).
using FormatShortest = Digits (*)(const decoder::Decoded&, Slice<u8>);
using FormatExact = Digits (*)(const decoder::Decoded&, Slice<u8>, i16 limit);

/// Adds one unit in the last place of the ASCII digits in place.  Returns
/// the carry digit when every digit was '9' (the digits become 100...0 and
/// the caller raises the exponent; '0' is the digit it may append), '1' for
/// an empty slice, and nothing otherwise.
Option<u8> round_up(Slice<u8> digits);

/// How the sign is written.
enum class Sign : u8 {
  Minus = 0,         // "-" for negative non-zero values
  MinusRaw = 1,      // "-" for every negative value, zero included
  MinusPlus = 2,     // "-" for negative non-zero values, "+" otherwise
  MinusPlusRaw = 3,  // "-" for every negative value, "+" otherwise
};

/// The sign text of a value of class `decoded` ("" for NaN always).
Str determine_sign(Sign sign, const decoder::FullDecoded& decoded, bool negative);

/// The digit buffer an exact mode needs for a value with binary exponent
/// `exp`: at most 828 for any f64.
constexpr usize estimate_max_buf_len(i16 exp) { return 21 + (usize(i32(exp) * (exp < 0 ? -12 : 5)) >> 4); }

/// Decimal layout of digits with exponent `exp` and at least `frac_digits`
/// fractional digits.  Panics unless the digits are non-empty, start above
/// '0' and `parts` has room for 4.  Returns the used parts.
Slice<const Part> digits_to_dec_str(Slice<const u8> buf, i16 exp, usize frac_digits, Slice<Part> parts);

/// Exponential layout d.ddd e k-1 with at least `min_ndigits` significant
/// digits (zeros added).  Panics unless the digits are non-empty, start above
/// '0' and `parts` has room for 6.
Slice<const Part> digits_to_exp_str(Slice<const u8> buf, i16 exp, usize min_ndigits, bool upper, Slice<Part> parts);

/// The layouts of a decoded value.  Each panics on the contract violations
/// its public counterpart below names.
Formatted to_shortest_str_decoded(FormatShortest format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                  usize frac_digits, Slice<u8> buf, Slice<Part> parts);
Formatted to_shortest_exp_str_decoded(FormatShortest format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                      i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf, Slice<Part> parts);
Formatted to_exact_exp_str_decoded(FormatExact format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                   usize ndigits, bool upper, Slice<u8> buf, Slice<Part> parts);
Formatted to_exact_fixed_str_decoded(FormatExact format, bool negative, const decoder::FullDecoded& full, Sign sign,
                                     usize frac_digits, Slice<u8> buf, Slice<Part> parts);

/// As `to_exact_fixed_str_decoded`, without a digit generator, where plain
/// integer arithmetic gives the exact digits: integers (any magnitude, by
/// a product with a power of two held in decimal) and values whose
/// `frac_digits` (at most 19) rounding fits in 64 bits.  Nothing when the
/// value is outside those ranges or `buf` is shorter than its digits; the
/// text is the one the generators give, ties rounding to even (and 0.5 at
/// no fractional digit up, as they do).  Panics on parts.len() < 4.
Option<Formatted> to_exact_fixed_str_direct(bool negative, const decoder::FullDecoded& full, Sign sign,
                                            usize frac_digits, Slice<u8> buf, Slice<Part> parts);

/// Room for the text of any f32 or f64 in shortest decimal layout with at
/// most one required fractional digit (the longest, "-0." then 323 zeros and
/// a digit, or 17 digits with 292 zeros and ".0", stay below it).
inline constexpr usize SHORTEST_TEXT_MAX = 352;

/// The text `to_shortest_str_decoded` lays out as parts, written straight
/// into `out`: the bytes written, or nothing (and `out` unspecified) when
/// `out` is too short.  Panics like `to_shortest_str_decoded`, except that
/// no part array is involved.
Option<usize> to_shortest_text_decoded(FormatShortest format, bool negative, const decoder::FullDecoded& full,
                                       Sign sign, usize frac_digits, Slice<u8> out);

/// Shortest digits in decimal layout with at least `frac_digits` fractional
/// digits.  Panics "assertion failed: parts.len() >= 4" and "assertion failed:
/// buf.len() >= MAX_SIG_DIGITS".
template <class F>
Formatted to_shortest_str(FormatShortest format, F v, Sign sign, usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
  auto d = decoder::decode(v);
  return to_shortest_str_decoded(format, d.negative, d.decoded, sign, frac_digits, buf, parts);
}

/// The text of `to_shortest_str` written into `out` (see
/// `to_shortest_text_decoded`).
template <class F>
Option<usize> to_shortest_text(FormatShortest format, F v, Sign sign, usize frac_digits, Slice<u8> out) {
  auto d = decoder::decode(v);
  return to_shortest_text_decoded(format, d.negative, d.decoded, sign, frac_digits, out);
}

/// Shortest digits, in decimal layout when lo < k <= hi, else exponential.
/// Panics on parts.len() < 6, buf.len() < MAX_SIG_DIGITS and lo > hi.
template <class F>
Formatted to_shortest_exp_str(FormatShortest format, F v, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf,
                              Slice<Part> parts) {
  auto d = decoder::decode(v);
  return to_shortest_exp_str_decoded(format, d.negative, d.decoded, sign, dec_lo, dec_hi, upper, buf, parts);
}

/// Exactly `ndigits` significant digits (correctly rounded) in exponential
/// layout.  Panics on parts.len() < 6, ndigits == 0, and a buffer shorter
/// than both ndigits and estimate_max_buf_len.
template <class F>
Formatted to_exact_exp_str(FormatExact format, F v, Sign sign, usize ndigits, bool upper, Slice<u8> buf,
                           Slice<Part> parts) {
  auto d = decoder::decode(v);
  return to_exact_exp_str_decoded(format, d.negative, d.decoded, sign, ndigits, upper, buf, parts);
}

/// Exactly `frac_digits` fractional digits (correctly rounded) in decimal
/// layout.  Panics on parts.len() < 4 and a buffer shorter than
/// estimate_max_buf_len.
template <class F>
Formatted to_exact_fixed_str(FormatExact format, F v, Sign sign, usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
  auto d = decoder::decode(v);
  return to_exact_fixed_str_decoded(format, d.negative, d.decoded, sign, frac_digits, buf, parts);
}

}  // namespace kelm::core::num::flt2dec

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::core::num::flt2dec::Sign> {
  static Result fmt(const ::kelm::core::num::flt2dec::Sign& s, Formatter& f);
};
template <>
struct Debug<::kelm::core::num::fmt::Formatted> {
  static Result fmt(const ::kelm::core::num::fmt::Formatted& v, Formatter& f);
};
}  // namespace kelm::core::fmt
