// The failures of building a `String` from UTF-8 bytes or UTF-16 units, and
// the lossy conversion.  The constructors themselves are members of
// `String` (alloc/src/string.hpp): `from_utf8`, `from_utf8_lossy`, `from_utf16`.
#pragma once

#include "alloc/src/borrow.hpp"
#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/str/error.hpp"

namespace kelm::alloc::string {

/// Bytes that are not UTF-8, given back with the validator's error.
class FromUtf8Error {
 public:
  FromUtf8Error(Vec<u8> bytes, core::str::Utf8Error error) : bytes_(::std::move(bytes)), error_(error) {}
  Slice<const u8> as_bytes() const { return bytes_.as_slice(); }
  /// The buffer that failed, without a copy.
  Vec<u8> into_bytes() && { return ::std::move(bytes_); }
  core::str::Utf8Error utf8_error() const { return error_; }
  /// "invalid utf-8"
  static Str description() { return "invalid utf-8"; }

 private:
  Vec<u8> bytes_;
  core::str::Utf8Error error_;
};

/// UTF-16 with an unpaired surrogate.
struct FromUtf16Error {
  Unit _0;
  /// "invalid utf-16"
  static Str description() { return "invalid utf-16"; }
};

}  // namespace kelm::alloc::string

namespace kelm::core::fmt {
template <>
struct Display<::kelm::alloc::string::FromUtf8Error> {
  static Result fmt(const ::kelm::alloc::string::FromUtf8Error& e, Formatter& f) {
    return Display<str::Utf8Error>::fmt(e.utf8_error(), f);
  }
};
template <>
struct Debug<::kelm::alloc::string::FromUtf8Error> {
  static Result fmt(const ::kelm::alloc::string::FromUtf8Error& e, Formatter& f) {
    Slice<const u8> bytes = e.as_bytes();
    str::Utf8Error error = e.utf8_error();
    return f.debug_struct("FromUtf8Error").field("bytes", bytes).field("error", error).finish();
  }
};
template <>
struct Display<::kelm::alloc::string::FromUtf16Error> {
  static Result fmt(const ::kelm::alloc::string::FromUtf16Error&, Formatter& f) {
    return f.write_str("invalid utf-16: lone surrogate found");
  }
};
template <>
struct Debug<::kelm::alloc::string::FromUtf16Error> {
  static Result fmt(const ::kelm::alloc::string::FromUtf16Error& e, Formatter& f) {
    return f.debug_tuple("FromUtf16Error").field(e._0).finish();
  }
};
}  // namespace kelm::core::fmt
