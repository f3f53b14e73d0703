// Unix-domain sockets: `UnixStream`, `UnixListener` and `UnixDatagram`,
// addressed by file-system paths (see addr.hpp for the path rules).
//
//   UnixListener l = KELM_TRY(UnixListener::bind("/tmp/app.sock"));
//   UnixStream c = KELM_TRY(UnixStream::connect("/tmp/app.sock"));
//   auto [a, b] = KELM_TRY(UnixStream::pair());
//
// A path is a `Path` or `PathBuf` (anything with `as_os_str()`), an
// `OsStr`, or text.  As with
// TCP, every call is one system call, descriptors are close-on-exec, and a
// write to a closed peer is a `BrokenPipe` error, never a signal.  Binding
// creates the socket file; removing it is the caller's business.
#pragma once

#include <sys/socket.h>

#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/time.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/net/shutdown.hpp"
#include "std/src/sys/unix/ext/net/addr.hpp"
#include "std/src/sys/unix/ext/net/ucred.hpp"
#include "std/src/sys/unix/net.hpp"

namespace kelm::std::sys::unix::ext::net {

using ::kelm::core::time::Duration;
using ::kelm::std::net::Shutdown;
using ::kelm::std::sys::unix::net::Socket;

namespace detail {
template <class P>
::kelm::std::ffi::OsStr path_of(const P& p) {
  if constexpr (requires { p.as_os_str(); })
    return p.as_os_str();
  else
    return ::kelm::std::ffi::OsStr(p);
}
}  // namespace detail

class UnixStream final : public ::kelm::std::io::Read, public ::kelm::std::io::Write {
 public:
  /// Connects to the socket at `path` (one `connect`, not retried).
  template <class P>
  static ::kelm::std::io::Result<UnixStream> connect(const P& path) {
    return connect_os(detail::path_of(path));
  }
  static ::kelm::std::io::Result<UnixStream> connect_os(::kelm::std::ffi::OsStr path);
  /// Two connected, unnamed ends.
  static ::kelm::std::io::Result<::std::pair<UnixStream, UnixStream>> pair();

  explicit UnixStream(Socket s) : inner_(::std::move(s)) {}
  UnixStream(UnixStream&&) = default;
  UnixStream& operator=(UnixStream&&) = default;

  ::kelm::std::io::Result<UnixStream> try_clone() const;
  ::kelm::std::io::Result<SocketAddr> local_addr() const;
  ::kelm::std::io::Result<SocketAddr> peer_addr() const;
  /// The peer's user and group (as of connecting); no process id.
  ::kelm::std::io::Result<::kelm::std::sys::unix::ext::ucred::UCred> peer_cred() const;
  ::kelm::std::io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_RCVTIMEO); }
  ::kelm::std::io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_SNDTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  ::kelm::std::io::Result<Unit> shutdown(Shutdown how) const { return inner_.shutdown(how); }
  ::kelm::std::io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }

  ::kelm::std::io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) override {
    return inner_.read_vectored(bufs);
  }
  bool is_read_vectored() const override { return true; }
  ::kelm::std::io::Initializer initializer() const override { return ::kelm::std::io::Initializer::nop(); }
  /// One write of at most 2147483646 bytes.
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) override;
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) override {
    return inner_.write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  ::kelm::std::io::Result<Unit> flush() override { return Ok(); }

  const Socket& as_inner() const { return inner_; }
  Socket into_inner() && { return ::std::move(inner_); }

 private:
  Socket inner_;
};

class UnixListener;

/// The endless sequence of `accept` results of a listener it borrows.
class Incoming : public ::kelm::core::iter::RangeFor<Incoming> {
 public:
  explicit Incoming(const UnixListener& l) : listener_(&l) {}
  Option<::kelm::std::io::Result<UnixStream>> next();
  ::kelm::core::iter::SizeHint size_hint() const { return {static_cast<usize>(-1), None}; }

 private:
  const UnixListener* listener_;
};

class UnixListener {
 public:
  /// Creates the socket file at `path` and listens (backlog 128).
  template <class P>
  static ::kelm::std::io::Result<UnixListener> bind(const P& path) {
    return bind_os(detail::path_of(path));
  }
  static ::kelm::std::io::Result<UnixListener> bind_os(::kelm::std::ffi::OsStr path);
  explicit UnixListener(Socket s) : inner_(::std::move(s)) {}

