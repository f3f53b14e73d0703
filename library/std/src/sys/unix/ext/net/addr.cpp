/*
 * Converts between path bytes and socket address records, and formats them as text. Paths going
 * out are checked and packed with their length by sockaddr_un_for. Reported records come in
 * through from_parts, which settles the length, and address() later works out kind and path from
 * the stored record and length; the Debug text rests on that reading.
 */
#include "std/src/sys/unix/ext/net/addr.hpp"

#include "core/src/ascii.hpp"

namespace kelm::std::sys::unix::ext::net {

namespace io = ::kelm::std::io;

io::Result<::std::pair<sockaddr_un, socklen_t>> sockaddr_un_for(::kelm::std::ffi::OsStr path) {
  sockaddr_un addr;
  ::std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  Slice<const u8> bytes = path.as_bytes();
  if (bytes.len() != 0 && ::std::memchr(bytes.as_ptr(), 0, bytes.len()) != nullptr)
    return Err(io::Error::new_(io::ErrorKind::InvalidInput, "paths may not contain interior null bytes"));
  // The terminating NUL needs the last byte.
  if (bytes.len() >= SUN_PATH_LEN)
    return Err(io::Error::new_(io::ErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
  // Only the path itself is copied: the record was zeroed above, and the length check leaves room
  // for a zero byte after it.
  if (bytes.len() != 0) ::std::memcpy(addr.sun_path, bytes.as_ptr(), bytes.len());
  // With an offset of 2, "/tmp/s" gives 2 + 6 + 1 = 9; address() takes off the offset and the NUL
  // to get the 6 bytes back. An empty path gives the bare offset, which address() reads as
  // unnamed.
  usize len = SUN_PATH_OFFSET + bytes.len() + (bytes.len() != 0 ? 1 : 0);
  return Ok(::std::pair<sockaddr_un, socklen_t>(addr, static_cast<socklen_t>(len)));
}

io::Result<SocketAddr> SocketAddr::from_parts(const sockaddr_un& addr, socklen_t len) {
  if (len == 0) {
    // Some platforms report an unnamed peer with no bytes at all.
    len = static_cast<socklen_t>(SUN_PATH_OFFSET);
  } else if (addr.sun_family != AF_UNIX) {
    return Err(io::Error::new_(io::ErrorKind::InvalidInput, "file descriptor did not correspond to a Unix socket"));
  }
  return Ok(SocketAddr(addr, len));
}

SocketAddr::Addressed SocketAddr::address() const {
  Slice<const u8> path(reinterpret_cast<const u8*>(addr_.sun_path), SUN_PATH_LEN);
  usize len = static_cast<usize>(len_) - SUN_PATH_OFFSET;
  if (len == 0 || path[0] == 0) return {AddressKind::Unnamed, Slice<const u8>()};
  // The reported length counts the terminating NUL.
  return {AddressKind::Pathname, path.slice_to(len - 1)};
}

}  // namespace kelm::std::sys::unix::ext::net

namespace kelm::core::fmt {

Result Debug<::kelm::std::sys::unix::ext::net::SocketAddr>::fmt(const ::kelm::std::sys::unix::ext::net::SocketAddr& a,
                                                              Formatter& f) {
  auto path = a.as_pathname();
  if (path.is_none()) return f.write_str("(unnamed)");
  KELM_TRY(Debug<::kelm::std::path::Path>::fmt(*path, f));
  return f.write_str(" (pathname)");
}

Result Display<::kelm::std::sys::unix::ext::net::AsciiEscaped>::fmt(
    const ::kelm::std::sys::unix::ext::net::AsciiEscaped& a, Formatter& f) {
  KELM_TRY(f.write_char(U'"'));
  // Works on single bytes without decoding them, so text that is not valid UTF-8 can still be
  // shown.
  for (u8 byte : a.bytes)
    for (u8 c : ::kelm::core::ascii::escape_default(byte)) KELM_TRY(f.write_char(static_cast<char32_t>(c)));
  return f.write_char(U'"');
}

}  // namespace kelm::core::fmt
