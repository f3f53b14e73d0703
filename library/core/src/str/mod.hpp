// The UTF-8 string slice `Str`: a borrowed pointer and byte length whose bytes
// are always valid UTF-8.
//
// A `Str` is built from a literal, or from bytes that the validator of
// core::str::converts has accepted (or that are valid by construction, such
// as the digits a formatter renders); `from_utf8_unchecked` is the one door
// for the latter.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <cstring>
#include <type_traits>

#include "core/src/panic/location.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::str {

/// Parsing a value from text; specialised per type with
/// `using Err = ...;` and `static Result<T, Err> from_str(Str)`.
template <class T>
struct FromStr;

namespace iter {
class Chars;
class CharIndices;
class Bytes;
class EncodeUtf16;
class EscapeDebug;
class EscapeDefault;
class EscapeUnicode;
class Lines;
class LinesAny;
class SplitWhitespace;
class SplitAsciiWhitespace;
}  // namespace iter

class Str {
 public:
  constexpr Str() : ptr_(""), len_(0) {}
  /// A literal; its length excludes the terminating NUL.
  template <usize N>
  constexpr Str(const char (&literal)[N]) : ptr_(literal), len_(N - 1) {}
  /// A NUL-terminated text known to be valid UTF-8 (for example
  /// `__builtin_FILE()`).
  static constexpr Str from_c_str(const char* s) { return Str(s, __builtin_strlen(s)); }
  /// Bytes that are known to be valid UTF-8.  The caller guarantees validity.
  static constexpr Str from_utf8_unchecked(const char* ptr, usize len) { return Str(ptr, len); }
  static Str from_utf8_unchecked(const u8* ptr, usize len) {
    return Str(reinterpret_cast<const char*>(ptr), len);
  }

  constexpr usize len() const { return len_; }
  constexpr bool is_empty() const { return len_ == 0; }
  constexpr const char* data() const { return ptr_; }
  const u8* as_ptr() const { return reinterpret_cast<const u8*>(ptr_); }
  /// The byte at `i`; panics when `i` is out of bounds.
  u8 byte(usize i, Location loc = Location::caller()) const;

  constexpr const char* begin() const { return ptr_; }
  constexpr const char* end() const { return ptr_ + len_; }

  /// Whether `index` is the first byte of a character or the end of the text.
  constexpr bool is_char_boundary(usize index) const {
    if (index == 0 || index == len_) return true;
    if (index > len_) return false;
    return static_cast<signed char>(ptr_[index]) >= -0x40;
  }
  /// The number of characters (Unicode scalar values).
  usize char_count() const;

  /// The text from `begin` to `end` (bytes).  Panics through
  /// `slice_error_fail` when a bound is out of range, the bounds are reversed
  /// or a bound is not on a character boundary.
  Str slice(usize begin, usize end, Location loc = Location::caller()) const;
  Str slice_from(usize begin, Location loc = Location::caller()) const;
  Str slice_to(usize end, Location loc = Location::caller()) const;
  /// Slicing without any check; the caller guarantees valid boundaries.
  constexpr Str slice_unchecked(usize begin, usize end) const { return Str(ptr_ + begin, end - begin); }

  bool starts_with(Str prefix) const {
    return prefix.len_ <= len_ && ::std::memcmp(ptr_, prefix.ptr_, prefix.len_) == 0;
  }
  bool ends_with(Str suffix) const {
    return suffix.len_ <= len_ && ::std::memcmp(ptr_ + len_ - suffix.len_, suffix.ptr_, suffix.len_) == 0;
  }

  constexpr bool operator==(const Str& other) const {
    if (len_ != other.len_) return false;
    if (::std::is_constant_evaluated()) {
      for (usize i = 0; i < len_; ++i)
        if (ptr_[i] != other.ptr_[i]) return false;
      return true;
    } else {
      return len_ == 0 || ::std::memcmp(ptr_, other.ptr_, len_) == 0;
    }
  }
  /// Byte-wise lexicographic order, as for byte slices.
  int compare(const Str& other) const;
  bool operator<(const Str& other) const { return compare(other) < 0; }

  /// The text from `begin` to `end` inclusive; panics "attempted to index
  /// str up to maximum usize" when `end` is the largest index, otherwise as
  /// `slice`.
  Str slice_inclusive(usize begin, usize end, Location loc = Location::caller()) const;
  /// Whether every byte is ASCII.
  bool is_ascii() const;
  /// Case-insensitive equality for ASCII letters; other bytes compare exactly.
  bool eq_ignore_ascii_case(Str other) const;

