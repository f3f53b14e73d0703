/*
 * Implements TCP streams, listeners, UDP sockets and host lookups on top of the platform `Socket`
 * and the C socket calls. Functions that open a socket set it up step by step and move it into the
 * returned object only when every step has succeeded. Addresses written by the OS for `accept` and
 * `LookupHost::next` pass through `sockaddr_to_addr`, which checks family and length. Socket
 * options go through typed helpers that carry flags and counts as C ints.
 */
#include "std/src/sys_common/net.hpp"

#include <errno.h>
#include <netinet/in.h>

#include "core/src/num/mod.hpp"
#include "core/src/str/split.hpp"
#include "std/src/ffi/c_str.hpp"

namespace kelm::std::sys_common::net {

namespace io = ::kelm::std::io;
using ::kelm::std::net::Ipv4Addr;
using ::kelm::std::net::Ipv6Addr;
using ::kelm::std::net::SocketAddrV4;
using ::kelm::std::net::SocketAddrV6;
using ::kelm::std::sys::unix::cvt;
using ::kelm::std::sys::unix::cvt_r;

// `len` is the length the OS reported, not the size of `storage`. An address shorter than its
// family's structure panics, while a family other than IPv4 or IPv6 is an ordinary error, which
// `LookupHost::next` uses to skip entries.
io::Result<SocketAddr> sockaddr_to_addr(const sockaddr_storage& storage, usize len) {
  switch (storage.ss_family) {
    case AF_INET: {
      KELM_ASSERT(len >= sizeof(sockaddr_in), "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()");
      sockaddr_in a;
      ::std::memcpy(&a, &storage, sizeof a);
      return Ok(SocketAddr(SocketAddrV4::from_inner(a)));
    }
    case AF_INET6: {
      KELM_ASSERT(len >= sizeof(sockaddr_in6),
                  "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()");
      sockaddr_in6 a;
      ::std::memcpy(&a, &storage, sizeof a);
      return Ok(SocketAddr(SocketAddrV6::from_inner(a)));
    }
    default:
      return Err(io::Error::new_(io::ErrorKind::InvalidInput, "invalid argument"));
  }
}

// ------------------------------------------------------------------ LookupHost

io::Result<LookupHost> LookupHost::try_from(Str host_port) {
  // Splits at the last colon, so a host containing colons stays whole: "::1:80" gives host "::1"
  // and port 80.
  auto split = host_port.rsplit_once(':');
  if (split.is_none()) return Err(io::Error::new_(io::ErrorKind::InvalidInput, "invalid socket address"));
  auto [host, port_text] = *split;
  // The number must fit in u16: "65535" is accepted, "65536" is an invalid port.
  auto port = ::kelm::core::str::FromStr<u16>::from_str(port_text);
  if (port.is_err()) return Err(io::Error::new_(io::ErrorKind::InvalidInput, "invalid port value"));
  return try_from(host, port.value());
}

io::Result<LookupHost> LookupHost::try_from(Str host, u16 port) {
  auto c_host = ::kelm::std::ffi::CString::new_(host);
  if (c_host.is_err()) return Err(io::Error::new_(io::ErrorKind::InvalidInput, "data provided contains a nul byte"));
  addrinfo hints;
  ::std::memset(&hints, 0, sizeof hints);
  // Without a socket type, `getaddrinfo` may list the same address once per type. The zeroed
  // family is AF_UNSPEC, which asks for both IPv4 and IPv6.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int code = ::getaddrinfo(c_host.value().as_ptr(), nullptr, &hints, &list);
  // `getaddrinfo` returns its own codes, so `cvt_gai` is used instead of `cvt`. The list gets an
  // owner only after success; on failure there is nothing to free.
  KELM_TRY(::kelm::std::sys::unix::net::cvt_gai(code));
  return Ok(LookupHost(list, port));
}

LookupHost::~LookupHost() {
  // Frees from the head of the list, because `next` moves `cur_` along and leaves it null at the
  // end.
  if (original_ != nullptr) ::freeaddrinfo(original_);
}

Option<SocketAddr> LookupHost::next() {
  while (cur_ != nullptr) {
    const addrinfo* cur = cur_;
    // Steps on before converting, so that an entry skipped below is not visited again.
    cur_ = cur_->ai_next;
    sockaddr_storage storage;
    ::std::memset(&storage, 0, sizeof storage);
    // Caps the copy at the size of `storage`, so a long entry cannot write past it.
    usize len = cur->ai_addrlen < sizeof storage ? cur->ai_addrlen : sizeof storage;
    ::std::memcpy(&storage, cur->ai_addr, len);
    io::Result<SocketAddr> addr = sockaddr_to_addr(storage, cur->ai_addrlen);
    if (addr.is_ok()) {
      SocketAddr a = addr.value();
      // No service name was given to `getaddrinfo`, so the port the caller asked for is filled in
      // here.
      a.set_port(port_);
      return a;
    }
  }
  return None;
}

// ------------------------------------------------------------------ TCP

io::Result<TcpStream> TcpStream::connect(const SocketAddr& addr) {
  Socket sock = KELM_TRY(Socket::new_(addr, SOCK_STREAM));
  // `sock` still owns the descriptor here; a failed connect returns early and no `TcpStream` is
  // made.
  KELM_TRY(cvt_r([&] { return ::connect(sock.raw(), addr.as_ptr(), addr.len()); }));
  return Ok(TcpStream(::std::move(sock)));
}

io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
  Socket sock = KELM_TRY(Socket::new_(addr, SOCK_STREAM));
  KELM_TRY(sock.connect_timeout(addr, timeout));
  return Ok(TcpStream(::std::move(sock)));
}

