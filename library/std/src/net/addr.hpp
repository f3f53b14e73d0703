// Socket addresses: `SocketAddrV4`, `SocketAddrV6` and the tagged
// `SocketAddr`, each held in the platform's own record (`sockaddr_in`,
// `sockaddr_in6`) so that a socket call takes a pointer and a length.
//
//   SocketAddr a(IpAddr(Ipv4Addr::LOCALHOST), 8080);  // 127.0.0.1:8080
//   a.set_ip(IpAddr(Ipv6Addr::LOCALHOST));            // [::1]:8080
//
// The port is kept in network order inside the record; accessors convert.
// The flow information and scope id of a V6 address are stored unchanged.
// No operation here panics or allocates.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <compare>
#include <cstring>

#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"
#include "std/src/net/ip.hpp"

namespace kelm::std::net {

class SocketAddrV4 {
 public:
  SocketAddrV4(Ipv4Addr ip, u16 port) {
    ::std::memset(&inner_, 0, sizeof inner_);
    inner_.sin_family = AF_INET;
    inner_.sin_port = htons(port);
    inner_.sin_addr = ip.into_inner();
  }
  /// From the platform record; the caller has checked its family.
  static SocketAddrV4 from_inner(const sockaddr_in& a) {
    SocketAddrV4 out;
    out.inner_ = a;
    return out;
  }

  Ipv4Addr ip() const { return Ipv4Addr::from_inner(inner_.sin_addr); }
  void set_ip(Ipv4Addr ip) { inner_.sin_addr = ip.into_inner(); }
  u16 port() const { return ntohs(inner_.sin_port); }
  void set_port(u16 port) { inner_.sin_port = htons(port); }

  const sockaddr_in& as_inner() const { return inner_; }

  bool operator==(const SocketAddrV4& o) const { return ip() == o.ip() && port() == o.port(); }
  /// By address, then port.
  ::std::strong_ordering operator<=>(const SocketAddrV4& o) const {
    if (auto c = ip() <=> o.ip(); c != 0) return c;
    return port() <=> o.port();
  }

 private:
  SocketAddrV4() = default;
  sockaddr_in inner_;
};

class SocketAddrV6 {
 public:
  SocketAddrV6(Ipv6Addr ip, u16 port, u32 flowinfo, u32 scope_id) {
    ::std::memset(&inner_, 0, sizeof inner_);
    inner_.sin6_family = AF_INET6;
    inner_.sin6_port = htons(port);
    inner_.sin6_flowinfo = flowinfo;
    inner_.sin6_addr = ip.into_inner();
    inner_.sin6_scope_id = scope_id;
  }
  static SocketAddrV6 from_inner(const sockaddr_in6& a) {
    SocketAddrV6 out;
    out.inner_ = a;
    return out;
  }

  Ipv6Addr ip() const { return Ipv6Addr::from_inner(inner_.sin6_addr); }
  void set_ip(Ipv6Addr ip) { inner_.sin6_addr = ip.into_inner(); }
  u16 port() const { return ntohs(inner_.sin6_port); }
  void set_port(u16 port) { inner_.sin6_port = htons(port); }
  /// The flow information, as stored (no byte swap).
  u32 flowinfo() const { return inner_.sin6_flowinfo; }
  void set_flowinfo(u32 v) { inner_.sin6_flowinfo = v; }
  u32 scope_id() const { return inner_.sin6_scope_id; }
  void set_scope_id(u32 v) { inner_.sin6_scope_id = v; }

  const sockaddr_in6& as_inner() const { return inner_; }

  /// Port, address, flow information and scope id.
  bool operator==(const SocketAddrV6& o) const {
    return port() == o.port() && ip() == o.ip() && flowinfo() == o.flowinfo() && scope_id() == o.scope_id();
  }
  /// By address, then port; flow information and scope id take no part.
  ::std::weak_ordering operator<=>(const SocketAddrV6& o) const {
    if (auto c = ip() <=> o.ip(); c != 0) return c;
    return port() <=> o.port();
  }

 private:
  SocketAddrV6() = default;
  sockaddr_in6 inner_;
};

/// A V4 or a V6 socket address.
class SocketAddr {
 public:
  using Kind = IpAddr::Kind;

  SocketAddr(SocketAddrV4 a) : kind_(Kind::V4), v4_(a) {}
  SocketAddr(SocketAddrV6 a) : kind_(Kind::V6), v6_(a) {}
  /// V4 for a V4 address; V6 with flow information and scope id 0 otherwise.
  SocketAddr(IpAddr ip, u16 port) : SocketAddr(make(ip, port)) {}

