// `String`: an owned, growable UTF-8 string, a byte vector whose contents
// are always valid UTF-8.  Move-only; `clone()` copies explicitly.
//
// A string is a formatting sink: `write_str`, `write_char` and `write_fmt`
// append and never fail (growth failures panic "capacity overflow" or abort
// through the allocation-error path).  `StringWriter` adapts a string to the
// `fmt::Write` interface where one is needed by reference.
#pragma once

#include "alloc/src/vec.hpp"
#include "core/src/fmt/mod.hpp"

namespace kelm::alloc::borrow {
template <class B>
class Cow;
}  // namespace kelm::alloc::borrow

namespace kelm::alloc::string {

class FromUtf8Error;
struct FromUtf16Error;

class KELM_OWNER String {
 public:
  constexpr String() : vec_() {}
  static String with_capacity(usize capacity) { return String(Vec<u8>::with_capacity(capacity)); }
  static String from(Str s) {
    String out = with_capacity(s.len());
    out.push_str(s);
    return out;
  }
  /// Takes bytes that the caller guarantees to be valid UTF-8.
  static String from_utf8_unchecked(Vec<u8> bytes) { return String(::std::move(bytes)); }
  // Checked conversions (alloc/src/string_utf.hpp, which defines the error types).
  /// The bytes as a string, without a copy; or them back with the error.
  static Result<String, FromUtf8Error> from_utf8(Vec<u8> bytes);
  /// Borrowed when `bytes` is valid; otherwise an owned copy with U+FFFD for
  /// each maximal ill-formed sequence.
  static borrow::Cow<Str> from_utf8_lossy(Slice<const u8> bytes);
  /// Decodes UTF-16; fails on any unpaired surrogate.
  static Result<String, FromUtf16Error> from_utf16(Slice<const u16> units);

  String(String&&) noexcept = default;
  String& operator=(String&&) noexcept = default;
  String clone() const { return from(as_str()); }
  /// Replaces the contents with a copy of `source`, reusing the buffer.
  void clone_from(const String& source);

  Str as_str() const KELM_LIFETIMEBOUND { return Str::from_utf8_unchecked(vec_.as_ptr(), vec_.len()); }
  operator Str() const KELM_LIFETIMEBOUND { return as_str(); }
  Slice<const u8> as_bytes() const KELM_LIFETIMEBOUND { return vec_.as_slice(); }
  /// The bytes; the caller keeps them valid UTF-8.
  Vec<u8>& as_mut_vec() { return vec_; }
  Vec<u8> into_bytes() && { return ::std::move(vec_); }
  const char* data() const { return reinterpret_cast<const char*>(vec_.as_ptr()); }

  usize len() const { return vec_.len(); }
  bool is_empty() const { return vec_.is_empty(); }
  usize capacity() const { return vec_.capacity(); }

  void reserve(usize additional) { vec_.reserve(additional); }
  void reserve_exact(usize additional) { vec_.reserve_exact(additional); }
  Result<Unit, collections::TryReserveError> try_reserve(usize additional) {
    return vec_.try_reserve(additional);
  }
  Result<Unit, collections::TryReserveError> try_reserve_exact(usize additional) {
    return vec_.try_reserve_exact(additional);
  }
  void shrink_to_fit() { vec_.shrink_to_fit(); }

  /// Appends `s`, which may be a part of this string itself.
  void push_str(Str s) {
    if (vec_.capacity() - vec_.len() < s.len()) [[unlikely]]
      s = grow_for(s);
    ::std::memcpy(vec_.spare_ptr(), s.data(), s.len());
    vec_.set_len(vec_.len() + s.len());
  }
  void push(char32_t c);
  /// Removes and returns the last character.
  Option<char32_t> pop();
  /// Shortens to `new_len` bytes; panics "assertion failed:
  /// self.is_char_boundary(new_len)" inside a character.
  void truncate(usize new_len, Location loc = Location::caller());
  void clear() { vec_.clear(); }
  /// Inserts `s` at byte `idx`; panics "assertion failed:
  /// self.is_char_boundary(idx)" when `idx` is not a boundary.
  void insert_str(usize idx, Str s, Location loc = Location::caller());
  void insert(usize idx, char32_t c, Location loc = Location::caller());

  core::fmt::Result write_str(Str s) {
    push_str(s);
    return Ok();
  }
  core::fmt::Result write_char(char32_t c) {
    if (c < 0x80 && vec_.len() != vec_.capacity()) {
      *vec_.spare_ptr() = static_cast<u8>(c);
      vec_.set_len(vec_.len() + 1);
    } else {
      push(c);
    }
    return Ok();
  }
  core::fmt::Result write_fmt(const core::fmt::Arguments& args);
  /// Appends the formatted text, which cannot fail:
  /// `s.push_fmt(KELM_FORMAT_ARGS("{}: {}", k, v));`.  Panics "a formatting
  /// trait implementation returned an error: Error" when an argument's
  /// formatter fails, as `KELM_FORMAT` does.
  void push_fmt(const core::fmt::Arguments& args);

  bool operator==(const String& o) const { return as_str() == o.as_str(); }
  bool operator==(Str o) const { return as_str() == o; }
  template <usize N>
  bool operator==(const char (&o)[N]) const {
    return as_str() == Str(o);
  }
  /// Byte-wise lexicographic order, as `Str`'s.
  ::std::strong_ordering operator<=>(const String& o) const { return as_str() <=> o.as_str(); }
  ::std::strong_ordering operator<=>(Str o) const { return as_str() <=> o; }

 private:
  explicit String(Vec<u8> v) : vec_(::std::move(v)) {}
  /// Room for `additional` more bytes, through the fallible path with its
  /// failure turned into the infallible outcome.
  void grow(usize additional) {
    if (vec_.capacity() - vec_.len() >= additional) [[likely]]
      return;
    auto r = vec_.try_reserve(additional);
    if (r.is_err()) raw_vec::abi::handle_reserve_error(r.error());
  }
  void insert_bytes(usize idx, Slice<const u8> bytes);
  /// Grows for `s.len()` more bytes; returns `s`, found again in the new
  /// block when it was a part of this string.
  Str grow_for(Str s);

  Vec<u8> vec_;
};

/// A `fmt::Write` sink that appends to a string.
class StringWriter final : public core::fmt::Write {
 public:
  explicit StringWriter(String& s) : s_(&s) {}
  core::fmt::Result write_str(Str s) override { return s_->write_str(s); }
  core::fmt::Result write_char(char32_t c) override { return s_->write_char(c); }

 private:
  String* s_;
};

}  // namespace kelm::alloc::string

namespace kelm::alloc::raw_vec {
template <>
struct IsTriviallyRelocatable<string::String> : ::std::true_type {};
}  // namespace kelm::alloc::raw_vec

namespace kelm::core::fmt {
template <>
struct Display<::kelm::alloc::string::String> {
  static Result fmt(const ::kelm::alloc::string::String& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Debug<::kelm::alloc::string::String> {
  static Result fmt(const ::kelm::alloc::string::String& s, Formatter& f) { return Debug<Str>::fmt(s.as_str(), f); }
};
}  // namespace kelm::core::fmt

namespace kelm {
using alloc::string::String;
}
