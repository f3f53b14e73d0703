// OS strings: the bytes the operating system gives and accepts, with no
// encoding invariant (any byte, NUL and invalid UTF-8 included).
//
// `OsStr` is a borrowed view (pointer and length, passed by value) and must
// not outlive the bytes it shows; `OsString` owns a growable buffer.  Growing
// an `OsString` (push, reserve) moves its bytes and so invalidates every
// `OsStr` taken from it.  Nothing here fails except the text conversions,
// which report invalid UTF-8 as absence or give the buffer back.
#pragma once

#include <compare>
#include <utility>

#include "alloc/src/borrow.hpp"
#include "alloc/src/boxed.hpp"
#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/lossy.hpp"
#include "std/src/sys/unix/os_str.hpp"
#include "std/src/sys_common/bytestring.hpp"

// Marks a view-returning member so that clang warns when the view outlives
// the temporary it was taken from.
#ifndef KELM_LIFETIMEBOUND
#if defined(__clang__)
#define KELM_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define KELM_LIFETIMEBOUND
#endif
#endif

namespace kelm::std::ffi {
class OsStr;
}  // namespace kelm::std::ffi
namespace kelm::alloc::boxed {
template <>
class Box<::kelm::std::ffi::OsStr>;
}  // namespace kelm::alloc::boxed

namespace kelm::std::ffi {

class OsString;

class OsStr {
 public:
  /// The empty string.
  OsStr() : inner_(reinterpret_cast<const u8*>(""), 0) {}
  /// A view of text (every `Str` is a valid OS string).
  OsStr(Str s) : inner_(reinterpret_cast<const u8*>(s.data()), s.len()) {}
  template <usize N>
  OsStr(const char (&literal)[N]) : OsStr(Str(literal)) {}
  /// A view of arbitrary bytes.
  static constexpr OsStr from_bytes(::kelm::core::slice::Slice<const u8> bytes) { return OsStr(bytes); }
  static constexpr OsStr from_inner(sys::unix::os_str::Slice s) { return OsStr(s.inner); }

  constexpr ::kelm::core::slice::Slice<const u8> as_bytes() const { return inner_; }
  sys::unix::os_str::Slice as_inner() const { return {inner_}; }
  constexpr usize len() const { return inner_.len(); }
  constexpr bool is_empty() const { return inner_.is_empty(); }

  /// The bytes as text when they are valid UTF-8, else nothing.
  Option<Str> to_str() const {
    auto r = ::kelm::core::str::from_utf8(inner_);
    if (r.is_err()) return None;
    return r.value();
  }
  /// The text, borrowed when valid; otherwise a copy with U+FFFD for each
  /// broken sequence.
  ::kelm::alloc::borrow::Cow<Str> to_string_lossy() const { return ::kelm::alloc::string::String::from_utf8_lossy(inner_); }
  /// A copy in a new buffer whose capacity is the length.
  OsString to_os_string() const;
  OsString to_owned() const;
  /// Replaces `target`'s contents with these bytes, reusing its buffer.
  void clone_into(OsString& target) const;

  /// True when every byte is below 0x80 (eight bytes at a time).
  bool is_ascii() const { return sys::unix::os_str::is_ascii(inner_); }
  /// A copy with A..Z mapped to a..z (other bytes unchanged).
  OsString to_ascii_lowercase() const;
  /// A copy with a..z mapped to A..Z (other bytes unchanged).
  OsString to_ascii_uppercase() const;
  /// True when the bytes agree ignoring ASCII case.
  bool eq_ignore_ascii_case(OsStr other) const;

