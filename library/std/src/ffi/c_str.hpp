// NUL-terminated strings: the form in which paths, names and arguments are
// passed to the operating system.
//
// `CStr` is a borrowed view and `CString` an owned buffer; both hold bytes
// whose last byte is NUL and which contain no other NUL, and their stored
// length counts that NUL (so it is never 0).  A `CString`'s allocation is
// exactly its length.  The constructors check the invariant and return the
// error types below, which give the bytes back where they were owned.
#pragma once

#include <compare>
#include <cstring>
#include <utility>

#include "alloc/src/borrow.hpp"
#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/str/error.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/error.hpp"
#include "std/src/io/error.hpp"

namespace kelm::std::ffi {
class CStr;
}  // namespace kelm::std::ffi
namespace kelm::alloc::boxed {
template <>
class Box<::kelm::std::ffi::CStr>;
}  // namespace kelm::alloc::boxed

namespace kelm::std::ffi {

class CString;

/// Why bytes are not a NUL-terminated string: a NUL before the last byte
/// (with its position), or no NUL at all.
class FromBytesWithNulErrorKind {
 public:
  enum class Tag : u8 { InteriorNul, NotNulTerminated };
  static constexpr FromBytesWithNulErrorKind InteriorNul(usize pos) { return {Tag::InteriorNul, pos}; }
  static constexpr FromBytesWithNulErrorKind NotNulTerminated() { return {Tag::NotNulTerminated, 0}; }
  constexpr Tag tag() const { return tag_; }
  /// The position of the first NUL; meaningful for `InteriorNul` only.
  constexpr usize position() const { return pos_; }
  constexpr bool operator==(const FromBytesWithNulErrorKind&) const = default;

 private:
  constexpr FromBytesWithNulErrorKind(Tag t, usize p) : tag_(t), pos_(p) {}
  Tag tag_;
  usize pos_;
};

/// The error of `CStr::from_bytes_with_nul`.
struct FromBytesWithNulError {
  FromBytesWithNulErrorKind kind;
  /// The text without the position.
  Str description() const;
  bool operator==(const FromBytesWithNulError&) const = default;
};

/// The error of `CString::from_vec_with_nul`: the kind and the buffer given.
class FromVecWithNulError {
 public:
  FromVecWithNulError(FromBytesWithNulErrorKind k, ::kelm::alloc::vec::Vec<u8>&& b)
      : error_kind(k), bytes(::std::move(b)) {}
  ::kelm::core::slice::Slice<const u8> as_bytes() const { return bytes.as_slice(); }
  ::kelm::alloc::vec::Vec<u8> into_bytes() && { return ::std::move(bytes); }

  FromBytesWithNulErrorKind error_kind;
  ::kelm::alloc::vec::Vec<u8> bytes;
};

/// The error of `CString::new`: the position of the first NUL and the bytes.
class NulError {
 public:
  NulError(usize pos, ::kelm::alloc::vec::Vec<u8>&& bytes) : pos_(pos), bytes_(::std::move(bytes)) {}
  usize nul_position() const { return pos_; }
  ::kelm::core::slice::Slice<const u8> as_bytes() const { return bytes_.as_slice(); }
  ::kelm::alloc::vec::Vec<u8> into_vec() && { return ::std::move(bytes_); }
  static Str description() { return "nul byte found in data"; }

 private:
  usize pos_;
  ::kelm::alloc::vec::Vec<u8> bytes_;
};

class CStr {
 public:
  /// The empty string, viewing a static NUL byte.
  constexpr CStr() : ptr_(""), len_(1) {}
  /// A view of the string at `p`: `strlen(p)` bytes plus the NUL.
  static CStr from_ptr(const char* p) { return CStr(p, ::std::strlen(p) + 1); }
  /// A view of `bytes` when their only NUL is the last byte.
  static ::kelm::core::result::Result<CStr, FromBytesWithNulError> from_bytes_with_nul(
      ::kelm::core::slice::Slice<const u8> bytes);
  /// A view of bytes the caller guarantees to end in their only NUL.
  static CStr from_bytes_with_nul_unchecked(::kelm::core::slice::Slice<const u8> bytes) {
    return CStr(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len());
  }

