// Decimal text to f32 and f64: `FromStr<f64>::from_str("2.5e-3")`.
//
// Accepted: an optional "+" or "-", then either a decimal literal (digits,
// an optional point with digits, at least one digit in all; an optional
// exponent "e"/"E" with optional sign and digits) or one of the words "inf",
// "infinity", "nan" in any case.  The result is the correctly rounded value
// (to nearest, ties to even) for any number of digits and any exponent;
// out-of-range values become infinity or zero.  The empty text is `Empty`,
// everything else unaccepted `Invalid`.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/num/dec2flt/fast.hpp"
#include "core/src/num/dec2flt/parse.hpp"
#include "core/src/result.hpp"
#include "core/src/str/from_str.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::num::dec2flt {

enum class FloatErrorKind : u8 { Empty = 0, Invalid = 1 };

/// Why a text is not a float.
struct ParseFloatError {
  FloatErrorKind kind;
  /// "cannot parse float from empty string" or "invalid float literal".
  Str description() const;
  constexpr bool operator==(const ParseFloatError&) const = default;
};
constexpr ParseFloatError pfe_empty() { return {FloatErrorKind::Empty}; }
constexpr ParseFloatError pfe_invalid() { return {FloatErrorKind::Invalid}; }

struct SignedText {
  parse::Sign sign;
  Str rest;
};
/// Splits a leading "-" or "+" off a non-empty text.
SignedText extract_sign(Str s);

/// A bound on the digits an exact conversion of `decimal` works with at exponent e.
u64 bound_intermediate_digits(const parse::Decimal& decimal, i64 e);

/// The whole conversion: the value of `s` as documented above, or why it is
/// not one.
result::Result<f64, ParseFloatError> parse_f64(Str s);
result::Result<f32, ParseFloatError> parse_f32(Str s);
/// The same results without the common-case shortcut of fast.hpp: what
/// `FromStr` calls for the texts that shortcut declines.
result::Result<f64, ParseFloatError> parse_f64_general(Str s);
result::Result<f32, ParseFloatError> parse_f32_general(Str s);

/// The conversion as `FromStr` runs it: the common plain literal inline
/// (fast.hpp), anything else through the out-of-line general route.
template <class F>
[[gnu::always_inline]] inline result::Result<F, ParseFloatError> parse_inline(Str s) {
  F v;
  if (!s.is_empty() && fast::signed_decimal<F>(s, v)) [[likely]]
    return ::kelm::core::result::Ok(v);
  if constexpr (sizeof(F) == sizeof(f64))
    return parse_f64_general(s);
  else
    return parse_f32_general(s);
}

}  // namespace kelm::core::num::dec2flt

namespace kelm::core::str {
template <>
struct FromStr<f64> {
  using Err = ::kelm::core::num::dec2flt::ParseFloatError;
  /// The common plain literal is converted inline; anything else calls the library.
  static result::Result<f64, Err> from_str(Str s) { return ::kelm::core::num::dec2flt::parse_inline<f64>(s); }
};
template <>
struct FromStr<f32> {
  using Err = ::kelm::core::num::dec2flt::ParseFloatError;
  static result::Result<f32, Err> from_str(Str s) { return ::kelm::core::num::dec2flt::parse_inline<f32>(s); }
};
}  // namespace kelm::core::str

namespace kelm::core::fmt {
template <>
struct Display<::kelm::core::num::dec2flt::ParseFloatError> {
  static Result fmt(const ::kelm::core::num::dec2flt::ParseFloatError& e, Formatter& f);
};
template <>
struct Debug<::kelm::core::num::dec2flt::ParseFloatError> {
  static Result fmt(const ::kelm::core::num::dec2flt::ParseFloatError& e, Formatter& f);
};
template <>
struct Debug<::kelm::core::num::dec2flt::FloatErrorKind> {
  static Result fmt(const ::kelm::core::num::dec2flt::FloatErrorKind& k, Formatter& f);
};
}  // namespace kelm::core::fmt
