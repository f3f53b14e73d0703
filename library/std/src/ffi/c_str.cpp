/*
 * Builds NUL-terminated strings, takes them apart again and formats the errors of both. The
 * checked constructors look for the first NUL with `memchr` and, when its place is right, pass the
 * bytes to an unchecked one that only adjusts the buffer. The NUL is counted in the vector's
 * length, so the methods that give out plain bytes lower that length by one. When owned input is
 * refused, the buffer moves into the error, from which the caller can recover it.
 */
#include "std/src/ffi/c_str.hpp"

#include <cstring>

#include "alloc/src/string_utf.hpp"
#include "core/src/ascii.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/slice/memchr.hpp"

namespace kelm::std::ffi {

using ::kelm::alloc::vec::Vec;
using ::kelm::core::slice::memchr::memchr;

Str FromBytesWithNulError::description() const {
  if (kind.tag() == FromBytesWithNulErrorKind::Tag::InteriorNul) return "data provided contains an interior nul byte";
  return "data provided is not nul terminated";
}

::kelm::core::result::Result<CStr, FromBytesWithNulError> CStr::from_bytes_with_nul(
    ::kelm::core::slice::Slice<const u8> bytes) {
  Option<usize> nul = memchr(0, bytes);
  if (nul.is_none()) return Err(FromBytesWithNulError{FromBytesWithNulErrorKind::NotNulTerminated()});
  // The first NUL being at the last index proves that there is no other. For `a b NUL` it is at 2,
  // and 2 + 1 equals the length 3; for `a NUL b NUL` it is at 1, and 2 differs from 4.
  if (*nul + 1 != bytes.len()) return Err(FromBytesWithNulError{FromBytesWithNulErrorKind::InteriorNul(*nul)});
  return Ok(from_bytes_with_nul_unchecked(bytes));
}

CString CStr::to_owned() const { return CString(Vec<u8>::from(to_bytes_with_nul())); }
CString CStr::into_c_string() const { return to_owned(); }

void CStr::clone_into(CString& target) const {
  // The target's own block is taken out and refilled. Until the buffer is moved back at the end,
  // `target` holds no valid string.
  Vec<u8> buf = ::std::move(target.inner_);
  buf.clear();
  buf.extend_from_slice(to_bytes_with_nul());
  // A shorter string leaves spare capacity, which would break the rule that capacity equals
  // length.
  buf.shrink_to_fit();
  target.inner_ = ::std::move(buf);
}

CString::CString() : inner_(Vec<u8>::with_capacity(1)) { inner_.push(0); }

::kelm::core::result::Result<CString, NulError> CString::new_(::kelm::core::slice::Slice<const u8> bytes) {
  // Room for the NUL from the start, so that appending it never reallocates.
  Vec<u8> v = Vec<u8>::with_capacity(bytes.len() + 1);
  // The copy is made before the search, so a `NulError` owns its bytes even when the input was
  // borrowed.
  v.extend_from_slice(bytes);
  return new_(::std::move(v));
}

::kelm::core::result::Result<CString, NulError> CString::new_(Vec<u8>&& bytes) {
  Option<usize> nul = memchr(0, bytes.as_slice());
  // A NUL at the very end is refused too, because this constructor appends its own: `a NUL` fails
  // with position 1.
  if (nul.is_some()) return Err(NulError(*nul, ::std::move(bytes)));
  return Ok(from_vec_unchecked(::std::move(bytes)));
}

CString CString::from_vec_unchecked(Vec<u8>&& bytes) {
  Vec<u8> v = ::std::move(bytes);
  v.reserve_exact(1);
  v.push(0);
  // `from_raw` rebuilds the vector with its length as capacity, so no spare room may remain.
  v.shrink_to_fit();
  return CString(::std::move(v));
}

::kelm::core::result::Result<CString, FromVecWithNulError> CString::from_vec_with_nul(Vec<u8>&& bytes) {
  Option<usize> nul = memchr(0, bytes.as_slice());
  if (nul.is_none()) return Err(FromVecWithNulError(FromBytesWithNulErrorKind::NotNulTerminated(), ::std::move(bytes)));
  if (*nul + 1 != bytes.len())
    return Err(FromVecWithNulError(FromBytesWithNulErrorKind::InteriorNul(*nul), ::std::move(bytes)));
  return Ok(from_vec_with_nul_unchecked(::std::move(bytes)));
}

CString CString::from_vec_with_nul_unchecked(Vec<u8>&& bytes) {
  Vec<u8> v = ::std::move(bytes);
  v.shrink_to_fit();
  return CString(::std::move(v));
}

CString CString::from_raw(char* p) {
  // `p` must come from `into_raw` and the string must still have its old length. An earlier NUL
  // written through the pointer would make both length and capacity too small for the block.
  usize len = ::std::strlen(p) + 1;
  return CString(Vec<u8>::from_raw_parts(reinterpret_cast<u8*>(p), len, len));
}

char* CString::into_raw() && {
  // Read first, because `inner_` is moved from below.
  char* p = reinterpret_cast<char*>(inner_.as_ptr());
  // Move the buffer into a vector that is never destroyed: its block then
  // belongs to the caller until `from_raw` (which finds the length, equal to
  // the capacity, with strlen) takes it back.
  alignas(Vec<u8>) unsigned char keep[sizeof(Vec<u8>)];
  ::new (static_cast<void*>(keep)) Vec<u8>(::std::move(inner_));
  return p;
}

::kelm::core::result::Result<::kelm::alloc::string::String, IntoStringError> CString::into_string() && {
  Vec<u8> v = ::std::move(inner_);
  v.set_len(v.len() - 1);  // the NUL, a plain byte, needs no destruction
  auto r = ::kelm::alloc::string::String::from_utf8(::std::move(v));
  if (r.is_ok()) return Ok(::std::move(r).value());
  ::kelm::core::str::Utf8Error e = r.error().utf8_error();
  // The UTF-8 error is copied out above before `r` is moved from. The bytes come back without
  // their NUL, and appending one needs no search, since a `CString` holds no other.
  return Err(IntoStringError(from_vec_unchecked(::std::move(r).error().into_bytes()), e));
}

Vec<u8> CString::into_bytes() && {
  Vec<u8> v = ::std::move(inner_);
  // The length counts the NUL and so is at least 1, which keeps the subtraction from wrapping.
  v.set_len(v.len() - 1);
  return v;
}

::kelm::std::io::Error nul_error_to_io(NulError&& e) {
  // Moving into a local releases the bytes on return; the reference parameter alone would leave
  // them with the caller.
  NulError dropped = ::std::move(e);
  return ::kelm::std::io::Error::new_(::kelm::std::io::ErrorKind::InvalidInput, Str("data provided contains a nul byte"));
}

::kelm::std::io::Result<CString> to_os_cstring(OsStr s) {
  auto r = CString::new_(s.as_bytes());
  if (r.is_err()) return Err(nul_error_to_io(::std::move(r).error()));
  return Ok(::std::move(r).value());
}

}  // namespace kelm::std::ffi