  Kind kind() const { return kind_; }
  bool is_ipv4() const { return kind_ == Kind::V4; }
  bool is_ipv6() const { return kind_ == Kind::V6; }
  Option<SocketAddrV4> as_v4() const {
    if (is_ipv4()) return v4_;
    return None;
  }
  Option<SocketAddrV6> as_v6() const {
    if (is_ipv6()) return v6_;
    return None;
  }

  IpAddr ip() const { return is_ipv4() ? IpAddr(v4_.ip()) : IpAddr(v6_.ip()); }
  /// Same family: only the address changes.  Other family: the value
  /// becomes `SocketAddr(ip, port())` (flow information and scope id 0).
  void set_ip(IpAddr ip) {
    if (ip.is_ipv4() && is_ipv4()) {
      v4_.set_ip(*ip.as_v4());
    } else if (ip.is_ipv6() && is_ipv6()) {
      v6_.set_ip(*ip.as_v6());
    } else {
      *this = SocketAddr(ip, port());
    }
  }
  u16 port() const { return is_ipv4() ? v4_.port() : v6_.port(); }
  void set_port(u16 port) {
    if (is_ipv4())
      v4_.set_port(port);
    else
      v6_.set_port(port);
  }

  /// The platform view: the record and its length (16 or 28 bytes).
  const sockaddr* as_ptr() const {
    return is_ipv4() ? reinterpret_cast<const sockaddr*>(&v4_.as_inner())
                     : reinterpret_cast<const sockaddr*>(&v6_.as_inner());
  }
  socklen_t len() const { return is_ipv4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

  bool operator==(const SocketAddr& o) const {
    if (kind_ != o.kind_) return false;
    return is_ipv4() ? v4_ == o.v4_ : v6_ == o.v6_;
  }
  /// V4 before V6, then the order of the family.
  ::std::weak_ordering operator<=>(const SocketAddr& o) const {
    if (kind_ != o.kind_) return kind_ <=> o.kind_;
    if (is_ipv4()) return v4_ <=> o.v4_;
    return v6_ <=> o.v6_;
  }

 private:
  static SocketAddr make(IpAddr ip, u16 port) {
    if (ip.is_ipv4()) return SocketAddr(SocketAddrV4(*ip.as_v4(), port));
    return SocketAddr(SocketAddrV6(*ip.as_v6(), port, 0, 0));
  }
  Kind kind_;
  union {
    SocketAddrV4 v4_;
    SocketAddrV6 v6_;
  };
};

/// The largest text forms: "255.255.255.255:65535" and
/// "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535".
inline constexpr usize SOCKET_V4_TEXT_MAX = 21;
inline constexpr usize SOCKET_V6_TEXT_MAX = 47;

/// Writes "ip:port" / "[ip]:port" into `out` (room for the maxima above)
/// and returns the length.
usize render_socket_v4(const SocketAddrV4& a, char* out);
usize render_socket_v6(const SocketAddrV6& a, char* out);

}  // namespace kelm::std::net

namespace kelm::core::fmt {

template <>
struct Display<::kelm::std::net::SocketAddrV4> {
  static Result fmt(const ::kelm::std::net::SocketAddrV4& a, Formatter& f) {
    char buf[::kelm::std::net::SOCKET_V4_TEXT_MAX];
    return ::kelm::std::net::write_rendered(f, buf, ::kelm::std::net::render_socket_v4(a, buf));
  }
};
template <>
struct Debug<::kelm::std::net::SocketAddrV4> : Display<::kelm::std::net::SocketAddrV4> {};

/// The flow information and scope id are not shown.
template <>
struct Display<::kelm::std::net::SocketAddrV6> {
  static Result fmt(const ::kelm::std::net::SocketAddrV6& a, Formatter& f) {
    char buf[::kelm::std::net::SOCKET_V6_TEXT_MAX];
    return ::kelm::std::net::write_rendered(f, buf, ::kelm::std::net::render_socket_v6(a, buf));
  }
};
template <>
struct Debug<::kelm::std::net::SocketAddrV6> : Display<::kelm::std::net::SocketAddrV6> {};

template <>
struct Display<::kelm::std::net::SocketAddr> {
  static Result fmt(const ::kelm::std::net::SocketAddr& a, Formatter& f) {
    if (a.is_ipv4()) return Display<::kelm::std::net::SocketAddrV4>::fmt(*a.as_v4(), f);
    return Display<::kelm::std::net::SocketAddrV6>::fmt(*a.as_v6(), f);
  }
};
template <>
struct Debug<::kelm::std::net::SocketAddr> : Display<::kelm::std::net::SocketAddr> {};

}  // namespace kelm::core::fmt