  constexpr const char* as_ptr() const { return ptr_; }
  /// The bytes without the NUL.
  ::kelm::core::slice::Slice<const u8> to_bytes() const {
    return {reinterpret_cast<const u8*>(ptr_), len_ - 1};
  }
  /// The bytes including the NUL.
  ::kelm::core::slice::Slice<const u8> to_bytes_with_nul() const { return {reinterpret_cast<const u8*>(ptr_), len_}; }
  /// The length without the NUL.
  usize len() const { return len_ - 1; }
  bool is_empty() const { return len_ == 1; }

  /// The bytes without the NUL as text, or the UTF-8 error.
  ::kelm::core::result::Result<Str, ::kelm::core::str::Utf8Error> to_str() const {
    return ::kelm::core::str::from_utf8(to_bytes());
  }
  ::kelm::alloc::borrow::Cow<Str> to_string_lossy() const {
    return ::kelm::alloc::string::String::from_utf8_lossy(to_bytes());
  }
  /// A copy of the whole slice, NUL included.
  CString to_owned() const;
  CString into_c_string() const;
  /// Replaces `target`'s bytes with these, reusing its memory.
  void clone_into(CString& target) const;

  /// The view from byte `n` to the end; panics "index out of bounds: the len
  /// is {} but the index is {}" (length with the NUL) unless n < that length.
  CStr slice_from(usize n, Location loc = Location::caller()) const {
    if (n >= len_) [[unlikely]]
      ::kelm::core::panicking::panic_bounds_check(n, len_, loc);
    return CStr(ptr_ + n, len_ - n);
  }

  /// Equal lengths and equal bytes.
  bool operator==(const CStr& o) const { return len_ == o.len_ && ::std::memcmp(ptr_, o.ptr_, len_ - 1) == 0; }
  /// Byte-wise lexicographic order of the bytes without the NUL.
  ::std::strong_ordering operator<=>(const CStr& o) const {
    return OsStr::from_bytes(to_bytes()) <=> OsStr::from_bytes(o.to_bytes());
  }

 private:
  constexpr CStr(const char* p, usize len) : ptr_(p), len_(len) {}
  const char* ptr_;
  usize len_;  // with the NUL
};

class CString {
 public:
  /// The empty string: one allocated NUL byte.
  CString();
  /// The bytes with a NUL appended, unless they contain a NUL (then the
  /// error holds its position and the bytes).  Borrowed input is copied into
  /// a buffer with room for the NUL; owned input is taken over.
  static ::kelm::core::result::Result<CString, NulError> new_(::kelm::core::slice::Slice<const u8> bytes);
  static ::kelm::core::result::Result<CString, NulError> new_(Str s) {
    return new_(::kelm::core::slice::Slice<const u8>(s.as_ptr(), s.len()));
  }
  template <usize N>
  static ::kelm::core::result::Result<CString, NulError> new_(const char (&s)[N]) {
    return new_(Str(s));
  }
  static ::kelm::core::result::Result<CString, NulError> new_(::kelm::alloc::vec::Vec<u8>&& bytes);
  static ::kelm::core::result::Result<CString, NulError> new_(::kelm::alloc::string::String&& s) {
    return new_(::std::move(s).into_bytes());
  }
  /// Appends the NUL (reserving exactly one byte) and shrinks to fit; the
  /// caller guarantees that `bytes` holds no NUL.
  static CString from_vec_unchecked(::kelm::alloc::vec::Vec<u8>&& bytes);
  /// Takes bytes whose only NUL is the last, shrunk to fit; else the kind and
  /// the buffer back.
  static ::kelm::core::result::Result<CString, FromVecWithNulError> from_vec_with_nul(
      ::kelm::alloc::vec::Vec<u8>&& bytes);
  /// Shrinks to fit and takes bytes the caller guarantees to end in their only NUL.
  static CString from_vec_with_nul_unchecked(::kelm::alloc::vec::Vec<u8>&& bytes);
  /// Takes back a string given out by `into_raw` (its length by `strlen`).
  static CString from_raw(char* p);

  CString(CString&&) noexcept = default;
  CString& operator=(CString&&) noexcept = default;
  CString clone() const { return as_c_str().to_owned(); }