  /// Byte equality; the same view compares equal without a scan.
  bool operator==(const OsStr& o) const {
    if (len() != o.len()) return false;
    return inner_.as_ptr() == o.inner_.as_ptr() || ::std::memcmp(inner_.as_ptr(), o.inner_.as_ptr(), len()) == 0;
  }
  /// Byte-wise lexicographic order; on a common prefix the shorter is less.
  ::std::strong_ordering operator<=>(const OsStr& o) const {
    usize n = len() < o.len() ? len() : o.len();
    int c = n == 0 ? 0 : ::std::memcmp(inner_.as_ptr(), o.inner_.as_ptr(), n);
    if (c != 0) return c < 0 ? ::std::strong_ordering::less : ::std::strong_ordering::greater;
    return len() <=> o.len();
  }
  /// Feeds the bytes and then the length (so that "a","b" and "ab" differ).
  template <class H>
  void hash(H& h) const {
    h.write(inner_);
    h.write_usize(len());
  }

 private:
  constexpr explicit OsStr(::kelm::core::slice::Slice<const u8> b) : inner_(b) {}
  ::kelm::core::slice::Slice<const u8> inner_;
};

class OsString {
 public:
  /// Empty, without allocating.
  constexpr OsString() = default;
  static OsString with_capacity(usize n) { return OsString(::kelm::alloc::vec::Vec<u8>::with_capacity(n)); }
  /// Copies text.
  static OsString from(Str s) { return OsStr(s).to_os_string(); }
  /// Takes a string's buffer without copying.
  static OsString from(::kelm::alloc::string::String&& s) { return OsString(::std::move(s).into_bytes()); }
  /// Takes a boxed string's block without copying.
  static OsString from(::kelm::alloc::boxed::Box<OsStr>&& b);
  /// Takes a byte buffer without copying.
  static OsString from_vec(::kelm::alloc::vec::Vec<u8>&& v) { return OsString(::std::move(v)); }
  static OsString from_inner(sys::unix::os_str::Buf&& b) { return OsString(::std::move(b.inner)); }

  OsString(OsString&&) noexcept = default;
  OsString& operator=(OsString&&) noexcept = default;
  OsString clone() const { return OsString(inner_.inner.clone()); }

  OsStr as_os_str() const KELM_LIFETIMEBOUND { return OsStr::from_bytes(inner_.inner.as_slice()); }
  operator OsStr() const KELM_LIFETIMEBOUND { return as_os_str(); }
  ::kelm::core::slice::Slice<const u8> as_bytes() const KELM_LIFETIMEBOUND { return inner_.inner.as_slice(); }
  /// The bytes; any content is allowed.
  ::kelm::alloc::vec::Vec<u8>& as_mut_vec() { return inner_.inner; }
  ::kelm::alloc::vec::Vec<u8> into_vec() && { return ::std::move(inner_.inner); }
  sys::unix::os_str::Buf into_inner() && { return ::std::move(inner_); }
  /// Shrinks to the length (freeing an empty buffer) and hands over the block.
  ::kelm::alloc::boxed::Box<OsStr> into_boxed_os_str() &&;

  /// The buffer as a string without copying when it is valid UTF-8;
  /// otherwise this `OsString` back, unchanged.
  ::kelm::core::result::Result<::kelm::alloc::string::String, OsString> into_string() &&;

  usize len() const { return inner_.inner.len(); }
  bool is_empty() const { return inner_.inner.is_empty(); }
  usize capacity() const { return inner_.inner.capacity(); }
  void clear() { inner_.inner.clear(); }
  void reserve(usize n) { inner_.inner.reserve(n); }
  void reserve_exact(usize n) { inner_.inner.reserve_exact(n); }
  /// Reallocates to exactly the length when smaller than the capacity; a
  /// length of 0 frees the memory.
  void shrink_to_fit() { inner_.inner.shrink_to_fit(); }
  /// Reserves, then appends `s` (which may view this string itself).
  void push(OsStr s) { inner_.push_slice(s.as_inner()); }

  /// In place: A..Z become a..z.
  void make_ascii_lowercase() { sys::unix::os_str::make_ascii_lowercase(inner_.inner.as_mut_slice()); }
  /// In place: a..z become A..Z.
  void make_ascii_uppercase() { sys::unix::os_str::make_ascii_uppercase(inner_.inner.as_mut_slice()); }

