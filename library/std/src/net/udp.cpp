/*
 * Duplicates UDP sockets, builds the error for a send without a destination, and formats sockets
 * for debugging.
 */
#include "std/src/net/udp.hpp"

namespace kelm::std::net {

namespace io = ::kelm::std::io;

io::Result<UdpSocket> UdpSocket::try_clone() const {
  auto s = KELM_TRY(inner_.duplicate());
  return Ok(UdpSocket(::std::move(s)));
}

// Separate from the each_addr error because send_to takes just the first address and never goes
// through that loop.
io::Error UdpSocket::no_addresses_to_send() {
  return io::Error::new_(io::ErrorKind::InvalidInput, "no addresses to send data to");
}

}  // namespace kelm::std::net

namespace kelm::core::fmt {

Result Debug<::kelm::std::net::UdpSocket>::fmt(const ::kelm::std::net::UdpSocket& s, Formatter& f) {
  DebugStruct d = f.debug_struct("UdpSocket");
  auto local = s.local_addr();
  if (local.is_ok()) d.field("addr", local.value());
  i32 fd = s.as_inner().socket().raw();
  d.field("fd", fd);
  return d.finish();
}

}  // namespace kelm::core::fmt