io::Result<SocketAddr> TcpStream::peer_addr() const {
  // `getpeername` fails with ENOTCONN when the socket has no peer.
  return sockname([&](sockaddr* a, socklen_t* l) { return ::getpeername(inner_.raw(), a, l); });
}
io::Result<SocketAddr> TcpStream::socket_addr() const {
  return sockname([&](sockaddr* a, socklen_t* l) { return ::getsockname(inner_.raw(), a, l); });
}
io::Result<TcpStream> TcpStream::duplicate() const {
  Socket s = KELM_TRY(inner_.duplicate());
  return Ok(TcpStream(::std::move(s)));
}
// The option is a C int, so the value is cast here and cast back in `ttl`; no range is checked,
// and 4294967295 reaches the OS as -1.
io::Result<Unit> TcpStream::set_ttl(u32 ttl) const { return setsockopt<int>(inner_, IPPROTO_IP, IP_TTL, static_cast<int>(ttl)); }
io::Result<u32> TcpStream::ttl() const {
  int v = KELM_TRY(getsockopt<int>(inner_, IPPROTO_IP, IP_TTL));
  return Ok(static_cast<u32>(v));
}

io::Result<TcpListener> TcpListener::bind(const SocketAddr& addr) {
  Socket sock = KELM_TRY(Socket::new_(addr, SOCK_STREAM));
  // Lets a restarted server bind its port while old connections linger.
  KELM_TRY(setsockopt<int>(sock, SOL_SOCKET, SO_REUSEADDR, 1));
  // Address reuse affects this call only if set beforehand, so the option must stay above it.
  KELM_TRY(cvt(::bind(sock.raw(), addr.as_ptr(), addr.len())));
  // 128 is the requested length of the queue of connections waiting for `accept`.
  KELM_TRY(cvt(::listen(sock.raw(), 128)));
  return Ok(TcpListener(::std::move(sock)));
}

io::Result<SocketAddr> TcpListener::socket_addr() const {
  return sockname([&](sockaddr* a, socklen_t* l) { return ::getsockname(inner_.raw(), a, l); });
}

