// The address of a Unix-domain socket: the platform's `sockaddr_un` and
// the length the platform reported for it.
//
// An address is unnamed (an unbound socket, either end of a pair, a client
// that connected without binding) or a path.  Paths are byte strings; they
// must be shorter than `sun_path` (room for the terminating NUL) and must
// not contain a NUL.  Sizes and offsets are those of the host's record.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "core/src/slice/mod.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/io/error.hpp"
#include "std/src/path.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::ext::net {

/// Where the path starts in the record, and its room (NUL included).
inline constexpr usize SUN_PATH_OFFSET = offsetof(sockaddr_un, sun_path);
inline constexpr usize SUN_PATH_LEN = sizeof(sockaddr_un::sun_path);

/// The record for `path` and its length: `InvalidInput` "paths may not
/// contain interior null bytes" or "path must be shorter than SUN_LEN".
/// The length counts the terminating NUL of a non-empty path.
::kelm::std::io::Result<::std::pair<sockaddr_un, socklen_t>> sockaddr_un_for(::kelm::std::ffi::OsStr path);

/// The kinds of address the platform reports.  Abstract names are never
/// produced by the library (they are read as unnamed here).
enum class AddressKind : u8 { Unnamed, Pathname, Abstract };

class SocketAddr {
 public:
  /// The address the platform filled in by `f(sockaddr*, socklen_t*)`
  /// (`getsockname`, `getpeername`), checked as `from_parts`.
  template <class F>
  static ::kelm::std::io::Result<SocketAddr> new_(F&& f) {
    sockaddr_un addr;
    ::std::memset(&addr, 0, sizeof addr);
    socklen_t len = sizeof addr;
    KELM_TRY(::kelm::std::sys::unix::cvt(f(reinterpret_cast<sockaddr*>(&addr), &len)));
    return from_parts(addr, len);
  }
  /// A reported length of 0 is an unnamed address; otherwise the family
  /// must be `AF_UNIX` (`InvalidInput` "file descriptor did not correspond
  /// to a Unix socket").
  static ::kelm::std::io::Result<SocketAddr> from_parts(const sockaddr_un& addr, socklen_t len);

  /// Whether no path is bound.
  bool is_unnamed() const { return address().kind == AddressKind::Unnamed; }
  /// The path, when there is one (a view of this value's bytes).
  Option<::kelm::std::path::Path> as_pathname() const {
    Addressed a = address();
    if (a.kind != AddressKind::Pathname) return None;
    return ::kelm::std::path::Path(::kelm::std::ffi::OsStr::from_bytes(a.bytes));
  }
  AddressKind kind() const { return address().kind; }

  const sockaddr_un& as_inner() const { return addr_; }
  socklen_t len() const { return len_; }

  struct Addressed {
    AddressKind kind;
    Slice<const u8> bytes;
  };
  /// The interpretation of the record.  Panics (slice bounds) when the
  /// length exceeds the record.
  Addressed address() const;

 private:
  SocketAddr(const sockaddr_un& addr, socklen_t len) : addr_(addr), len_(len) {}
  sockaddr_un addr_;
  socklen_t len_;
};

/// A byte string shown between double quotes with every byte through the
/// ASCII escape.
struct AsciiEscaped {
  Slice<const u8> bytes;
};

}  // namespace kelm::std::sys::unix::ext::net

namespace kelm::core::fmt {
/// "(unnamed)", or the path's `Debug` text and " (pathname)".
template <>
struct Debug<::kelm::std::sys::unix::ext::net::SocketAddr> {
  static Result fmt(const ::kelm::std::sys::unix::ext::net::SocketAddr& a, Formatter& f);
};
template <>
struct Display<::kelm::std::sys::unix::ext::net::AsciiEscaped> {
  static Result fmt(const ::kelm::std::sys::unix::ext::net::AsciiEscaped& a, Formatter& f);
};
}  // namespace kelm::core::fmt
