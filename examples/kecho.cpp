// kecho: a TCP echo server and client.
//
//   kecho serve 127.0.0.1:0        listen; prints "listening on ADDR", then
//                                  echoes every connection on its own thread
//   kecho send HOST:PORT TEXT      sends TEXT, prints what comes back
//
// Both sides give up on a silent peer after a few seconds (read and write
// timeouts), and every failure is one line on standard error.
#include "entry.hpp"
#include <stdlib.h>


#include "std/src/net/mod.hpp"
#include "std/src/prelude.hpp"
#include "std/src/thread/mod.hpp"

using namespace kelm;
using kelm::core::time::Duration;
using kelm::std::net::Shutdown;
using kelm::std::net::SocketAddr;
using kelm::std::net::TcpListener;
using kelm::std::net::TcpStream;
namespace io = kelm::std::io;

namespace {

const Duration TIMEOUT = Duration::from_secs(5);

[[noreturn]] void fail(Str what, Str target, const io::Error& e) {
  KELM_EPRINTLN("kecho: {} {}: {}", what, target, e);
  ::exit(1);
}

io::Result<Unit> set_timeouts(const TcpStream& s) {
  KELM_TRY(s.set_read_timeout(Some(TIMEOUT)));
  return s.set_write_timeout(Some(TIMEOUT));
}

// Echoes until the peer closes; the stream (and its descriptor) goes with
// the thread.
void serve_one(TcpStream s) {
  if (set_timeouts(s).is_err()) return;
  u8 buf[16 * 1024];
  for (;;) {
    io::Result<usize> n = s.read(Slice<u8>(buf, sizeof buf));
    if (n.is_err()) {
      if (n.error().kind() == io::ErrorKind::Interrupted) continue;
      return;
    }
    if (n.value() == 0) return;
    if (s.write_all(Slice<const u8>(buf, n.value())).is_err()) return;
  }
}

int serve(Str addr) {
  io::Result<TcpListener> bound = TcpListener::bind(addr);
  if (bound.is_err()) fail("cannot listen on", addr, bound.error());
  TcpListener& l = bound.value();
  io::Result<SocketAddr> local = l.local_addr();
  if (local.is_err()) fail("cannot read the address of", addr, local.error());
  KELM_PRINTLN("listening on {}", local.value());
  for (auto&& conn : l.incoming()) {
    if (conn.is_err()) {
      KELM_EPRINTLN("kecho: accept failed: {}", conn.error());
      continue;
    }
    // The connection's thread owns the stream; dropping the handle lets
    // the thread run on by itself.
    (void)kelm::std::thread::spawn([stream = ::std::move(conn).value()]() mutable { serve_one(::std::move(stream)); });
  }
  return 0;
}

int send(Str addr, Str text) {
  io::Result<TcpStream> conn = TcpStream::connect(addr);
  if (conn.is_err()) fail("cannot connect to", addr, conn.error());
  TcpStream& s = conn.value();
  io::Result<Unit> ok = set_timeouts(s);
  if (ok.is_ok()) ok = s.write_all(Slice<const u8>(text.as_ptr(), text.len()));
  if (ok.is_ok()) ok = s.shutdown(Shutdown::Write);
  if (ok.is_err()) fail("cannot send to", addr, ok.error());
  String echoed;
  io::Result<usize> got = s.read_to_string(echoed);
  if (got.is_err()) fail("no answer from", addr, got.error());
  KELM_PRINTLN("{}", echoed);
  return echoed.as_str() == text ? 0 : 2;
}

Str arg(char** argv, int i) { return Str::from_c_str(argv[i]); }

}  // namespace

static int run(int argc, char** argv) {
  if (argc == 3 && arg(argv, 1) == "serve") return serve(arg(argv, 2));
  if (argc == 4 && arg(argv, 1) == "send") return send(arg(argv, 2), arg(argv, 3));
  KELM_EPRINTLN("usage: kecho serve ADDR | kecho send HOST:PORT TEXT");
  return 64;
}

int main(int argc, char** argv) { return examples::start(run, argc, argv); }
