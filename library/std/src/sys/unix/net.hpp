// `Socket`: the platform socket under every TCP, UDP and Unix-domain type.
// It is one owned descriptor; every operation is one system call (the timed
// connect excepted) and a failure is the `errno` of that call.
//
// Every descriptor made here is close-on-exec (set by `ioctl` right after
// creation) and has `SO_NOSIGPIPE` set, so a send to a closed peer is an
// `EPIPE` error and never a signal.  A constructor that fails after the
// descriptor exists closes it.
#pragma once

#include <sys/socket.h>

#include <utility>

#include "core/src/option.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/time.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/net/addr.hpp"
#include "std/src/net/shutdown.hpp"
#include "std/src/sys/unix/fd.hpp"

namespace kelm::std::sys::unix::net {

using ::kelm::core::time::Duration;
using ::kelm::std::net::SocketAddr;

/// The resolver's result code as an error: 0 is success; `EAI_SYSTEM` is
/// the thread's last OS error; any other code is an `Other` error "failed
/// to lookup address information: " and the resolver's text for it.
::kelm::std::io::Result<Unit> cvt_gai(int code);

class Socket {
 public:
  /// A new socket of `type` for the family of `addr`.
  static ::kelm::std::io::Result<Socket> new_(const SocketAddr& addr, int type);
  /// `socket(family, type, 0)`, then close-on-exec and `SO_NOSIGPIPE`.
  static ::kelm::std::io::Result<Socket> new_raw(int family, int type);
  /// A connected pair (`socketpair`), both ends close-on-exec and without SIGPIPE.
  static ::kelm::std::io::Result<::std::pair<Socket, Socket>> new_pair(int family, int type);

  static Socket from_inner(::kelm::std::sys::unix::fd::FileDesc fd) { return Socket(::std::move(fd)); }
  const ::kelm::std::sys::unix::fd::FileDesc& as_inner() const { return inner_; }
  ::kelm::std::sys::unix::fd::FileDesc into_inner() && { return ::std::move(inner_); }
  i32 raw() const { return inner_.raw(); }

  /// One non-blocking `connect`, then `poll` until connected or `timeout`
  /// has passed: `TimedOut` "connection timed out"; a zero `timeout` is
  /// `InvalidInput` "cannot set a 0 duration timeout" unless the connection
  /// completed at once.
  ::kelm::std::io::Result<Unit> connect_timeout(const SocketAddr& addr, Duration timeout) const;
  /// `accept` (retried on EINTR) into `storage`/`len`; the new descriptor
  /// is close-on-exec.
  ::kelm::std::io::Result<Socket> accept(sockaddr* storage, socklen_t* len) const;
  /// A second descriptor for the same socket, close-on-exec.
  ::kelm::std::io::Result<Socket> duplicate() const;

  /// One `recv`; 0 at end of stream.
  ::kelm::std::io::Result<usize> read(Slice<u8> buf) const { return recv_with_flags(buf, 0); }
  /// One `recv` with `MSG_PEEK`: the bytes stay queued.
  ::kelm::std::io::Result<usize> peek(Slice<u8> buf) const { return recv_with_flags(buf, MSG_PEEK); }
  ::kelm::std::io::Result<usize> recv_with_flags(Slice<u8> buf, int flags) const;
  /// One `readv` of at most 1024 buffers.
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) const;
  /// One `recvfrom` (flags 0 / `MSG_PEEK`) and the sender's address.
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const {
    return recv_from_with_flags(buf, 0);
  }
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const {
    return recv_from_with_flags(buf, MSG_PEEK);
  }
  /// One `send` with flags 0 (no length cap).
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) const;
  /// One `writev` of at most 1024 buffers.
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) const;

  /// `SO_RCVTIMEO` / `SO_SNDTIMEO` (`option`); none clears it, a zero
  /// duration is `InvalidInput` "cannot set a 0 duration timeout" and
  /// changes nothing, a duration below a microsecond becomes one.
  ::kelm::std::io::Result<Unit> set_timeout(Option<Duration> dur, int option) const;
  /// The timeout of `option`; none when unset.
  ::kelm::std::io::Result<Option<Duration>> timeout(int option) const;

  ::kelm::std::io::Result<Unit> shutdown(::kelm::std::net::Shutdown how) const;
  ::kelm::std::io::Result<Unit> set_nodelay(bool nodelay) const;
  ::kelm::std::io::Result<bool> nodelay() const;
  /// `ioctl(FIONBIO)`.
  ::kelm::std::io::Result<Unit> set_nonblocking(bool nonblocking) const;
  /// The pending socket error (`SO_ERROR`), cleared by reading; none when there is none.
  ::kelm::std::io::Result<Option<::kelm::std::io::Error>> take_error() const;

 private:
  explicit Socket(::kelm::std::sys::unix::fd::FileDesc fd) : inner_(::std::move(fd)) {}
  ::kelm::std::io::Result<::std::pair<usize, SocketAddr>> recv_from_with_flags(Slice<u8> buf, int flags) const;
  ::kelm::std::sys::unix::fd::FileDesc inner_;
};

}  // namespace kelm::std::sys::unix::net
