// The socket glue shared by the TCP and UDP front ends: option access,
// conversion of platform address records, name resolution, and the inner
// `TcpStream`, `TcpListener` and `UdpSocket` over the platform `Socket`.
//
//   LookupHost hosts = KELM_TRY(LookupHost::try_from("localhost:80"));
//   for (SocketAddr a : hosts) ...
//
// Options are passed in the platform's own types: every boolean and integer
// option is a 4-byte `int` (booleans 0 or 1, read back as "not zero"),
// timeouts a `timeval`, multicast requests `ip_mreq` / `ipv6_mreq`.
//
// The inner types hold one `Socket` each and add the address handling:
// connect and bind take one resolved address (the public types try each
// address of a `ToSocketAddrs` input in turn), and addresses read back from
// the platform (`accept`, `getsockname`, `getpeername`, `recvfrom`) go
// through `sockaddr_to_addr`.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/macros.hpp"
#include "core/src/option.hpp"
#include "core/src/time.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/net/addr.hpp"
#include "std/src/net/shutdown.hpp"
#include "std/src/sys/unix/darwin/socket.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/net.hpp"

namespace kelm::std::sys_common::net {

using ::kelm::core::time::Duration;
using ::kelm::std::net::SocketAddr;
using ::kelm::std::sys::unix::net::Socket;

/// The address in a platform record of `len` bytes: `AF_INET` needs 16
/// bytes, `AF_INET6` 28 (else an assertion panic); any other family is
/// `InvalidInput` "invalid argument".
::kelm::std::io::Result<SocketAddr> sockaddr_to_addr(const sockaddr_storage& storage, usize len);

/// `getsockname`/`getpeername` (`f`) into a zeroed storage, converted.
template <class F>
::kelm::std::io::Result<SocketAddr> sockname(F&& f) {
  sockaddr_storage storage;
  ::std::memset(&storage, 0, sizeof storage);
  socklen_t len = sizeof storage;
  KELM_TRY(::kelm::std::sys::unix::cvt(f(reinterpret_cast<sockaddr*>(&storage), &len)));
  return sockaddr_to_addr(storage, len);
}

/// Sets a socket option of type `T` (integers and booleans as 4-byte ints).
template <class T>
::kelm::std::io::Result<Unit> setsockopt(const Socket& sock, int level, int name, T value) {
  KELM_TRY(::kelm::std::sys::unix::cvt(
      ::kelm::std::sys::unix::darwin::setsockopt(sock.raw(), level, name, &value, sizeof(T))));
  return Ok();
}

/// Reads a socket option of type `T` into a zeroed slot.
///
/// The slot's size goes in as the length; the platform writes back how
/// many bytes it filled.  Any other count than the slot's size means the
/// option has another type than the caller assumed, which is a bug in the
/// library, so it panics (an equality assertion) rather than return a
/// half-filled value.
template <class T>
::kelm::std::io::Result<T> getsockopt(const Socket& sock, int level, int name) {
  T slot;
  ::std::memset(&slot, 0, sizeof slot);
  socklen_t len = sizeof slot;
  KELM_TRY(::kelm::std::sys::unix::cvt(::getsockopt(sock.raw(), level, name, &slot, &len)));
  KELM_ASSERT_EQ(len, static_cast<socklen_t>(sizeof slot));
  return Ok(slot);
}

/// The addresses of one resolver call, with `port` applied to each.  Owns
/// the platform's list and frees it when destroyed; entries of families
/// other than IPv4 and IPv6 are skipped.
class LookupHost : public ::kelm::core::iter::RangeFor<LookupHost> {
 public:
  /// From "host:port", split at the last ':': no ':' is `InvalidInput`
  /// "invalid socket address", a bad port `InvalidInput` "invalid port value".
  static ::kelm::std::io::Result<LookupHost> try_from(Str host_port);
  /// Resolves `host` (as a stream service); an interior NUL is
  /// `InvalidInput` "data provided contains a nul byte".
  static ::kelm::std::io::Result<LookupHost> try_from(Str host, u16 port);

  LookupHost(LookupHost&& o) noexcept
      : original_(::std::exchange(o.original_, nullptr)), cur_(::std::exchange(o.cur_, nullptr)), port_(o.port_) {}
  LookupHost& operator=(LookupHost&&) = delete;
  LookupHost(const LookupHost&) = delete;
  ~LookupHost();

  u16 port() const { return port_; }
  Option<SocketAddr> next();

 private:
  LookupHost(addrinfo* list, u16 port) : original_(list), cur_(list), port_(port) {}
  addrinfo* original_;
  addrinfo* cur_;
  u16 port_;
};

class TcpStream {
 public:
  /// Connects to one address (`connect` retried on EINTR).
  static ::kelm::std::io::Result<TcpStream> connect(const SocketAddr& addr);
  static ::kelm::std::io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);
  explicit TcpStream(Socket s) : inner_(::std::move(s)) {}

  const Socket& socket() const { return inner_; }
  Socket into_socket() && { return ::std::move(inner_); }

