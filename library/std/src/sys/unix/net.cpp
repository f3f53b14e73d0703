/*
 * Creates sockets and carries connects, transfers and options to the platform's calls. A new
 * descriptor goes straight into a `FileDesc` owner and gets its flags afterwards, so a failing
 * step closes it on return. Results of -1 become errors through `cvt`; accepting repeats an
 * interrupted call, while receives and sends hand the interruption to the caller.
 * `connect_timeout` builds on the other methods: it toggles blocking mode around the connect,
 * polls for the outcome and fetches a failure's reason through `take_error`.
 */
#include "std/src/sys/unix/net.hpp"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <netinet/tcp.h>
#include <sys/uio.h>

#include <cstring>

#include <limits>

#include "core/src/str/converts.hpp"
#include "std/src/sys/unix/darwin/socket.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys_common/net.hpp"
#include "std/src/time.hpp"

namespace kelm::std::sys::unix::net {

namespace io = ::kelm::std::io;
using ::kelm::std::sys::unix::fd::FileDesc;
using ::kelm::std::sys_common::net::getsockopt;
using ::kelm::std::sys_common::net::setsockopt;

io::Result<Unit> cvt_gai(int code) {
  if (code == 0) return Ok();
  // This code means that the real reason is in errno, so it is read before any other call can
  // overwrite it.
  if (code == EAI_SYSTEM) return Err(io::Error::last_os_error());
  const char* text = ::gai_strerror(code);
  // The unwrap panics if the platform's message is not valid UTF-8.
  Str detail = ::kelm::core::str::from_utf8(Slice<const u8>(reinterpret_cast<const u8*>(text), ::strlen(text))).unwrap();
  ::kelm::alloc::string::String msg = ::kelm::alloc::string::String::from("failed to lookup address information: ");
  msg.push_str(detail);
  return Err(io::Error::new_(io::ErrorKind::Other, ::std::move(msg)));
}

io::Result<Socket> Socket::new_(const SocketAddr& addr, int type) {
  return new_raw(addr.is_ipv4() ? AF_INET : AF_INET6, type);
}

io::Result<Socket> Socket::new_raw(int family, int type) {
  int fd = KELM_TRY(cvt(::socket(family, type, 0)));
  // From here on the owner closes the descriptor on every failure.
  Socket s{FileDesc(fd)};
  KELM_TRY(s.inner_.set_cloexec());
  KELM_TRY(setsockopt<int>(s, SOL_SOCKET, SO_NOSIGPIPE, 1));
  return Ok(::std::move(s));
}

io::Result<::std::pair<Socket, Socket>> Socket::new_pair(int family, int type) {
  int fds[2];
  KELM_TRY(cvt(::socketpair(family, type, 0, fds)));
  // Both descriptors get owners before the first step that can fail, so an early return closes the
  // two of them.
  Socket a{FileDesc(fds[0])}, b{FileDesc(fds[1])};
  KELM_TRY(a.inner_.set_cloexec());
  KELM_TRY(b.inner_.set_cloexec());
  // Pairs get the option too: a write to a closed pair end must not end
  // the process either.
  KELM_TRY(setsockopt<int>(a, SOL_SOCKET, SO_NOSIGPIPE, 1));
  KELM_TRY(setsockopt<int>(b, SOL_SOCKET, SO_NOSIGPIPE, 1));
  return Ok(::std::pair<Socket, Socket>(::std::move(a), ::std::move(b)));
}

io::Result<Unit> Socket::connect_timeout(const SocketAddr& addr, Duration timeout) const {
  // In non-blocking mode the connect returns at once, with EINPROGRESS while the handshake is
  // still running, which leaves the waiting to `poll` and its time limit.
  KELM_TRY(set_nonblocking(true));
  int r = ::connect(raw(), addr.as_ptr(), addr.len());
  // Read errno before the second switch can change it.
  io::Result<int> connected = cvt(r);
  KELM_TRY(set_nonblocking(false));
  if (connected.is_ok()) return Ok();
  // EINPROGRESS is the one failure that means the attempt goes on; any other is final.
  if (connected.error().raw_os_error() != Some(EINPROGRESS)) return Err(::std::move(connected).error());

  if (timeout.is_zero())
    return Err(io::Error::new_(io::ErrorKind::InvalidInput, "cannot set a 0 duration timeout"));

  ::kelm::std::time::Instant start = ::kelm::std::time::Instant::now();
  pollfd pfd{raw(), POLLOUT, 0};
  for (;;) {
    // The remaining time is computed afresh on each pass, so interruptions and partial waits do
    // not extend the total.
    Duration elapsed = start.elapsed();
    if (elapsed >= timeout) return Err(io::Error::new_(io::ErrorKind::TimedOut, "connection timed out"));
    Duration left = timeout - elapsed;
    // Whole milliseconds, rounded down: 2 s and 500,000,000 ns give 2500. The wide type keeps the
    // multiplication from overflowing for huge second counts.
    u128 ms = static_cast<u128>(left.as_secs()) * 1000 + left.subsec_nanos() / 1000000;
    // With 300 microseconds left the division gives 0, and a zero wait would make `poll` return at
    // once and the loop spin until the deadline.
    if (ms == 0) ms = 1;
    // `poll` takes an int, so a longer wait is cut to the largest int; when that runs out, n is 0
    // and the loop waits again for the rest.
    int wait = ms > static_cast<u128>(::std::numeric_limits<int>::max()) ? ::std::numeric_limits<int>::max()
                                                                         : static_cast<int>(ms);
    int n = ::poll(&pfd, 1, wait);
    if (n == -1) {
      io::Error e = io::Error::last_os_error();
      if (e.kind() != io::ErrorKind::Interrupted) return Err(::std::move(e));
      continue;
    }
    if (n == 0) continue;
    // POLLHUP is the failure report of a refused or reset connect; the
    // reason is the pending socket error.
    if (pfd.revents & POLLHUP) {
      Option<io::Error> e = KELM_TRY(take_error());
      if (e.is_some()) return Err(::std::move(*e));
      return Err(io::Error::new_(io::ErrorKind::Other, "no error set after POLLHUP"));
    }
    return Ok();
  }
}

io::Result<Socket> Socket::accept(sockaddr* storage, socklen_t* len) const {
  int fd = KELM_TRY(cvt_r([&] { return ::accept(raw(), storage, len); }));
  Socket s{FileDesc(fd)};
  KELM_TRY(s.inner_.set_cloexec());
  return Ok(::std::move(s));
}

io::Result<Socket> Socket::duplicate() const {
  FileDesc fd = KELM_TRY(inner_.duplicate());
  return Ok(Socket(::std::move(fd)));
}

io::Result<usize> Socket::recv_with_flags(Slice<u8> buf, int flags) const {
  isize n = KELM_TRY(cvt(::recv(raw(), buf.as_ptr(), buf.len(), flags)));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Socket::read_vectored(Slice<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }

io::Result<::std::pair<usize, SocketAddr>> Socket::recv_from_with_flags(Slice<u8> buf, int flags) const {
  sockaddr_storage storage;
  ::std::memset(&storage, 0, sizeof storage);
  // Goes in as the room available and comes back as the length of the sender's address, which the
  // conversion below needs.
  socklen_t len = sizeof storage;
  isize n = KELM_TRY(cvt(::recvfrom(raw(), buf.as_ptr(), buf.len(), flags, reinterpret_cast<sockaddr*>(&storage), &len)));
  SocketAddr from = KELM_TRY(::kelm::std::sys_common::net::sockaddr_to_addr(storage, len));
  return Ok(::std::pair<usize, SocketAddr>(static_cast<usize>(n), from));
}

io::Result<usize> Socket::write(Slice<const u8> buf) const {
  isize n = KELM_TRY(cvt(darwin::send(raw(), buf.as_ptr(), buf.len(), 0)));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Socket::write_vectored(Slice<const io::IoSlice> bufs) const {
  // The platform refuses more buffers than its limit, so only the first ones are passed; the
  // returned count tells the caller how much was written.
  int count = static_cast<int>(bufs.len() < fd::max_iov() ? bufs.len() : fd::max_iov());
  isize n = KELM_TRY(cvt(darwin::writev(raw(), reinterpret_cast<const iovec*>(bufs.as_ptr()), count)));
  return Ok(static_cast<usize>(n));
}

io::Result<Unit> Socket::set_timeout(Option<Duration> dur, int option) const {
  // An all-zero value means no timeout to the platform, so it stands for None, and a zero duration
  // has to be refused instead of silently waiting forever.
  timeval tv{0, 0};
  if (dur.is_some()) {
    if (dur->is_zero())
      return Err(io::Error::new_(io::ErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
    u64 secs = dur->as_secs();
    constexpr u64 MAX_SECS = static_cast<u64>(::std::numeric_limits<decltype(tv.tv_sec)>::max());
    // Seconds beyond the field's range are capped, since a plain cast could turn a very long
    // timeout negative.
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(secs > MAX_SECS ? MAX_SECS : secs);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(dur->subsec_micros());
    // A duration of 500 ns has 0 whole microseconds and would switch the timeout off; it is raised
    // to the smallest real one.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  return setsockopt<timeval>(*this, SOL_SOCKET, option, tv);
}

io::Result<Option<Duration>> Socket::timeout(int option) const {
  timeval tv = KELM_TRY(getsockopt<timeval>(*this, SOL_SOCKET, option));
  // Mirrors `set_timeout`: all zero reads back as None. Otherwise 1 s and 500,000 microseconds
  // become 1 s and 500,000,000 ns, which fits the 32-bit nanosecond part.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) return Ok(Option<Duration>(None));
  return Ok(Option<Duration>(
      Duration::new_(static_cast<u64>(tv.tv_sec), static_cast<u32>(tv.tv_usec) * 1000)));
}

io::Result<Unit> Socket::shutdown(::kelm::std::net::Shutdown how) const {
  // The enum's numeric value goes to the platform unchanged, so its values must match the SHUT
  // constants.
  KELM_TRY(cvt(::shutdown(raw(), static_cast<int>(how))));
  return Ok();
}

io::Result<Unit> Socket::set_nodelay(bool nodelay) const {
  return setsockopt<int>(*this, IPPROTO_TCP, TCP_NODELAY, nodelay ? 1 : 0);
}

io::Result<bool> Socket::nodelay() const {
  int v = KELM_TRY(getsockopt<int>(*this, IPPROTO_TCP, TCP_NODELAY));
  return Ok(v != 0);
}

io::Result<Unit> Socket::set_nonblocking(bool nonblocking) const {
  int v = nonblocking ? 1 : 0;
  KELM_TRY(cvt(::ioctl(raw(), FIONBIO, &v)));
  return Ok();
}

io::Result<Option<io::Error>> Socket::take_error() const {
  // Reading SO_ERROR also clears it, so an error is reported once and a second call gives None
  // unless a new one has arisen.
  int v = KELM_TRY(getsockopt<int>(*this, SOL_SOCKET, SO_ERROR));
  if (v == 0) return Ok(Option<io::Error>(None));
  return Ok(Option<io::Error>(io::Error::from_raw_os_error(v)));
}

}  // namespace kelm::std::sys::unix::net
