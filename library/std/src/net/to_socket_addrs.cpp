/*
 * Turns host text into socket addresses, trying the numeric parsers first and the resolver only
 * when they reject the text. Resolver errors pass to the caller, while an empty answer stays a
 * success.
 */
#include "std/src/net/to_socket_addrs.hpp"

namespace kelm::std::net::abi {

namespace io = ::kelm::std::io;
using ::kelm::std::sys_common::net::LookupHost;

io::Result<SocketAddrs> resolve_socket_addr(LookupHost lh) {
  // LookupHost already applies its port to every entry.
  ::kelm::alloc::vec::Vec<SocketAddr> out;
  for (SocketAddr a : lh) out.push(a);
  return Ok(SocketAddrs(::std::move(out)));
}

io::Result<SocketAddrs> host_port_addrs(Str host, u16 port) {
  auto v4 = parse_ipv4(host);
  if (v4.is_ok()) return Ok(SocketAddrs(SocketAddr(SocketAddrV4(v4.value(), port))));
  // Reached only when the IPv4 parse fails: ("::1", 80) gives one IPv6 address with port 80 here,
  // without a lookup.
  auto v6 = parse_ipv6(host);
  if (v6.is_ok()) return Ok(SocketAddrs(SocketAddr(SocketAddrV6(v6.value(), port, 0, 0))));
  LookupHost lh = KELM_TRY(LookupHost::try_from(host, port));
  return resolve_socket_addr(::std::move(lh));
}

io::Result<SocketAddrs> text_addrs(Str text) {
  auto whole = parse_socket(text);
  if (whole.is_ok()) return Ok(SocketAddrs(whole.value()));
  LookupHost lh = KELM_TRY(LookupHost::try_from(text));
  return resolve_socket_addr(::std::move(lh));
}

// For each_addr, when its loop had no address to try and so no last error.
io::Error no_addresses() { return io::Error::new_(io::ErrorKind::InvalidInput, "could not resolve to any addresses"); }

}  // namespace kelm::std::net::abi
