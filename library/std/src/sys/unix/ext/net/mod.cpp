/*
 * Builds stream, listener and datagram sockets on top of Socket. Calls that take a path first get
 * a sockaddr_un and its length from sockaddr_un_for, so a rejected path fails before any
 * descriptor is opened. A new Socket is moved into its wrapper only once the last step has
 * succeeded; an earlier failure returns through KELM_TRY, and destroying the local Socket closes
 * the descriptor. The Debug printers at the end read the addresses back through the public
 * methods.
 */
#include "std/src/sys/unix/ext/net/mod.hpp"

#include "std/src/sys/unix/darwin/socket.hpp"
#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::ext::net {

namespace io = ::kelm::std::io;
using ::kelm::std::ffi::OsStr;
using ::kelm::std::sys::unix::cvt;
using ::kelm::std::sys::unix::cvt_r;

namespace {
// The lambda supplies the descriptor, and SocketAddr::new_ supplies the buffer and length that
// getsockname fills in.
io::Result<SocketAddr> local_of(const Socket& s) {
  return SocketAddr::new_([&](sockaddr* a, socklen_t* l) { return ::getsockname(s.raw(), a, l); });
}
io::Result<SocketAddr> peer_of(const Socket& s) {
  return SocketAddr::new_([&](sockaddr* a, socklen_t* l) { return ::getpeername(s.raw(), a, l); });
}
// The socket calls take the generic sockaddr type for every family, so the real extent of the
// address travels in the separate length argument.
const sockaddr* as_sockaddr(const sockaddr_un& a) { return reinterpret_cast<const sockaddr*>(&a); }
}  // namespace

// ------------------------------------------------------------------ UnixStream

io::Result<UnixStream> UnixStream::connect_os(OsStr path) {
  auto [addr, len] = KELM_TRY(sockaddr_un_for(path));
  Socket s = KELM_TRY(Socket::new_raw(AF_UNIX, SOCK_STREAM));
  KELM_TRY(cvt(::connect(s.raw(), as_sockaddr(addr), len)));
  return Ok(UnixStream(::std::move(s)));
}

io::Result<::std::pair<UnixStream, UnixStream>> UnixStream::pair() {
  auto [a, b] = KELM_TRY(Socket::new_pair(AF_UNIX, SOCK_STREAM));
  return Ok(::std::pair<UnixStream, UnixStream>(UnixStream(::std::move(a)), UnixStream(::std::move(b))));
}

io::Result<UnixStream> UnixStream::try_clone() const {
  Socket s = KELM_TRY(inner_.duplicate());
  return Ok(UnixStream(::std::move(s)));
}
io::Result<SocketAddr> UnixStream::local_addr() const { return local_of(inner_); }
io::Result<SocketAddr> UnixStream::peer_addr() const { return peer_of(inner_); }

io::Result<::kelm::std::sys::unix::ext::ucred::UCred> UnixStream::peer_cred() const {
  // getpeereid overwrites both values on success, and a failure returns before they are used, so
  // the initial 1s never reach the caller.
  uid_t uid = 1;
  gid_t gid = 1;
  KELM_TRY(cvt(::getpeereid(inner_.raw(), &uid, &gid)));
  return Ok(::kelm::std::sys::unix::ext::ucred::UCred{uid, gid, None});
}

io::Result<usize> UnixStream::write(Slice<const u8> buf) {
  // A stream write may be partial, so capping is allowed: a buffer of 3000000000 bytes is offered
  // as 2147483646, and the caller continues from the returned count.
  usize len = buf.len() < fd::READ_LIMIT ? buf.len() : fd::READ_LIMIT;
  isize n = KELM_TRY(cvt(::kelm::std::sys::unix::darwin::write(inner_.raw(), buf.as_ptr(), len)));
  return Ok(static_cast<usize>(n));
}

// ------------------------------------------------------------------ UnixListener

io::Result<UnixListener> UnixListener::bind_os(OsStr path) {
  auto [addr, len] = KELM_TRY(sockaddr_un_for(path));
  Socket s = KELM_TRY(Socket::new_raw(AF_UNIX, SOCK_STREAM));
  // bind creates the socket file and fails with EADDRINUSE when the path already exists, so a
  // leftover file has to be removed before the path can be bound again.
  KELM_TRY(cvt(::bind(s.raw(), as_sockaddr(addr), len)));
  KELM_TRY(cvt(::listen(s.raw(), 128)));
  return Ok(UnixListener(::std::move(s)));
}

io::Result<::std::pair<UnixStream, SocketAddr>> UnixListener::accept() const {
  sockaddr_un storage;
  ::std::memset(&storage, 0, sizeof storage);
  // len goes in as the capacity of storage and comes back as the size of the peer's address, which
  // from_parts needs to tell an unnamed peer from a named one.
  socklen_t len = sizeof storage;
  Socket s = KELM_TRY(inner_.accept(reinterpret_cast<sockaddr*>(&storage), &len));
  SocketAddr addr = KELM_TRY(SocketAddr::from_parts(storage, len));
  return Ok(::std::pair<UnixStream, SocketAddr>(UnixStream(::std::move(s)), addr));
}

// Never returns None: a failed accept is yielded as an Err item and the next call accepts again,
// so a loop over it ends only when its body leaves. The peer address is dropped here; call accept
// directly to get it.
Option<io::Result<UnixStream>> Incoming::next() {
  io::Result<::std::pair<UnixStream, SocketAddr>> r = listener_->accept();
  if (r.is_err()) return io::Result<UnixStream>(Err(::std::move(r).error()));
  return io::Result<UnixStream>(Ok(::std::move(r.value().first)));
}