namespace kelm::core::fmt {

Result Debug<::kelm::std::ffi::CStr>::fmt(const ::kelm::std::ffi::CStr& s, Formatter& f) {
  KELM_TRY(f.write_char(U'"'));
  // The closing NUL is left out. One byte may escape to several characters, hence the inner loop.
  for (u8 b : s.to_bytes()) {
    auto esc = ::kelm::core::ascii::escape_default(b);
    for (auto c = esc.next(); c.is_some(); c = esc.next()) KELM_TRY(f.write_char(static_cast<char32_t>(*c)));
  }
  return f.write_char(U'"');
}

Result Display<::kelm::std::ffi::NulError>::fmt(const ::kelm::std::ffi::NulError& e, Formatter& f) {
  return f.write_fmt(KELM_FORMAT_ARGS("nul byte found in provided data at position: {}", e.nul_position()));
}

Result Debug<::kelm::std::ffi::NulError>::fmt(const ::kelm::std::ffi::NulError& e, Formatter& f) {
  usize pos = e.nul_position();
  ::kelm::core::slice::Slice<const u8> bytes = e.as_bytes();
  return f.debug_tuple("NulError").field(pos).field(bytes).finish();
}

Result Debug<::kelm::std::ffi::FromBytesWithNulErrorKind>::fmt(const ::kelm::std::ffi::FromBytesWithNulErrorKind& k,
                                                              Formatter& f) {
  // The position stored with this kind is only a filler 0, so the name is printed alone.
  if (k.tag() == ::kelm::std::ffi::FromBytesWithNulErrorKind::Tag::NotNulTerminated)
    return f.write_str("NotNulTerminated");
  usize pos = k.position();
  return f.debug_tuple("InteriorNul").field(pos).finish();
}

Result Display<::kelm::std::ffi::FromBytesWithNulError>::fmt(const ::kelm::std::ffi::FromBytesWithNulError& e,
                                                             Formatter& f) {
  KELM_TRY(f.write_str(e.description()));
  if (e.kind.tag() == ::kelm::std::ffi::FromBytesWithNulErrorKind::Tag::InteriorNul)
    return f.write_fmt(KELM_FORMAT_ARGS(" at byte pos {}", e.kind.position()));
  return Ok();
}

Result Display<::kelm::std::ffi::FromVecWithNulError>::fmt(const ::kelm::std::ffi::FromVecWithNulError& e,
                                                           Formatter& f) {
  // The wording differs from the borrowed form above: "at pos" here, "at byte pos" there.
  if (e.error_kind.tag() == ::kelm::std::ffi::FromBytesWithNulErrorKind::Tag::InteriorNul)
    return f.write_fmt(KELM_FORMAT_ARGS("data provided contains an interior nul byte at pos {}", e.error_kind.position()));
  return f.write_str("data provided is not nul terminated");
}

}  // namespace kelm::core::fmt

namespace kelm::std::error {

::kelm::core::fmt::Result ErrorImpl<::kelm::std::ffi::IntoStringError>::display(
    ::kelm::core::fmt::Formatter& f) const {
  // The header specialises `Display` and `Debug` for this type only below the class, so these
  // bodies cannot stand inside it.
  return ::kelm::core::fmt::Display<::kelm::std::ffi::IntoStringError>::fmt(value_, f);
}

::kelm::core::fmt::Result ErrorImpl<::kelm::std::ffi::IntoStringError>::debug(::kelm::core::fmt::Formatter& f) const {
  return ::kelm::core::fmt::Debug<::kelm::std::ffi::IntoStringError>::fmt(value_, f);
}

}  // namespace kelm::std::error
