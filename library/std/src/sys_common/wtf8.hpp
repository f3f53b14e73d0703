// WTF-8: UTF-8 extended so that a surrogate code point (0xD800..0xDFFF) may
// appear, encoded as the three bytes ED A0..BF 80..BF.  OS strings of this
// platform do not use it; only the buffer, its displays and the slicing
// failure are kept.
#pragma once

#include "alloc/src/vec.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/panic/location.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::std::sys_common::wtf8 {

/// A borrowed WTF-8 text (its bytes).
class Wtf8 {
 public:
  static Wtf8 from_bytes_unchecked(::kelm::core::slice::Slice<const u8> b) { return Wtf8(b); }
  ::kelm::core::slice::Slice<const u8> as_bytes() const { return bytes_; }
  usize len() const { return bytes_.len(); }

 private:
  explicit Wtf8(::kelm::core::slice::Slice<const u8> b) : bytes_(b) {}
  ::kelm::core::slice::Slice<const u8> bytes_;
};

/// An owned WTF-8 text.  Pushing may move the bytes (invalidating views).
class Wtf8Buf {
 public:
  Wtf8Buf() = default;
  /// Appends `cp` (at most 0x10FFFF; surrogates allowed) with the UTF-8 bit
  /// layout in 1 to 4 bytes.
  void push_code_point_unchecked(u32 cp);
  Wtf8 as_wtf8() const { return Wtf8::from_bytes_unchecked(bytes_.as_slice()); }
  operator Wtf8() const { return as_wtf8(); }
  usize len() const { return bytes_.len(); }

 private:
  ::kelm::alloc::vec::Vec<u8> bytes_;
};

/// Panics for a slice of `s` from `begin` to `end` that does not fall on
/// code-point boundaries: "assertion failed: begin <= end" when begin > end,
/// else "index {begin} and/or {end} in `{s:?}` do not lie on character boundary".
[[noreturn, gnu::cold, gnu::noinline]] void slice_error_fail(Wtf8 s, usize begin, usize end,
                                                            Location loc = Location::caller());

}  // namespace kelm::std::sys_common::wtf8

namespace kelm::core::fmt {
/// Without surrogates, padded as text; otherwise each surrogate is U+FFFD and
/// formatting options do not apply.
template <>
struct Display<::kelm::std::sys_common::wtf8::Wtf8> {
  static Result fmt(const ::kelm::std::sys_common::wtf8::Wtf8& s, Formatter& f);
};
/// Quoted; characters through `char` debug escapes, surrogates as \u{d800}.
template <>
struct Debug<::kelm::std::sys_common::wtf8::Wtf8> {
  static Result fmt(const ::kelm::std::sys_common::wtf8::Wtf8& s, Formatter& f);
};
template <>
struct Display<::kelm::std::sys_common::wtf8::Wtf8Buf> {
  static Result fmt(const ::kelm::std::sys_common::wtf8::Wtf8Buf& s, Formatter& f) {
    return Display<::kelm::std::sys_common::wtf8::Wtf8>::fmt(s.as_wtf8(), f);
  }
};
template <>
struct Debug<::kelm::std::sys_common::wtf8::Wtf8Buf> {
  static Result fmt(const ::kelm::std::sys_common::wtf8::Wtf8Buf& s, Formatter& f) {
    return Debug<::kelm::std::sys_common::wtf8::Wtf8>::fmt(s.as_wtf8(), f);
  }
};
}  // namespace kelm::core::fmt