  /// The next connection and its (usually unnamed) peer address.
  ::kelm::std::io::Result<::std::pair<UnixStream, SocketAddr>> accept() const;
  Incoming incoming() const { return Incoming(*this); }
  ::kelm::std::io::Result<UnixListener> try_clone() const;
  ::kelm::std::io::Result<SocketAddr> local_addr() const;
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }

  const Socket& as_inner() const { return inner_; }
  Socket into_inner() && { return ::std::move(inner_); }

 private:
  Socket inner_;
};

class UnixDatagram {
 public:
  template <class P>
  static ::kelm::std::io::Result<UnixDatagram> bind(const P& path) {
    return bind_os(detail::path_of(path));
  }
  static ::kelm::std::io::Result<UnixDatagram> bind_os(::kelm::std::ffi::OsStr path);
  /// A socket with no name; it can send, and receive once connected to.
  static ::kelm::std::io::Result<UnixDatagram> unbound();
  static ::kelm::std::io::Result<::std::pair<UnixDatagram, UnixDatagram>> pair();
  explicit UnixDatagram(Socket s) : inner_(::std::move(s)) {}

  /// Fixes the peer of `send`/`recv`.
  template <class P>
  ::kelm::std::io::Result<Unit> connect(const P& path) const {
    return connect_os(detail::path_of(path));
  }
  ::kelm::std::io::Result<Unit> connect_os(::kelm::std::ffi::OsStr path) const;
  template <class P>
  ::kelm::std::io::Result<usize> send_to(Slice<const u8> buf, const P& path) const {
    return send_to_os(buf, detail::path_of(path));
  }
  ::kelm::std::io::Result<usize> send_to_os(Slice<const u8> buf, ::kelm::std::ffi::OsStr path) const;
  ::kelm::std::io::Result<usize> send(Slice<const u8> buf) const { return inner_.write(buf); }
  ::kelm::std::io::Result<usize> recv(Slice<u8> buf) const { return inner_.read(buf); }
  /// One datagram and its sender (unnamed when the sender is unbound).
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const {
    return recv_from_flags(buf, 0);
  }
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const {
    return recv_from_flags(buf, MSG_PEEK);
  }
  ::kelm::std::io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  ::kelm::std::io::Result<UnixDatagram> try_clone() const;
  ::kelm::std::io::Result<SocketAddr> local_addr() const;
  ::kelm::std::io::Result<SocketAddr> peer_addr() const;
  ::kelm::std::io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_RCVTIMEO); }
  ::kelm::std::io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_SNDTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
  ::kelm::std::io::Result<Option<Duration>> write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
  ::kelm::std::io::Result<Unit> set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const { return inner_.take_error(); }
  ::kelm::std::io::Result<Unit> shutdown(Shutdown how) const { return inner_.shutdown(how); }

  const Socket& as_inner() const { return inner_; }
  Socket into_inner() && { return ::std::move(inner_); }

 private:
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> recv_from_flags(Slice<u8> buf, int flags) const;
  Socket inner_;
};

}  // namespace kelm::std::sys::unix::ext::net

namespace kelm::core::fmt {
/// UnixStream { fd: N, local: L, peer: P }; an address that cannot be read is left out.
template <>
struct Debug<::kelm::std::sys::unix::ext::net::UnixStream> {
  static Result fmt(const ::kelm::std::sys::unix::ext::net::UnixStream& s, Formatter& f);
};
/// UnixListener { fd: N, local: L }
template <>
struct Debug<::kelm::std::sys::unix::ext::net::UnixListener> {
  static Result fmt(const ::kelm::std::sys::unix::ext::net::UnixListener& l, Formatter& f);
};
/// UnixDatagram { fd: N, local: L, peer: P }
template <>
struct Debug<::kelm::std::sys::unix::ext::net::UnixDatagram> {
  static Result fmt(const ::kelm::std::sys::unix::ext::net::UnixDatagram& d, Formatter& f);
};
}  // namespace kelm::core::fmt
