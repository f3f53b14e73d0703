#include "std/src/ffi/os_str.hpp"

#include <cstring>

namespace kelm::std::ffi {

OsString OsStr::to_os_string() const {
  auto v = ::kelm::alloc::vec::Vec<u8>::with_capacity(len());
  // Fresh and exactly large enough: a plain copy, no growth check.
  if (len() != 0) ::std::memcpy(v.as_ptr(), inner_.as_ptr(), len());
  v.set_len(len());
  return OsString::from_vec(::std::move(v));
}

OsString OsStr::to_owned() const { return to_os_string(); }

void OsStr::clone_into(OsString& target) const {
  auto& v = target.as_mut_vec();
  // The source may view the target itself: overwriting the common prefix
  // in place is then a copy onto itself, and the rest is appended.
  if (v.len() > len()) v.truncate(len());
  usize common = v.len();
  if (common != 0) ::std::memmove(v.as_ptr(), inner_.as_ptr(), common);
  v.extend_from_slice(inner_.slice_unchecked(common, len()));
}

OsString OsStr::to_ascii_lowercase() const {
  OsString s = to_os_string();
  s.make_ascii_lowercase();
  return s;
}

OsString OsStr::to_ascii_uppercase() const {
  OsString s = to_os_string();
  s.make_ascii_uppercase();
  return s;
}

bool OsStr::eq_ignore_ascii_case(OsStr other) const {
  if (len() != other.len()) return false;
  auto lower = [](u8 b) -> u8 { return static_cast<u8>(b - 'A') <= 'Z' - 'A' ? b | 0x20 : b; };
  for (usize i = 0; i < len(); ++i)
    if (lower(inner_.as_ptr()[i]) != lower(other.inner_.as_ptr()[i])) return false;
  return true;
}

::kelm::core::result::Result<::kelm::alloc::string::String, OsString> OsString::into_string() && {
  if (::kelm::core::str::from_utf8(inner_.inner.as_slice()).is_err()) return Err(::std::move(*this));
  return Ok(::kelm::alloc::string::String::from_utf8_unchecked(::std::move(inner_.inner)));
}

}  // namespace kelm::std::ffi
