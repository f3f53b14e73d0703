// Conversions into characters and their errors: integers (`try_from`) and
// strings (`FromStr<char32_t>`).
#pragma once

#include "core/src/char/mod.hpp"
#include "core/src/result.hpp"
#include "core/src/str/mod.hpp"
#include "core/src/fmt/impls.hpp"

namespace kelm::core::char_ {

/// An integer that is not a scalar value.
struct CharTryFromError {
  Unit _0;
  bool operator==(const CharTryFromError&) const = default;
  /// "converted integer out of range for `char`"
  static Str description() { return "converted integer out of range for `char`"; }
};

/// `v` as a character, or `CharTryFromError` for surrogates and values above U+10FFFF.
constexpr result::Result<char32_t, CharTryFromError> try_from(u32 v) {
  if (is_scalar(v)) return result::Ok(static_cast<char32_t>(v));
  return result::Err(CharTryFromError{});
}

enum class CharErrorKind : u8 { EmptyString = 0, TooManyChars = 1 };

/// Parsing a character from a string that is empty or holds more than one.
struct ParseCharError {
  CharErrorKind kind;
  bool operator==(const ParseCharError&) const = default;
  /// "cannot parse char from empty string" or "too many characters in string"
  Str description() const {
    return kind == CharErrorKind::EmptyString ? Str("cannot parse char from empty string")
                                              : Str("too many characters in string");
  }
};

}  // namespace kelm::core::char_

namespace kelm::core::str {
template <class T>
struct FromStr;
/// Exactly one character.
template <>
struct FromStr<char32_t> {
  using Err = char_::ParseCharError;
  static result::Result<char32_t, Err> from_str(Str s);
};
}  // namespace kelm::core::str

namespace kelm::core::fmt {
template <>
struct Display<char_::CharTryFromError> {
  static Result fmt(const char_::CharTryFromError& e, Formatter& f) { return f.pad(e.description()); }
};
template <>
struct Debug<char_::CharTryFromError> {
  static Result fmt(const char_::CharTryFromError& e, Formatter& f) {
    return f.debug_tuple("CharTryFromError").field(e._0).finish();
  }
};
template <>
struct Debug<char_::CharErrorKind> {
  static Result fmt(const char_::CharErrorKind& k, Formatter& f) {
    return f.write_str(k == char_::CharErrorKind::EmptyString ? Str("EmptyString") : Str("TooManyChars"));
  }
};
template <>
struct Display<char_::ParseCharError> {
  static Result fmt(const char_::ParseCharError& e, Formatter& f) { return f.pad(e.description()); }
};
template <>
struct Debug<char_::ParseCharError> {
  static Result fmt(const char_::ParseCharError& e, Formatter& f) {
    return f.debug_struct("ParseCharError").field("kind", e.kind).finish();
  }
};
}  // namespace kelm::core::fmt