  ::kelm::std::io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_RCVTIMEO); }
  ::kelm::std::io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_SNDTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
  ::kelm::std::io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  ::kelm::std::io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> b) const { return inner_.read_vectored(b); }
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) const { return inner_.write(buf); }
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> b) const { return inner_.write_vectored(b); }
  ::kelm::std::io::Result<SocketAddr> peer_addr() const;
  ::kelm::std::io::Result<SocketAddr> socket_addr() const;
  ::kelm::std::io::Result<Unit> shutdown(::kelm::std::net::Shutdown how) const { return inner_.shutdown(how); }
  ::kelm::std::io::Result<TcpStream> duplicate() const;
  ::kelm::std::io::Result<Unit> set_nodelay(bool v) const { return inner_.set_nodelay(v); }
  ::kelm::std::io::Result<bool> nodelay() const { return inner_.nodelay(); }
  ::kelm::std::io::Result<Unit> set_ttl(u32 ttl) const;
  ::kelm::std::io::Result<u32> ttl() const;
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }

 private:
  Socket inner_;
};

class TcpListener {
 public:
  /// Socket, `SO_REUSEADDR`, `bind`, `listen(128)`.
  static ::kelm::std::io::Result<TcpListener> bind(const SocketAddr& addr);
  explicit TcpListener(Socket s) : inner_(::std::move(s)) {}

  const Socket& socket() const { return inner_; }
  Socket into_socket() && { return ::std::move(inner_); }

  ::kelm::std::io::Result<SocketAddr> socket_addr() const;
  /// The next connection and its peer.
  ::kelm::std::io::Result<::std::pair<TcpStream, SocketAddr>> accept() const;
  ::kelm::std::io::Result<TcpListener> duplicate() const;
  ::kelm::std::io::Result<Unit> set_ttl(u32 ttl) const;
  ::kelm::std::io::Result<u32> ttl() const;
  ::kelm::std::io::Result<Unit> set_only_v6(bool v) const;
  ::kelm::std::io::Result<bool> only_v6() const;
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }

 private:
  Socket inner_;
};

class UdpSocket {
 public:
  static ::kelm::std::io::Result<UdpSocket> bind(const SocketAddr& addr);
  explicit UdpSocket(Socket s) : inner_(::std::move(s)) {}

  const Socket& socket() const { return inner_; }
  Socket into_socket() && { return ::std::move(inner_); }

  ::kelm::std::io::Result<SocketAddr> socket_addr() const;
  ::kelm::std::io::Result<SocketAddr> peer_addr() const;
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const { return inner_.recv_from(buf); }
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const { return inner_.peek_from(buf); }
  ::kelm::std::io::Result<usize> send_to(Slice<const u8> buf, const SocketAddr& dst) const;
  ::kelm::std::io::Result<UdpSocket> duplicate() const;
  ::kelm::std::io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_RCVTIMEO); }
  ::kelm::std::io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_SNDTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
  ::kelm::std::io::Result<Unit> set_broadcast(bool v) const;
  ::kelm::std::io::Result<bool> broadcast() const;
  ::kelm::std::io::Result<Unit> set_multicast_loop_v4(bool v) const;
  ::kelm::std::io::Result<bool> multicast_loop_v4() const;
  ::kelm::std::io::Result<Unit> set_multicast_ttl_v4(u32 v) const;
  ::kelm::std::io::Result<u32> multicast_ttl_v4() const;
  ::kelm::std::io::Result<Unit> set_multicast_loop_v6(bool v) const;
  ::kelm::std::io::Result<bool> multicast_loop_v6() const;
  ::kelm::std::io::Result<Unit> join_multicast_v4(::kelm::std::net::Ipv4Addr group, ::kelm::std::net::Ipv4Addr iface) const;
  ::kelm::std::io::Result<Unit> leave_multicast_v4(::kelm::std::net::Ipv4Addr group, ::kelm::std::net::Ipv4Addr iface) const;
  ::kelm::std::io::Result<Unit> join_multicast_v6(::kelm::std::net::Ipv6Addr group, u32 iface) const;
  ::kelm::std::io::Result<Unit> leave_multicast_v6(::kelm::std::net::Ipv6Addr group, u32 iface) const;
  ::kelm::std::io::Result<Unit> set_ttl(u32 ttl) const;
  ::kelm::std::io::Result<u32> ttl() const;
  ::kelm::std::io::Result<Unit> set_only_v6(bool v) const;
  ::kelm::std::io::Result<bool> only_v6() const;
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
  ::kelm::std::io::Result<usize> recv(Slice<u8> buf) const { return inner_.read(buf); }
  ::kelm::std::io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  ::kelm::std::io::Result<usize> send(Slice<const u8> buf) const { return inner_.write(buf); }
  /// `connect` (retried on EINTR) to one address.
  ::kelm::std::io::Result<Unit> connect(const SocketAddr& addr) const;

 private:
  Socket inner_;
};

}  // namespace kelm::std::sys_common::net