  bool operator==(const OsString& o) const { return as_os_str() == o.as_os_str(); }
  bool operator==(const OsStr& o) const { return as_os_str() == o; }
  bool operator==(Str o) const { return as_os_str() == OsStr(o); }
  template <usize N>
  bool operator==(const char (&o)[N]) const {
    return as_os_str() == OsStr(Str(o));
  }
  ::std::strong_ordering operator<=>(const OsString& o) const { return as_os_str() <=> o.as_os_str(); }
  template <class H>
  void hash(H& h) const {
    as_os_str().hash(h);
  }

 private:
  explicit OsString(::kelm::alloc::vec::Vec<u8>&& v) : inner_{::std::move(v)} {}
  sys::unix::os_str::Buf inner_;
};

inline bool operator==(Str a, const OsString& b) { return b == a; }

}  // namespace kelm::std::ffi

namespace kelm::alloc::boxed {
/// An owned OsStr: a block of exactly its bytes, seen through a view.
/// The default is empty and allocates nothing.
template <>
class Box<::kelm::std::ffi::OsStr>
    : public ::kelm::std::sys::unix::os_str::BoxedView<Box<::kelm::std::ffi::OsStr>, ::kelm::std::ffi::OsStr> {
 public:
  using BoxedView::BoxedView;
  /// A copy of `s`.
  static Box from(::kelm::std::ffi::OsStr s) {
    return Box(::kelm::std::sys::unix::os_str::BoxedBytes::copy_of(s.as_bytes()));
  }
  Box clone() const { return from(**this); }
  static ::kelm::std::ffi::OsStr view_of(::kelm::core::slice::Slice<const u8> bytes) {
    return ::kelm::std::ffi::OsStr::from_bytes(bytes);
  }
};
}  // namespace kelm::alloc::boxed

namespace kelm::std::ffi {
inline ::kelm::alloc::boxed::Box<OsStr> OsString::into_boxed_os_str() && {
  return ::kelm::alloc::boxed::Box<OsStr>(sys::unix::os_str::BoxedBytes::from_vec(::std::move(inner_.inner)));
}
inline OsString OsString::from(::kelm::alloc::boxed::Box<OsStr>&& b) {
  return OsString(::std::move(b).into_inner().into_vec());
}
}  // namespace kelm::std::ffi

namespace kelm::alloc::raw_vec {
template <>
struct IsTriviallyRelocatable<::kelm::std::ffi::OsString> : ::std::true_type {};
}  // namespace kelm::alloc::raw_vec

namespace kelm::core::fmt {
/// The lossy text: padded as a whole when valid UTF-8, otherwise written
/// chunk by chunk with U+FFFD and no padding.
template <>
struct Display<::kelm::std::ffi::OsStr> {
  static Result fmt(const ::kelm::std::ffi::OsStr& s, Formatter& f) {
    return Display<str::lossy::Utf8Lossy>::fmt(str::lossy::Utf8Lossy::from_bytes(s.as_bytes()), f);
  }
};
template <>
struct Debug<::kelm::std::ffi::OsStr> {
  static Result fmt(const ::kelm::std::ffi::OsStr& s, Formatter& f) {
    return ::kelm::std::sys_common::bytestring::debug_fmt_bytestring(s.as_bytes(), f);
  }
};
template <>
struct Display<::kelm::std::ffi::OsString> {
  static Result fmt(const ::kelm::std::ffi::OsString& s, Formatter& f) {
    return Display<::kelm::std::ffi::OsStr>::fmt(s.as_os_str(), f);
  }
};
template <>
struct Debug<::kelm::std::ffi::OsString> {
  static Result fmt(const ::kelm::std::ffi::OsString& s, Formatter& f) {
    return Debug<::kelm::std::ffi::OsStr>::fmt(s.as_os_str(), f);
  }
};
}  // namespace kelm::core::fmt
