/*
 * Wraps sockets that the lower networking layer connects, duplicates or accepts in the public
 * stream and listener types, and formats both for debugging. Each wrapper takes over its inner
 * socket by move, and an error from below returns through KELM_TRY before a wrapper exists.
 * Iterating a listener runs through the same accept.
 */
#include "std/src/net/tcp.hpp"

namespace kelm::std::net {

namespace io = ::kelm::std::io;

io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
  auto s = KELM_TRY(::kelm::std::sys_common::net::TcpStream::connect_timeout(addr, timeout));
  return Ok(TcpStream(::std::move(s)));
}

io::Result<TcpStream> TcpStream::try_clone() const {
  auto s = KELM_TRY(inner_.duplicate());
  return Ok(TcpStream(::std::move(s)));
}

io::Result<TcpListener> TcpListener::try_clone() const {
  auto l = KELM_TRY(inner_.duplicate());
  return Ok(TcpListener(::std::move(l)));
}

io::Result<::std::pair<TcpStream, SocketAddr>> TcpListener::accept() const {
  auto [s, peer] = KELM_TRY(inner_.accept());
  return Ok(::std::pair<TcpStream, SocketAddr>(TcpStream(::std::move(s)), peer));
}

// Never yields None: a failed accept is an item too, so a loop goes on after an error unless its
// body breaks. The listener must outlive this iterator.
Option<io::Result<TcpStream>> Incoming::next() {
  io::Result<::std::pair<TcpStream, SocketAddr>> r = listener_->accept();
  if (r.is_err()) return io::Result<TcpStream>(Err(::std::move(r).error()));
  return io::Result<TcpStream>(Ok(::std::move(r.value().first)));
}

}  // namespace kelm::std::net

namespace kelm::core::fmt {

Result Debug<::kelm::std::net::TcpStream>::fmt(const ::kelm::std::net::TcpStream& s, Formatter& f) {
  DebugStruct d = f.debug_struct("TcpStream");
  auto local = s.local_addr();
  // On a socket with no peer, peer_addr fails and only that field is dropped; the descriptor is
  // still printed.
  if (local.is_ok()) d.field("addr", local.value());
  auto peer = s.peer_addr();
  if (peer.is_ok()) d.field("peer", peer.value());
  i32 fd = s.as_inner().socket().raw();
  d.field("fd", fd);
  return d.finish();
}

Result Debug<::kelm::std::net::TcpListener>::fmt(const ::kelm::std::net::TcpListener& l, Formatter& f) {
  DebugStruct d = f.debug_struct("TcpListener");
  auto local = l.local_addr();
  if (local.is_ok()) d.field("addr", local.value());
  i32 fd = l.as_inner().socket().raw();
  d.field("fd", fd);
  return d.finish();
}

}  // namespace kelm::core::fmt
