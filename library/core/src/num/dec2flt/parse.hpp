// The syntax of decimal float literals: integral digits, an optional point
// with fractional digits, an optional exponent.  No sign (see
// dec2flt::extract_sign), no words; every malformed text is `Invalid`.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::num::dec2flt::parse {

enum class Sign : u8 { Positive, Negative };

/// integral.fractional * 10^exp; the digit runs borrow from the input.
struct Decimal {
  Slice<const u8> integral;
  Slice<const u8> fractional;
  i64 exp;

  static constexpr Decimal new_(Slice<const u8> integral, Slice<const u8> fractional, i64 exp) {
    return Decimal{integral, fractional, exp};
  }
  bool operator==(const Decimal& o) const;
};

/// The outcome of parsing; the shortcuts are exponents too large to evaluate.
struct ParseResult {
  enum class Kind : u8 { Valid, ShortcutToInf, ShortcutToZero, Invalid };
  Kind kind;
  Decimal decimal;  // meaningful for Valid only

  static constexpr ParseResult valid(const Decimal& d) { return {Kind::Valid, d}; }
  static constexpr ParseResult shortcut_to_inf() { return {Kind::ShortcutToInf, {}}; }
  static constexpr ParseResult shortcut_to_zero() { return {Kind::ShortcutToZero, {}}; }
  static constexpr ParseResult invalid() { return {Kind::Invalid, {}}; }
  bool operator==(const ParseResult& o) const {
    return kind == o.kind && (kind != Kind::Valid || decimal == o.decimal);
  }
};

/// Splits an unsigned decimal literal.  Never panics.
ParseResult parse_decimal(Str text);

/// The exponent after "e"/"E" (optional sign, digits; 18 or more significant
/// digits shortcut to infinity or zero unless the mantissa is zero), with the
/// digits already parsed.
ParseResult parse_exp(Slice<const u8> integral, Slice<const u8> fractional, Slice<const u8> rest);

}  // namespace kelm::core::num::dec2flt::parse

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::core::num::dec2flt::parse::Decimal> {
  static Result fmt(const ::kelm::core::num::dec2flt::parse::Decimal& d, Formatter& f);
};
template <>
struct Debug<::kelm::core::num::dec2flt::parse::ParseResult> {
  static Result fmt(const ::kelm::core::num::dec2flt::parse::ParseResult& r, Formatter& f);
};
template <>
struct Debug<::kelm::core::num::dec2flt::parse::Sign> {
  static Result fmt(const ::kelm::core::num::dec2flt::parse::Sign& s, Formatter& f);
};
}  // namespace kelm::core::fmt
