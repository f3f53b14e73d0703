// UDP: `UdpSocket`, a bound datagram socket that sends to and receives
// from any peer, or one peer after `connect`.
//
//   UdpSocket s = KELM_TRY(UdpSocket::bind("127.0.0.1:0"));
//   KELM_TRY(s.send_to(bytes, "127.0.0.1:9000"));
//   auto [n, from] = KELM_TRY(s.recv_from(buf));
//
// Every call is one system call; a datagram larger than the buffer is cut.
#pragma once

#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/time.hpp"
#include "std/src/io/error.hpp"
#include "std/src/net/addr.hpp"
#include "std/src/net/to_socket_addrs.hpp"
#include "std/src/sys_common/net.hpp"

namespace kelm::std::net {

class UdpSocket {
 public:
  /// Binds to the first address of `addr` that works; the last error when none does.
  template <class A>
  static ::kelm::std::io::Result<UdpSocket> bind(const A& addr) {
    return each_addr(addr, [](const SocketAddr& a) -> ::kelm::std::io::Result<UdpSocket> {
      auto s = KELM_TRY(::kelm::std::sys_common::net::UdpSocket::bind(a));
      return Ok(UdpSocket(::std::move(s)));
    });
  }
  explicit UdpSocket(::kelm::std::sys_common::net::UdpSocket inner) : inner_(::std::move(inner)) {}

  /// One datagram and its sender.
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const { return inner_.recv_from(buf); }
  /// As `recv_from`, leaving the datagram queued.
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const { return inner_.peek_from(buf); }
  /// Sends to the first address of `addr` only; none is `InvalidInput`
  /// "no addresses to send data to".
  template <class A>
  ::kelm::std::io::Result<usize> send_to(Slice<const u8> buf, const A& addr) const {
    auto addrs = KELM_TRY(to_socket_addrs(addr));
    Option<SocketAddr> first = addrs.next();
    if (first.is_none()) return Err(no_addresses_to_send());
    return inner_.send_to(buf, *first);
  }
  ::kelm::std::io::Result<SocketAddr> peer_addr() const { return inner_.peer_addr(); }
  ::kelm::std::io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  ::kelm::std::io::Result<UdpSocket> try_clone() const;

  ::kelm::std::io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_read_timeout(d); }
  ::kelm::std::io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_write_timeout(d); }
  ::kelm::std::io::Result<Option<Duration>> read_timeout() const { return inner_.read_timeout(); }
  ::kelm::std::io::Result<Option<Duration>> write_timeout() const { return inner_.write_timeout(); }
  ::kelm::std::io::Result<Unit> set_broadcast(bool v) const { return inner_.set_broadcast(v); }
  ::kelm::std::io::Result<bool> broadcast() const { return inner_.broadcast(); }
  ::kelm::std::io::Result<Unit> set_multicast_loop_v4(bool v) const { return inner_.set_multicast_loop_v4(v); }
  ::kelm::std::io::Result<bool> multicast_loop_v4() const { return inner_.multicast_loop_v4(); }
  ::kelm::std::io::Result<Unit> set_multicast_ttl_v4(u32 v) const { return inner_.set_multicast_ttl_v4(v); }
  ::kelm::std::io::Result<u32> multicast_ttl_v4() const { return inner_.multicast_ttl_v4(); }
  ::kelm::std::io::Result<Unit> set_multicast_loop_v6(bool v) const { return inner_.set_multicast_loop_v6(v); }
  ::kelm::std::io::Result<bool> multicast_loop_v6() const { return inner_.multicast_loop_v6(); }
  ::kelm::std::io::Result<Unit> set_ttl(u32 ttl) const { return inner_.set_ttl(ttl); }
  ::kelm::std::io::Result<u32> ttl() const { return inner_.ttl(); }
  ::kelm::std::io::Result<Unit> set_only_v6(bool v) const { return inner_.set_only_v6(v); }
  ::kelm::std::io::Result<bool> only_v6() const { return inner_.only_v6(); }
  /// Joins `group` on the interface with address `iface` (unspecified: any).
  ::kelm::std::io::Result<Unit> join_multicast_v4(Ipv4Addr group, Ipv4Addr iface) const {
    return inner_.join_multicast_v4(group, iface);
  }
  ::kelm::std::io::Result<Unit> leave_multicast_v4(Ipv4Addr group, Ipv4Addr iface) const {
    return inner_.leave_multicast_v4(group, iface);
  }
  /// Joins `group` on the interface of index `iface` (0: any).
  ::kelm::std::io::Result<Unit> join_multicast_v6(Ipv6Addr group, u32 iface) const {
    return inner_.join_multicast_v6(group, iface);
  }
  ::kelm::std::io::Result<Unit> leave_multicast_v6(Ipv6Addr group, u32 iface) const {
    return inner_.leave_multicast_v6(group, iface);
  }
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  /// Fixes the one peer of `send`/`recv`: the first address of `addr` that works.
  template <class A>
  ::kelm::std::io::Result<Unit> connect(const A& addr) const {
    return each_addr(addr, [this](const SocketAddr& a) { return inner_.connect(a); });
  }
  /// To the connected peer.
  ::kelm::std::io::Result<usize> send(Slice<const u8> buf) const { return inner_.send(buf); }
  /// From the connected peer.
  ::kelm::std::io::Result<usize> recv(Slice<u8> buf) const { return inner_.recv(buf); }
  ::kelm::std::io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }

  const ::kelm::std::sys_common::net::UdpSocket& as_inner() const { return inner_; }
  ::kelm::std::sys_common::net::UdpSocket into_inner() && { return ::std::move(inner_); }

 private:
  [[gnu::cold]] static ::kelm::std::io::Error no_addresses_to_send();
  ::kelm::std::sys_common::net::UdpSocket inner_;
};

}  // namespace kelm::std::net

namespace kelm::core::fmt {
/// UdpSocket { addr: A, fd: N }
template <>
struct Debug<::kelm::std::net::UdpSocket> {
  static Result fmt(const ::kelm::std::net::UdpSocket& s, Formatter& f);
};
}  // namespace kelm::core::fmt
