// TCP: `TcpStream` (a connection, readable and writable) and `TcpListener`
// (a bound, listening socket whose `accept` yields streams).
//
//   TcpListener l = KELM_TRY(TcpListener::bind("127.0.0.1:0"));
//   TcpStream c = KELM_TRY(TcpStream::connect(KELM_TRY(l.local_addr())));
//   auto [s, peer] = KELM_TRY(l.accept());
//
// Every read and write is one system call, with no buffering; a stream may
// be used from several threads at once.  Descriptors are close-on-exec and
// a write to a closed peer is a `BrokenPipe` error, never a signal.
#pragma once

#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/time.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/net/addr.hpp"
#include "std/src/net/shutdown.hpp"
#include "std/src/net/to_socket_addrs.hpp"
#include "std/src/sys_common/net.hpp"

namespace kelm::std::net {

using ::kelm::core::time::Duration;

class TcpStream final : public ::kelm::std::io::Read, public ::kelm::std::io::Write {
 public:
  /// Connects to the first address of `addr` that accepts; the last error
  /// when none does (see `each_addr`).
  template <class A>
  static ::kelm::std::io::Result<TcpStream> connect(const A& addr) {
    return each_addr(addr, [](const SocketAddr& a) -> ::kelm::std::io::Result<TcpStream> {
      auto s = KELM_TRY(::kelm::std::sys_common::net::TcpStream::connect(a));
      return Ok(TcpStream(::std::move(s)));
    });
  }
  /// Connects to `addr` within `timeout`: `TimedOut` "connection timed
  /// out" when it passes; a zero timeout is `InvalidInput` "cannot set a 0
  /// duration timeout" unless the connection completes at once.
  static ::kelm::std::io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);

  explicit TcpStream(::kelm::std::sys_common::net::TcpStream inner) : inner_(::std::move(inner)) {}
  TcpStream(TcpStream&&) = default;
  TcpStream& operator=(TcpStream&&) = default;

  ::kelm::std::io::Result<SocketAddr> peer_addr() const { return inner_.peer_addr(); }
  ::kelm::std::io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  ::kelm::std::io::Result<Unit> shutdown(Shutdown how) const { return inner_.shutdown(how); }
  /// A second handle on the same connection (its own descriptor).
  ::kelm::std::io::Result<TcpStream> try_clone() const;

  /// None disables the timeout; a zero duration is `InvalidInput`.  A read
  /// or write that times out fails with `WouldBlock` (or `TimedOut`).
  ::kelm::std::io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_read_timeout(d); }
  ::kelm::std::io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_write_timeout(d); }
  ::kelm::std::io::Result<Option<Duration>> read_timeout() const { return inner_.read_timeout(); }
  ::kelm::std::io::Result<Option<Duration>> write_timeout() const { return inner_.write_timeout(); }
  /// Reads without consuming: the bytes stay for the next read.
  ::kelm::std::io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  ::kelm::std::io::Result<Unit> set_nodelay(bool v) const { return inner_.set_nodelay(v); }
  ::kelm::std::io::Result<bool> nodelay() const { return inner_.nodelay(); }
  ::kelm::std::io::Result<Unit> set_ttl(u32 ttl) const { return inner_.set_ttl(ttl); }
  ::kelm::std::io::Result<u32> ttl() const { return inner_.ttl(); }
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }

  ::kelm::std::io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) override {
    return inner_.read_vectored(bufs);
  }
  bool is_read_vectored() const override { return true; }
  ::kelm::std::io::Initializer initializer() const override { return ::kelm::std::io::Initializer::nop(); }
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) override { return inner_.write(buf); }
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) override {
    return inner_.write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  /// Nothing is buffered: always succeeds.
  ::kelm::std::io::Result<Unit> flush() override { return Ok(); }

  const ::kelm::std::sys_common::net::TcpStream& as_inner() const { return inner_; }
  ::kelm::std::sys_common::net::TcpStream into_inner() && { return ::std::move(inner_); }

 private:
  ::kelm::std::sys_common::net::TcpStream inner_;
};

class TcpListener;

/// The endless sequence of `accept` results of a listener it borrows.
class Incoming : public ::kelm::core::iter::RangeFor<Incoming> {
 public:
  explicit Incoming(const TcpListener& l) : listener_(&l) {}
  Option<::kelm::std::io::Result<TcpStream>> next();
  ::kelm::core::iter::SizeHint size_hint() const { return {static_cast<usize>(-1), None}; }

 private:
  const TcpListener* listener_;
};

class TcpListener {
 public:
  /// Binds to the first address of `addr` that works (`SO_REUSEADDR` set,
  /// backlog 128); the last error when none does.
  template <class A>
  static ::kelm::std::io::Result<TcpListener> bind(const A& addr) {
    return each_addr(addr, [](const SocketAddr& a) -> ::kelm::std::io::Result<TcpListener> {
      auto l = KELM_TRY(::kelm::std::sys_common::net::TcpListener::bind(a));
      return Ok(TcpListener(::std::move(l)));
    });
  }
  explicit TcpListener(::kelm::std::sys_common::net::TcpListener inner) : inner_(::std::move(inner)) {}

  ::kelm::std::io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  ::kelm::std::io::Result<TcpListener> try_clone() const;
  /// Waits for the next connection: the stream and the peer's address.
  ::kelm::std::io::Result<::std::pair<TcpStream, SocketAddr>> accept() const;
  /// Endless: each step is one `accept`.
  Incoming incoming() const { return Incoming(*this); }
  ::kelm::std::io::Result<Unit> set_ttl(u32 ttl) const { return inner_.set_ttl(ttl); }
  ::kelm::std::io::Result<u32> ttl() const { return inner_.ttl(); }
  ::kelm::std::io::Result<Unit> set_only_v6(bool v) const { return inner_.set_only_v6(v); }
  ::kelm::std::io::Result<bool> only_v6() const { return inner_.only_v6(); }
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }

  const ::kelm::std::sys_common::net::TcpListener& as_inner() const { return inner_; }
  ::kelm::std::sys_common::net::TcpListener into_inner() && { return ::std::move(inner_); }

 private:
  ::kelm::std::sys_common::net::TcpListener inner_;
};

}  // namespace kelm::std::net

namespace kelm::core::fmt {
/// TcpStream { addr: A, peer: P, fd: N }; an address that cannot be read is left out.
template <>
struct Debug<::kelm::std::net::TcpStream> {
  static Result fmt(const ::kelm::std::net::TcpStream& s, Formatter& f);
};
/// TcpListener { addr: A, fd: N }
template <>
struct Debug<::kelm::std::net::TcpListener> {
  static Result fmt(const ::kelm::std::net::TcpListener& l, Formatter& f);
};
}  // namespace kelm::core::fmt