  // Iteration (core/src/str/iter.hpp).  Each iterator borrows this text.
  iter::Chars chars() const;
  iter::CharIndices char_indices() const;
  iter::Bytes bytes() const;
  /// UTF-16 units of the text.
  iter::EncodeUtf16 encode_utf16() const;
  /// The `Debug` escape of every character (grapheme extenders escaped
  /// only as the first character).
  iter::EscapeDebug escape_debug() const;
  iter::EscapeDefault escape_default() const;
  iter::EscapeUnicode escape_unicode() const;

  // Searching and splitting (core/src/str/split.hpp).  A pattern is a
  // character (`char32_t`, or an ASCII `char`), a text (`Str`, a literal,
  // a `String`), a character predicate `bool(*)(char32_t)`, or a slice of
  // characters (any of them).
  template <class P>
  bool contains(const P& pat) const;
  /// The byte index of the first match, or nothing.
  template <class P>
  auto find(const P& pat) const;
  /// The byte index of the last match (double-ended patterns), or nothing.
  template <class P>
  auto rfind(const P& pat) const;
  /// The pieces between matches, with a final piece (possibly empty).
  template <class P>
  auto split(const P& pat) const;
  /// As `split`, from the back (double-ended patterns).
  template <class P>
  auto rsplit(const P& pat) const;
  /// As `split`, without an empty final piece.
  template <class P>
  auto split_terminator(const P& pat) const;
  /// The text before and after the first match, or nothing.
  template <class P>
  auto split_once(const P& pat) const;
  /// The text before and after the last match, or nothing.
  template <class P>
  auto rsplit_once(const P& pat) const;
  /// Lines ended by "\n" or "\r\n" (the ending is not part of the line; a
  /// final empty line is not produced).
  iter::Lines lines() const;
  iter::LinesAny lines_any() const;
  /// Pieces separated by any amount of white space, none of them empty.
  iter::SplitWhitespace split_whitespace() const;
  iter::SplitAsciiWhitespace split_ascii_whitespace() const;

  /// Without leading and trailing white space (a sub-slice, no copy).
  Str trim() const;
  Str trim_start() const;
  Str trim_end() const;
  Str trim_left() const { return trim_start(); }
  Str trim_right() const { return trim_end(); }

  /// `FromStr<T>::from_str(*this)`.
  template <class T>
  auto parse() const {
    return FromStr<T>::from_str(*this);
  }

 private:
  constexpr Str(const char* ptr, usize len) : ptr_(ptr), len_(len) {}
  const char* ptr_;
  usize len_;
};

/// Text whose bytes may be changed in place (ASCII case changes keep it
/// valid).  Made by `converts::from_utf8_mut`.
class StrMut {
 public:
  /// Bytes that the caller guarantees to be valid UTF-8.
  static StrMut from_utf8_unchecked_mut(u8* ptr, usize len) { return StrMut(ptr, len); }
  Str as_str() const { return Str::from_utf8_unchecked(ptr_, len_); }
  operator Str() const { return as_str(); }
  u8* as_mut_ptr() const { return ptr_; }
  usize len() const { return len_; }
  /// A to Z become a to z in place; other bytes stay.
  void make_ascii_lowercase() const;
  /// a to z become A to Z in place; other bytes stay.
  void make_ascii_uppercase() const;

 private:
  StrMut(u8* ptr, usize len) : ptr_(ptr), len_(len) {}
  u8* ptr_;
  usize len_;
};

/// Reports an invalid slicing of `s` from `begin` to `end` (out of bounds,
/// reversed, or inside a character) and panics; never returns.
[[noreturn, gnu::cold, gnu::noinline]] void slice_error_fail(Str s, usize begin, usize end, Location loc);

namespace traits {
/// "attempted to index str up to maximum usize"
[[noreturn, gnu::cold, gnu::noinline]] void str_index_overflow_fail(Location loc = Location::caller());
}  // namespace traits

}  // namespace kelm::core::str

namespace kelm::core::panic {
inline str::Str Location::file() const { return str::Str::from_utf8_unchecked(file_ptr_, file_len_); }
inline bool Location::operator==(const Location& other) const {
  return file() == other.file() && line_ == other.line_ && col_ == other.col_;
}
}  // namespace kelm::core::panic

namespace kelm {
using core::str::Str;
}

#include "core/src/cycle/leave.hpp"
