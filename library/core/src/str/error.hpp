// Errors of text conversions: `Utf8Error` from the validator and
// `ParseBoolError` from parsing a boolean.
#pragma once

#include "core/src/fmt/impls.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"

namespace kelm::core::str {

template <class T>
struct FromStr;

namespace error {

/// Where and how validation failed.
///
/// `valid_up_to` is the length of the longest valid prefix.  `error_len` is
/// absent when the input ended inside a sequence that was valid so far, else
/// 1, 2 or 3: the bytes that form the invalid sequence, which a decoder
/// skips before resuming.
struct Utf8Error {
  usize valid_up_to_;
  Option<u8> error_len_;

  usize valid_up_to() const { return valid_up_to_; }
  Option<usize> error_len() const {
    if (error_len_.is_some()) return static_cast<usize>(*error_len_);
    return None;
  }
  bool operator==(const Utf8Error&) const = default;
  /// "invalid utf-8: corrupt contents"
  static Str description() { return "invalid utf-8: corrupt contents"; }
};

/// A string that is neither `true` nor `false`.
struct ParseBoolError {
  Unit _priv;
  bool operator==(const ParseBoolError&) const = default;
  /// "failed to parse bool"
  static Str description() { return "failed to parse bool"; }
};

}  // namespace error

using error::ParseBoolError;
using error::Utf8Error;

/// Exactly "true" or "false".
template <>
struct FromStr<bool> {
  using Err = ParseBoolError;
  static result::Result<bool, Err> from_str(Str s) {
    if (s == Str("true")) return result::Ok(true);
    if (s == Str("false")) return result::Ok(false);
    return result::Err(ParseBoolError{});
  }
};

}  // namespace kelm::core::str

namespace kelm::core::fmt {
/// "invalid utf-8 sequence of {} bytes from index {}", or with `error_len`
/// absent "incomplete utf-8 byte sequence from index {}".
template <>
struct Display<str::Utf8Error> {
  static Result fmt(const str::Utf8Error& e, Formatter& f);
};
template <>
struct Debug<str::Utf8Error> {
  static Result fmt(const str::Utf8Error& e, Formatter& f) {
    return f.debug_struct("Utf8Error").field("valid_up_to", e.valid_up_to_).field("error_len", e.error_len_).finish();
  }
};
template <>
struct Display<str::ParseBoolError> {
  static Result fmt(const str::ParseBoolError&, Formatter& f) {
    return f.pad("provided string was not `true` or `false`");
  }
};
template <>
struct Debug<str::ParseBoolError> {
  static Result fmt(const str::ParseBoolError& e, Formatter& f) {
    return f.debug_struct("ParseBoolError").field("_priv", e._priv).finish();
  }
};
}  // namespace kelm::core::fmt