io::Result<::std::pair<TcpStream, SocketAddr>> TcpListener::accept() const {
  sockaddr_storage storage;
  ::std::memset(&storage, 0, sizeof storage);
  // Goes in as the room available and comes back as the length of the peer's address, which
  // `sockaddr_to_addr` then checks.
  socklen_t len = sizeof storage;
  Socket sock = KELM_TRY(inner_.accept(reinterpret_cast<sockaddr*>(&storage), &len));
  // If the peer's address cannot be converted, the error is returned and the accepted connection
  // is dropped with `sock`.
  SocketAddr peer = KELM_TRY(sockaddr_to_addr(storage, len));
  return Ok(::std::pair<TcpStream, SocketAddr>(TcpStream(::std::move(sock)), peer));
}

io::Result<TcpListener> TcpListener::duplicate() const {
  Socket s = KELM_TRY(inner_.duplicate());
  return Ok(TcpListener(::std::move(s)));
}
io::Result<Unit> TcpListener::set_ttl(u32 ttl) const {
  return setsockopt<int>(inner_, IPPROTO_IP, IP_TTL, static_cast<int>(ttl));
}
io::Result<u32> TcpListener::ttl() const {
  int v = KELM_TRY(getsockopt<int>(inner_, IPPROTO_IP, IP_TTL));
  return Ok(static_cast<u32>(v));
}
io::Result<Unit> TcpListener::set_only_v6(bool v) const {
  return setsockopt<int>(inner_, IPPROTO_IPV6, IPV6_V6ONLY, v ? 1 : 0);
}
io::Result<bool> TcpListener::only_v6() const {
  int v = KELM_TRY(getsockopt<int>(inner_, IPPROTO_IPV6, IPV6_V6ONLY));
  return Ok(v != 0);
}

// ------------------------------------------------------------------ UDP

io::Result<UdpSocket> UdpSocket::bind(const SocketAddr& addr) {
  Socket sock = KELM_TRY(Socket::new_(addr, SOCK_DGRAM));
  // Datagram sockets have no `listen` step; once bound, the socket can receive.
  KELM_TRY(cvt(::bind(sock.raw(), addr.as_ptr(), addr.len())));
  return Ok(UdpSocket(::std::move(sock)));
}

io::Result<SocketAddr> UdpSocket::socket_addr() const {
  return sockname([&](sockaddr* a, socklen_t* l) { return ::getsockname(inner_.raw(), a, l); });
}
io::Result<SocketAddr> UdpSocket::peer_addr() const {
  return sockname([&](sockaddr* a, socklen_t* l) { return ::getpeername(inner_.raw(), a, l); });
}

io::Result<usize> UdpSocket::send_to(Slice<const u8> buf, const SocketAddr& dst) const {
  isize n = KELM_TRY(cvt(::kelm::std::sys::unix::darwin::sendto(inner_.raw(), buf.as_ptr(), buf.len(), 0,
                                                               dst.as_ptr(), dst.len())));
  // The cast is sound because `cvt` has already turned a result of -1 into an error.
  return Ok(static_cast<usize>(n));
}

io::Result<UdpSocket> UdpSocket::duplicate() const {
  Socket s = KELM_TRY(inner_.duplicate());
  return Ok(UdpSocket(::std::move(s)));
}

namespace {
// Tests for nonzero rather than 1, because the OS may report a set flag as another nonzero value.
io::Result<bool> get_bool(const Socket& s, int level, int name) {
  int v = KELM_TRY(getsockopt<int>(s, level, name));
  return Ok(v != 0);
}
io::Result<u32> get_u32(const Socket& s, int level, int name) {
  int v = KELM_TRY(getsockopt<int>(s, level, name));
  return Ok(static_cast<u32>(v));
}
}  // namespace

