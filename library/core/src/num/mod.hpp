// Integer parsing: `from_str_radix` for every integer width, and `FromStr`
// (radix 10) for the integers.
//
//   Result<u8, ParseIntError> r = core::num::from_str_radix<u8>("ff", 16);  // Ok(255)
//   auto v = core::str::FromStr<i32>::from_str("-42");                     // Ok(-42)
//
// Parsing is strict: an optional leading '+' (or '-' for signed types), then
// at least one digit of the radix and nothing else; no whitespace, prefixes
// or separators.  The error names the first offending byte's problem.
#pragma once

#include "core/src/num/error.hpp"
#include "core/src/num/integer.hpp"
#include "core/src/panic/location.hpp"
#include "core/src/result.hpp"
#include "core/src/str/from_str.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::num {

/// Panics "from_str_radix_int: must lie in the range `[2, 36]` - found {radix}"
/// at the library's fixed site for this check.
[[noreturn, gnu::cold, gnu::noinline]] void from_str_radix_panic(u32 radix);

namespace detail {

/// The value of digit byte `c`: 0-9 for '0'-'9', 10-35 for 'a'-'z' and
/// 'A'-'Z'; 36 or more for any other byte.  The caller compares it with the
/// radix, which also rejects letters below radix 11.
constexpr u32 digit_value(u8 c) {
  u32 d = static_cast<u32>(c) - '0';
  if (d < 10) return d;
  // Setting bit 5 maps 'A'-'Z' onto 'a'-'z' and no other byte into them.
  u32 l = (static_cast<u32>(c) | 0x20) - 'a';
  return l < 26 ? l + 10 : 36;
}

template <class T>
constexpr result::Result<T, ParseIntError> fail(IntErrorKind kind) {
  return result::Err(ParseIntError(kind));
}

/// The sign and the digits of `src`, or the `Empty` error.  '-' is a sign
/// only for signed types; for the others it stays in the digits.
struct Signed {
  const u8* digits;
  usize len;
  bool negative;
};
template <bool AllowMinus>
inline bool split_sign(Str src, Signed& out) {
  const u8* p = reinterpret_cast<const u8*>(src.data());
  usize n = src.len();
  out.negative = false;
  if (n != 0 && (p[0] == '+' || (AllowMinus && p[0] == '-'))) {
    out.negative = p[0] == '-';
    ++p;
    --n;
  }
  out.digits = p;
  out.len = n;
  return n != 0;
}

/// The general parse, for any radix in 2..=36 (not checked here): checked
/// multiply and add (or subtract, for negative values, so that the most
/// negative value parses) per digit.
template <Integer T>
result::Result<T, ParseIntError> parse_generic(Str src, u32 radix) {
  Signed s;
  if (!split_sign<is_signed<T>>(src, s)) return fail<T>(IntErrorKind::Empty);
  T result = 0;
  const T r = static_cast<T>(radix);
  if (!s.negative) {
    for (usize i = 0; i < s.len; ++i) {
      u32 d = digit_value(s.digits[i]);
      if (d >= radix) return fail<T>(IntErrorKind::InvalidDigit);
      if (__builtin_mul_overflow(result, r, &result)) return fail<T>(IntErrorKind::Overflow);
      if (__builtin_add_overflow(result, static_cast<T>(d), &result)) return fail<T>(IntErrorKind::Overflow);
    }
  } else {
    for (usize i = 0; i < s.len; ++i) {
      u32 d = digit_value(s.digits[i]);
      if (d >= radix) return fail<T>(IntErrorKind::InvalidDigit);
      if (__builtin_mul_overflow(result, r, &result)) return fail<T>(IntErrorKind::Underflow);
      if (__builtin_sub_overflow(result, static_cast<T>(d), &result)) return fail<T>(IntErrorKind::Underflow);
    }
  }
  return result::Ok(result);
}

/// The radix-10 parse of the types up to 64 bits: the digit test is one
/// subtraction and compare, and the multiply can overflow only when the
/// value so far is beyond max / 10 (min / 10 when negative).  Gives exactly
/// the result of `parse_generic(src, 10)`.
template <Integer T>
  requires(sizeof(T) <= 8)
result::Result<T, ParseIntError> parse_decimal(Str src) {
  Signed s;
  if (!split_sign<is_signed<T>>(src, s)) return fail<T>(IntErrorKind::Empty);
  T result = 0;
  if (!s.negative) {
    constexpr T LIMIT = max_value<T>() / 10;
    for (usize i = 0; i < s.len; ++i) {
      u8 d = static_cast<u8>(s.digits[i] - '0');
      if (d > 9) return fail<T>(IntErrorKind::InvalidDigit);
      if (result > LIMIT) return fail<T>(IntErrorKind::Overflow);
      result = static_cast<T>(result * 10);
      if (result > static_cast<T>(max_value<T>() - d)) return fail<T>(IntErrorKind::Overflow);
      result = static_cast<T>(result + d);
    }
  } else {
    // Truncating division rounds min / 10 towards zero, which is the
    // smallest value whose product with 10 still fits.
    constexpr T LIMIT = min_value<T>() / 10;
    for (usize i = 0; i < s.len; ++i) {
      u8 d = static_cast<u8>(s.digits[i] - '0');
      if (d > 9) return fail<T>(IntErrorKind::InvalidDigit);
      if (result < LIMIT) return fail<T>(IntErrorKind::Underflow);
      result = static_cast<T>(result * 10);
      if (result < static_cast<T>(min_value<T>() + d)) return fail<T>(IntErrorKind::Underflow);
      result = static_cast<T>(result - d);
    }
  }
  return result::Ok(result);
}

}  // namespace detail

/// Parses `src` as an integer of type `T` in `radix`: an optional '+' (or
/// '-' for signed `T`) and one or more digits ('0'-'9', then 'a'-'z' or
/// 'A'-'Z' above radix 10).  Returns the value, or the `ParseIntError` of
/// the first offending byte (`Empty`, `InvalidDigit`, `Overflow`,
/// `Underflow`).  Panics when `radix` is outside 2..=36; that panic reports
/// the library's fixed site of the check, not `loc`.
template <Integer T>
result::Result<T, ParseIntError> from_str_radix(Str src, u32 radix,
                                                [[maybe_unused]] Location loc = Location::caller()) {
  if (radix < 2 || radix > 36) [[unlikely]]
    from_str_radix_panic(radix);
  return detail::parse_generic<T>(src, radix);
}

}  // namespace kelm::core::num

namespace kelm::core::str {
/// Radix-10 parsing of the integers; the errors of `from_str_radix`.
template <::kelm::core::num::Integer T>
struct FromStr<T> {
  static result::Result<T, ::kelm::core::num::ParseIntError> from_str(Str src) {
    if constexpr (sizeof(T) <= 8)
      return ::kelm::core::num::detail::parse_decimal<T>(src);
    else
      return ::kelm::core::num::detail::parse_generic<T>(src, 10);
  }
};
}  // namespace kelm::core::str