  /// Gives up the buffer; it must come back through `from_raw`.
  char* into_raw() &&;
  /// The buffer as a string without copying when the bytes are UTF-8;
  /// otherwise the error holds this string back (NUL restored).
  ::kelm::core::result::Result<::kelm::alloc::string::String, class IntoStringError> into_string() &&;
  /// The buffer without the NUL (capacity kept).
  ::kelm::alloc::vec::Vec<u8> into_bytes() &&;
  /// The buffer with the NUL.
  ::kelm::alloc::vec::Vec<u8> into_bytes_with_nul() && { return ::std::move(inner_); }
  /// Hands over the block (already exactly its length).
  ::kelm::alloc::boxed::Box<CStr> into_boxed_c_str() &&;
  /// Takes a boxed string's block without copying.
  static CString from(::kelm::alloc::boxed::Box<CStr>&& b);

  CStr as_c_str() const KELM_LIFETIMEBOUND { return CStr::from_bytes_with_nul_unchecked(inner_.as_slice()); }
  operator CStr() const KELM_LIFETIMEBOUND { return as_c_str(); }
  const char* as_ptr() const KELM_LIFETIMEBOUND { return reinterpret_cast<const char*>(inner_.as_ptr()); }
  ::kelm::core::slice::Slice<const u8> as_bytes() const KELM_LIFETIMEBOUND { return as_c_str().to_bytes(); }
  ::kelm::core::slice::Slice<const u8> as_bytes_with_nul() const KELM_LIFETIMEBOUND { return inner_.as_slice(); }

  bool operator==(const CString& o) const { return as_c_str() == o.as_c_str(); }
  ::std::strong_ordering operator<=>(const CString& o) const { return as_c_str() <=> o.as_c_str(); }

 private:
  friend class CStr;
  explicit CString(::kelm::alloc::vec::Vec<u8>&& v) : inner_(::std::move(v)) {}
  ::kelm::alloc::vec::Vec<u8> inner_;  // ends in NUL; capacity == length
};

/// The error of `CString::into_string`: the string back and the UTF-8 error.
class IntoStringError {
 public:
  IntoStringError(CString&& bytes, ::kelm::core::str::Utf8Error utf8) : inner(::std::move(bytes)), error(utf8) {}
  CString into_cstring() && { return ::std::move(inner); }
  ::kelm::core::str::Utf8Error utf8_error() const { return error; }
  static Str description() { return "C string contained non-utf8 bytes"; }

  CString inner;
  ::kelm::core::str::Utf8Error error;
};

/// The I/O error of a name that holds a NUL: kind `InvalidInput`, "data
/// provided contains a nul byte".  The bytes are released.
::kelm::std::io::Error nul_error_to_io(NulError&& e);

/// The NUL-terminated form of an OS string for a system call (path, name,
/// variable): its bytes copied with a NUL appended, or, when they hold a
/// NUL, the error of `nul_error_to_io`, so that no call is made.
::kelm::std::io::Result<CString> to_os_cstring(OsStr s);

}  // namespace kelm::std::ffi

namespace kelm::alloc::boxed {
/// An owned CStr: a block of exactly its bytes, NUL included, seen through
/// a view.  The default allocates one NUL byte.
template <>
class Box<::kelm::std::ffi::CStr>
    : public ::kelm::std::sys::unix::os_str::BoxedView<Box<::kelm::std::ffi::CStr>, ::kelm::std::ffi::CStr> {
 public:
  using BoxedView::BoxedView;
  Box() : BoxedView(::kelm::std::sys::unix::os_str::BoxedBytes::copy_of(::kelm::std::ffi::CStr().to_bytes_with_nul())) {}
  /// A copy of `s`.
  static Box from(::kelm::std::ffi::CStr s) {
    return Box(::kelm::std::sys::unix::os_str::BoxedBytes::copy_of(s.to_bytes_with_nul()));
  }
  Box clone() const { return from(**this); }
  /// The view of a block that ends in its only NUL.
  static ::kelm::std::ffi::CStr view_of(::kelm::core::slice::Slice<const u8> bytes) {
    return ::kelm::std::ffi::CStr::from_bytes_with_nul_unchecked(bytes);
  }
};
}  // namespace kelm::alloc::boxed