io::Result<UnixListener> UnixListener::try_clone() const {
  Socket s = KELM_TRY(inner_.duplicate());
  return Ok(UnixListener(::std::move(s)));
}
io::Result<SocketAddr> UnixListener::local_addr() const { return local_of(inner_); }

// ------------------------------------------------------------------ UnixDatagram

io::Result<UnixDatagram> UnixDatagram::bind_os(OsStr path) {
  auto [addr, len] = KELM_TRY(sockaddr_un_for(path));
  Socket s = KELM_TRY(Socket::new_raw(AF_UNIX, SOCK_DGRAM));
  KELM_TRY(cvt(::bind(s.raw(), as_sockaddr(addr), len)));
  return Ok(UnixDatagram(::std::move(s)));
}

io::Result<UnixDatagram> UnixDatagram::unbound() {
  Socket s = KELM_TRY(Socket::new_raw(AF_UNIX, SOCK_DGRAM));
  return Ok(UnixDatagram(::std::move(s)));
}

io::Result<::std::pair<UnixDatagram, UnixDatagram>> UnixDatagram::pair() {
  auto [a, b] = KELM_TRY(Socket::new_pair(AF_UNIX, SOCK_DGRAM));
  return Ok(::std::pair<UnixDatagram, UnixDatagram>(UnixDatagram(::std::move(a)), UnixDatagram(::std::move(b))));
}

io::Result<Unit> UnixDatagram::connect_os(OsStr path) const {
  auto [addr, len] = KELM_TRY(sockaddr_un_for(path));
  // Connecting a datagram socket sends nothing; it records the default destination, and a later
  // call replaces it.
  KELM_TRY(cvt(::connect(inner_.raw(), as_sockaddr(addr), len)));
  return Ok();
}

io::Result<usize> UnixDatagram::send_to_os(Slice<const u8> buf, OsStr path) const {
  auto [addr, len] = KELM_TRY(sockaddr_un_for(path));
  // The length is not capped as in UnixStream::write, because a datagram is sent whole or not at
  // all and a shortened one would be a different message.
  isize n = KELM_TRY(cvt(::kelm::std::sys::unix::darwin::sendto(inner_.raw(), buf.as_ptr(), buf.len(), 0,
                                                               as_sockaddr(addr), len)));
  return Ok(static_cast<usize>(n));
}

io::Result<::std::pair<usize, SocketAddr>> UnixDatagram::recv_from_flags(Slice<u8> buf, int flags) const {
  sockaddr_un storage;
  ::std::memset(&storage, 0, sizeof storage);
  socklen_t len = sizeof storage;
  // One call takes one datagram. If it is longer than buf, the excess is discarded, unless flags
  // holds MSG_PEEK, which leaves the datagram queued.
  isize n = KELM_TRY(cvt(::recvfrom(inner_.raw(), buf.as_ptr(), buf.len(), flags,
                                    reinterpret_cast<sockaddr*>(&storage), &len)));
  SocketAddr addr = KELM_TRY(SocketAddr::from_parts(storage, len));
  return Ok(::std::pair<usize, SocketAddr>(static_cast<usize>(n), addr));
}

io::Result<UnixDatagram> UnixDatagram::try_clone() const {
  Socket s = KELM_TRY(inner_.duplicate());
  return Ok(UnixDatagram(::std::move(s)));
}
io::Result<SocketAddr> UnixDatagram::local_addr() const { return local_of(inner_); }
io::Result<SocketAddr> UnixDatagram::peer_addr() const { return peer_of(inner_); }

}  // namespace kelm::std::sys::unix::ext::net

namespace kelm::core::fmt {

namespace {
// WithPeer is false for the listener, which has no peer_addr. The if constexpr discards that call
// at compile time; a plain if would not compile.
template <bool WithPeer, class T>
Result debug_unix(Str name, const T& s, Formatter& f) {
  DebugStruct d = f.debug_struct(name);
  i32 fd = s.as_inner().raw();
  d.field("fd", fd);
  auto local = s.local_addr();
  if (local.is_ok()) d.field("local", local.value());
  if constexpr (WithPeer) {
    auto peer = s.peer_addr();
    // An unconnected datagram socket has no peer, so this error is expected and only omits the
    // field.
    if (peer.is_ok()) d.field("peer", peer.value());
    return d.finish();
  }
  return d.finish();
}
}  // namespace

Result Debug<::kelm::std::sys::unix::ext::net::UnixStream>::fmt(const ::kelm::std::sys::unix::ext::net::UnixStream& s,
                                                              Formatter& f) {
  return debug_unix<true>("UnixStream", s, f);
}
Result Debug<::kelm::std::sys::unix::ext::net::UnixListener>::fmt(
    const ::kelm::std::sys::unix::ext::net::UnixListener& l, Formatter& f) {
  return debug_unix<false>("UnixListener", l, f);
}
Result Debug<::kelm::std::sys::unix::ext::net::UnixDatagram>::fmt(
    const ::kelm::std::sys::unix::ext::net::UnixDatagram& d, Formatter& f) {
  return debug_unix<true>("UnixDatagram", d, f);
}

}  // namespace kelm::core::fmt