// The explicit `int` matters: letting the type follow the `bool` argument would pass an option of
// the wrong size. Without this flag, sending to a broadcast address fails with EACCES.
io::Result<Unit> UdpSocket::set_broadcast(bool v) const { return setsockopt<int>(inner_, SOL_SOCKET, SO_BROADCAST, v); }
io::Result<bool> UdpSocket::broadcast() const { return get_bool(inner_, SOL_SOCKET, SO_BROADCAST); }
io::Result<Unit> UdpSocket::set_multicast_loop_v4(bool v) const {
  return setsockopt<int>(inner_, IPPROTO_IP, IP_MULTICAST_LOOP, v);
}
io::Result<bool> UdpSocket::multicast_loop_v4() const { return get_bool(inner_, IPPROTO_IP, IP_MULTICAST_LOOP); }
io::Result<Unit> UdpSocket::set_multicast_ttl_v4(u32 v) const {
  return setsockopt<int>(inner_, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<int>(v));
}
io::Result<u32> UdpSocket::multicast_ttl_v4() const { return get_u32(inner_, IPPROTO_IP, IP_MULTICAST_TTL); }
io::Result<Unit> UdpSocket::set_multicast_loop_v6(bool v) const {
  return setsockopt<int>(inner_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, v);
}
io::Result<bool> UdpSocket::multicast_loop_v6() const { return get_bool(inner_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP); }

io::Result<Unit> UdpSocket::join_multicast_v4(Ipv4Addr group, Ipv4Addr iface) const {
  ip_mreq m{group.into_inner(), iface.into_inner()};
  return setsockopt<ip_mreq>(inner_, IPPROTO_IP, IP_ADD_MEMBERSHIP, m);
}
io::Result<Unit> UdpSocket::leave_multicast_v4(Ipv4Addr group, Ipv4Addr iface) const {
  // Must name the same group and interface as the join, or the OS finds no membership to drop.
  ip_mreq m{group.into_inner(), iface.into_inner()};
  return setsockopt<ip_mreq>(inner_, IPPROTO_IP, IP_DROP_MEMBERSHIP, m);
}
io::Result<Unit> UdpSocket::join_multicast_v6(Ipv6Addr group, u32 iface) const {
  ipv6_mreq m;
  m.ipv6mr_multiaddr = group.into_inner();
  // IPv6 picks the interface by index, not by address as IPv4 does; 0 lets the OS choose.
  m.ipv6mr_interface = iface;
  return setsockopt<ipv6_mreq>(inner_, IPPROTO_IPV6, IPV6_JOIN_GROUP, m);
}
io::Result<Unit> UdpSocket::leave_multicast_v6(Ipv6Addr group, u32 iface) const {
  ipv6_mreq m;
  m.ipv6mr_multiaddr = group.into_inner();
  m.ipv6mr_interface = iface;
  return setsockopt<ipv6_mreq>(inner_, IPPROTO_IPV6, IPV6_LEAVE_GROUP, m);
}

io::Result<Unit> UdpSocket::set_ttl(u32 ttl) const { return setsockopt<int>(inner_, IPPROTO_IP, IP_TTL, static_cast<int>(ttl)); }
io::Result<u32> UdpSocket::ttl() const { return get_u32(inner_, IPPROTO_IP, IP_TTL); }
io::Result<Unit> UdpSocket::set_only_v6(bool v) const { return setsockopt<int>(inner_, IPPROTO_IPV6, IPV6_V6ONLY, v); }
io::Result<bool> UdpSocket::only_v6() const { return get_bool(inner_, IPPROTO_IPV6, IPV6_V6ONLY); }

io::Result<Unit> UdpSocket::connect(const SocketAddr& addr) const {
  // On a datagram socket this exchanges no packets: it records the default destination and limits
  // receiving to that peer. Afterwards `peer_addr` has an address to report, and a further call
  // replaces the peer.
  KELM_TRY(cvt_r([&] { return ::connect(inner_.raw(), addr.as_ptr(), addr.len()); }));
  return Ok();
}

}  // namespace kelm::std::sys_common::net