namespace kelm::std::ffi {
inline ::kelm::alloc::boxed::Box<CStr> CString::into_boxed_c_str() && {
  return ::kelm::alloc::boxed::Box<CStr>(::kelm::std::sys::unix::os_str::BoxedBytes::from_vec(::std::move(inner_)));
}
inline CString CString::from(::kelm::alloc::boxed::Box<CStr>&& b) {
  ::kelm::alloc::vec::Vec<u8> v = ::std::move(b).into_inner().into_vec();
  if (v.is_empty()) return CString();
  return CString(::std::move(v));
}
}  // namespace kelm::std::ffi

namespace kelm::std::error {
/// The error object of an `IntoStringError`: its source is the UTF-8 error.
template <>
class ErrorImpl<::kelm::std::ffi::IntoStringError> final : public Error {
 public:
  explicit ErrorImpl(::kelm::std::ffi::IntoStringError value)
      : value_(::std::move(value)), source_(value_.utf8_error()) {}
  ::kelm::core::fmt::Result display(::kelm::core::fmt::Formatter& f) const override;
  ::kelm::core::fmt::Result debug(::kelm::core::fmt::Formatter& f) const override;
  TypeId type_id() const override { return TypeId::of<::kelm::std::ffi::IntoStringError>(); }
  Str description() const override { return ::kelm::std::ffi::IntoStringError::description(); }
  const Error* source() const override { return &source_; }
  const ::kelm::std::ffi::IntoStringError& value() const { return value_; }

 protected:
  const void* value_ptr() const override { return &value_; }

 private:
  ::kelm::std::ffi::IntoStringError value_;
  ErrorImpl<::kelm::core::str::Utf8Error> source_;
};
}  // namespace kelm::std::error

namespace kelm::alloc::raw_vec {
template <>
struct IsTriviallyRelocatable<::kelm::std::ffi::CString> : ::std::true_type {};
}  // namespace kelm::alloc::raw_vec

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::ffi::CStr> {
  /// Quoted, each byte through the ASCII default escape.
  static Result fmt(const ::kelm::std::ffi::CStr& s, Formatter& f);
};
template <>
struct Debug<::kelm::std::ffi::CString> {
  static Result fmt(const ::kelm::std::ffi::CString& s, Formatter& f) {
    return Debug<::kelm::std::ffi::CStr>::fmt(s.as_c_str(), f);
  }
};
template <>
struct Display<::kelm::std::ffi::NulError> {
  static Result fmt(const ::kelm::std::ffi::NulError& e, Formatter& f);
};
template <>
struct Debug<::kelm::std::ffi::NulError> {
  static Result fmt(const ::kelm::std::ffi::NulError& e, Formatter& f);
};
template <>
struct Debug<::kelm::std::ffi::FromBytesWithNulErrorKind> {
  static Result fmt(const ::kelm::std::ffi::FromBytesWithNulErrorKind& k, Formatter& f);
};
template <>
struct Display<::kelm::std::ffi::FromBytesWithNulError> {
  static Result fmt(const ::kelm::std::ffi::FromBytesWithNulError& e, Formatter& f);
};
template <>
struct Debug<::kelm::std::ffi::FromBytesWithNulError> {
  static Result fmt(const ::kelm::std::ffi::FromBytesWithNulError& e, Formatter& f) {
    return f.debug_struct("FromBytesWithNulError").field("kind", e.kind).finish();
  }
};
template <>
struct Display<::kelm::std::ffi::FromVecWithNulError> {
  static Result fmt(const ::kelm::std::ffi::FromVecWithNulError& e, Formatter& f);
};
template <>
struct Debug<::kelm::std::ffi::FromVecWithNulError> {
  static Result fmt(const ::kelm::std::ffi::FromVecWithNulError& e, Formatter& f) {
    return f.debug_struct("FromVecWithNulError").field("error_kind", e.error_kind).field("bytes", e.bytes).finish();
  }
};
template <>
struct Display<::kelm::std::ffi::IntoStringError> {
  static Result fmt(const ::kelm::std::ffi::IntoStringError&, Formatter& f) {
    return f.pad(::kelm::std::ffi::IntoStringError::description());
  }
};
template <>
struct Debug<::kelm::std::ffi::IntoStringError> {
  static Result fmt(const ::kelm::std::ffi::IntoStringError& e, Formatter& f) {
    return f.debug_struct("IntoStringError").field("inner", e.inner).field("error", e.error).finish();
  }
};
}  // namespace kelm::core::fmt
