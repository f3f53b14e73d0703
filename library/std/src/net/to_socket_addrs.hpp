// `ToSocketAddrs`: everything that names one or more socket addresses, and
// `each_addr`, which tries them in order for connect and bind.
//
//   to_socket_addrs(SocketAddr(...))                     one address, no lookup
//   to_socket_addrs(::std::pair(IpAddr(...), u16(80)))   one address, no lookup
//   to_socket_addrs(Str("localhost:8080"))               the resolver's answers
//   to_socket_addrs(::std::pair(Str("localhost"), u16(8080)))
//
// Text that parses as an address is never looked up.  The result keeps the
// resolver's order and may be empty; an empty list is an error only where
// an address is needed (`each_addr`: "could not resolve to any addresses").
#pragma once

#include <utility>

#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"
#include "core/src/slice/mod.hpp"
#include "std/src/io/error.hpp"
#include "std/src/net/addr.hpp"
#include "std/src/net/ip.hpp"
#include "std/src/net/parser.hpp"
#include "std/src/sys_common/net.hpp"

namespace kelm::std::net {

/// The addresses of one conversion, in order; owns them.
class SocketAddrs : public ::kelm::core::iter::RangeFor<SocketAddrs> {
 public:
  /// Exactly one address (no allocation).
  explicit SocketAddrs(SocketAddr one) : one_(one), many_(), pos_(0) {}
  explicit SocketAddrs(::kelm::alloc::vec::Vec<SocketAddr> many) : one_(None), many_(::std::move(many)), pos_(0) {}

  Option<SocketAddr> next() {
    if (one_.is_some()) {
      SocketAddr a = *one_;
      one_ = None;
      return a;
    }
    if (pos_ < many_.len()) return many_[pos_++];
    return None;
  }
  ::kelm::core::iter::SizeHint size_hint() const {
    usize n = one_.is_some() ? 1 : many_.len() - pos_;
    return {n, Some(n)};
  }

 private:
  Option<SocketAddr> one_;
  ::kelm::alloc::vec::Vec<SocketAddr> many_;
  usize pos_;
};

/// Specialised for every input kind with
/// `static io::Result<SocketAddrs> to_socket_addrs(const T&)`.
template <class T>
struct ToSocketAddrs;

/// Out of line and exported: the inline conversions below call them, so they
/// are part of the library's binary interface.
namespace abi {
/// Every resolved address of `host`, each with `port`.
::kelm::std::io::Result<SocketAddrs> resolve_socket_addr(::kelm::std::sys_common::net::LookupHost lh);
/// (host, port): a numeric host directly, else through the resolver.
::kelm::std::io::Result<SocketAddrs> host_port_addrs(Str host, u16 port);
/// "host:port": a whole socket address directly, else through the resolver.
::kelm::std::io::Result<SocketAddrs> text_addrs(Str text);
}  // namespace abi

template <>
struct ToSocketAddrs<SocketAddr> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const SocketAddr& a) { return Ok(SocketAddrs(a)); }
};
template <>
struct ToSocketAddrs<SocketAddrV4> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV4& a) {
    return Ok(SocketAddrs(SocketAddr(a)));
  }
};
template <>
struct ToSocketAddrs<SocketAddrV6> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV6& a) {
    return Ok(SocketAddrs(SocketAddr(a)));
  }
};
template <class Ip>
  requires(::std::is_same_v<Ip, IpAddr> || ::std::is_same_v<Ip, Ipv4Addr> || ::std::is_same_v<Ip, Ipv6Addr>)
struct ToSocketAddrs<::std::pair<Ip, u16>> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<Ip, u16>& p) {
    return Ok(SocketAddrs(SocketAddr(IpAddr(p.first), p.second)));
  }
};
template <>
struct ToSocketAddrs<Slice<const SocketAddr>> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const Slice<const SocketAddr>& s) {
    return Ok(SocketAddrs(::kelm::alloc::vec::Vec<SocketAddr>::from(s)));
  }
};
template <>
struct ToSocketAddrs<Slice<SocketAddr>> : ToSocketAddrs<Slice<const SocketAddr>> {};
template <>
struct ToSocketAddrs<::std::pair<Str, u16>> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<Str, u16>& p) {
    return abi::host_port_addrs(p.first, p.second);
  }
};
template <>
struct ToSocketAddrs<::std::pair<::kelm::alloc::string::String, u16>> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(
      const ::std::pair<::kelm::alloc::string::String, u16>& p) {
    return abi::host_port_addrs(p.first.as_str(), p.second);
  }
};
template <>
struct ToSocketAddrs<Str> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const Str& s) { return abi::text_addrs(s); }
};
template <>
struct ToSocketAddrs<::kelm::alloc::string::String> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const ::kelm::alloc::string::String& s) {
    return abi::text_addrs(s.as_str());
  }
};
template <usize N>
struct ToSocketAddrs<char[N]> {
  static ::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const char (&s)[N]) {
    return abi::text_addrs(Str(s));
  }
};

/// The addresses `input` names.
template <class T>
::kelm::std::io::Result<SocketAddrs> to_socket_addrs(const T& input) {
  return ToSocketAddrs<::std::remove_cvref_t<T>>::to_socket_addrs(input);
}

namespace abi {
[[gnu::cold]] ::kelm::std::io::Error no_addresses();
}

/// Tries `f` on each address `input` names, in order: the first success,
/// else the last error; a failed resolution is the error itself; no
/// addresses at all is `InvalidInput` "could not resolve to any addresses".
template <class A, class F>
auto each_addr(const A& input, F&& f) -> decltype(f(::std::declval<const SocketAddr&>())) {
  using R = decltype(f(::std::declval<const SocketAddr&>()));
  ::kelm::std::io::Result<SocketAddrs> addrs = to_socket_addrs(input);
  if (addrs.is_err()) return Err(::std::move(addrs).error());
  Option<::kelm::std::io::Error> last = None;
  for (SocketAddr a : addrs.value()) {
    R r = f(a);
    if (r.is_ok()) return r;
    last = ::std::move(r).error();
  }
  if (last.is_some()) return Err(::std::move(*last));
  return Err(abi::no_addresses());
}

}  // namespace kelm::std::net
