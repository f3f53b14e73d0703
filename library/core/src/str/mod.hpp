// The UTF-8 string slice `Str`: a borrowed pointer and byte length whose bytes
// are always valid UTF-8.
//
// A `Str` is built from a literal, or from bytes that the validator of
// core::str::converts has accepted (or that are valid by construction, such
// as the digits a formatter renders); `from_utf8_unchecked` is the one door
// for the latter.
#pragma once

#include <cstring>
#include <type_traits>

#include "core/src/panic/location.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::str {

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

 private:
  constexpr Str(const char* ptr, usize len) : ptr_(ptr), len_(len) {}
  const char* ptr_;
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
