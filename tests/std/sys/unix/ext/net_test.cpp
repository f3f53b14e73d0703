// Unix-domain sockets in fresh temporary directories: path rules and
// texts, streams, listeners and datagrams, unnamed peers, credentials,
// Debug forms, a peer that goes away, close-on-exec.
#include "std/src/sys/unix/ext/net/mod.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "std/src/path.hpp"

using namespace kelm;
using namespace kelm::std::sys::unix::ext::net;
namespace io = kelm::std::io;
using kelm::core::time::Duration;
using kelm::std::ffi::OsStr;

namespace {

::std::string str(const alloc::string::String& s) { return ::std::string(s.data(), s.len()); }
// Renders through the `{}` form, which the error texts are compared in.
template <class T>
::std::string show(const T& v) {
  return str(KELM_FORMAT("{}", v));
}
// Renders through the `{:?}` form, which for sockets includes descriptor numbers and addresses.
template <class T>
::std::string debug(const T& v) {
  return str(KELM_FORMAT("{:?}", v));
}
// The slice points into the string, so the string must outlive it. A temporary lasts to the end of
// the full expression, which is enough for a call such as send_to(bytes("x"), ...).
Slice<const u8> bytes(const ::std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
// The length travels with the bytes, so a path with a NUL inside reaches the library whole and is
// not cut at the NUL.
OsStr os(const ::std::string& s) { return OsStr::from_bytes(bytes(s)); }

// A fresh directory, removed with everything in it afterwards.
class TempDir {
 public:
  // mkdtemp writes the final name over the X's, so the member is set after the call.
  TempDir() {
    char tmpl[] = "/tmp/kelm-unix-XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    path_ = tmpl;
  }
  // Socket files stay on disk when their descriptors close, hence the recursive removal. Tests
  // declare the directory before their sockets, so it is destroyed after them.
  ~TempDir() { (void)::system(("rm -rf '" + path_ + "'").c_str()); }
  ::std::string join(const ::std::string& name) const { return path_ + "/" + name; }
  const ::std::string& path() const { return path_; }

 private:
  ::std::string path_;
};

::std::vector<int> inherited_by_child(const ::std::vector<int>& fds) {
  ::std::string cmd = "for n in";
  // The numbers become the shell's word list: descriptors 5 and 6 give "for n in 5 6".
  for (int fd : fds) cmd += " " + ::std::to_string(fd);
  // The loop runs in the shell that popen starts. A descriptor without close-on-exec survives into
  // that shell, shows up under /proc/self/fd there, and has its number printed.
  cmd += "; do [ -e /proc/self/fd/$n ] && echo $n; done; true";
  FILE* p = ::popen(cmd.c_str(), "r");
  ::std::vector<int> open;
  int n;
  while (p && ::fscanf(p, "%d", &n) == 1) open.push_back(n);
  if (p) ::pclose(p);
  return open;
}

TEST(UnixAddr, PathLengthAndNulRules) {
  TempDir dir;
  // The longest path that fits leaves one byte for the terminating NUL.
  ::std::string base = dir.join("");
  ::std::string fits = base + ::std::string(SUN_PATH_LEN - 1 - base.size(), 'a');
  // join("") leaves a trailing slash, and the padding fills up the rest. On Linux sun_path has 108
  // bytes, so this path has 107.
  ASSERT_EQ(fits.size(), SUN_PATH_LEN - 1);
  UnixListener l = UnixListener::bind(os(fits)).unwrap();
  // The path comes back without the terminating NUL, although the address length counts it.
  EXPECT_EQ(l.local_addr().unwrap().as_pathname()->as_bytes(), bytes(fits));

  ::std::string too_long = fits + "b";
  // The first path is one byte over the limit and the second four bytes over. The paths with a NUL
  // are given explicit lengths, because a plain literal would end at that NUL. The last one shows
  // that a leading NUL is refused too.
  struct Case {
    ::std::string path;
    const char* text;
  } const cases[] = {
      {too_long, "path must be shorter than SUN_LEN"},
      {too_long + "ccc", "path must be shorter than SUN_LEN"},
      {::std::string("/tmp/a\0b", 8), "paths may not contain interior null bytes"},
      {::std::string("\0", 1), "paths may not contain interior null bytes"},
  };
  // Each bad path goes through binding, connecting and sending, so the entry points must agree on
  // the text.
  for (const auto& c : cases) {
    auto e1 = UnixListener::bind(os(c.path)).unwrap_err();
    EXPECT_EQ(e1.kind(), io::ErrorKind::InvalidInput);
    EXPECT_EQ(show(e1), c.text);
    EXPECT_EQ(show(UnixStream::connect(os(c.path)).unwrap_err()), c.text);
    EXPECT_EQ(show(UnixDatagram::bind(os(c.path)).unwrap_err()), c.text);
    // send_to and connect take the path on a socket that already exists, so they need one that is
    // open and unbound.
    auto d = UnixDatagram::unbound().unwrap();
    EXPECT_EQ(show(d.send_to(bytes("x"), os(c.path)).unwrap_err()), c.text);
    EXPECT_EQ(show(d.connect(os(c.path)).unwrap_err()), c.text);
  }

  // The record: family set, path copied, length counting the NUL; an empty
  // path is the bare family.
  auto [rec, len] = sockaddr_un_for(os("/x/y")).unwrap();
  EXPECT_EQ(rec.sun_family, AF_UNIX);
  EXPECT_STREQ(rec.sun_path, "/x/y");
  // "/x/y" is 4 bytes, and the NUL makes 5.
  EXPECT_EQ(len, SUN_PATH_OFFSET + 5);
  // With an empty path no NUL is counted either, so the length stops where sun_path begins.
  EXPECT_EQ(sockaddr_un_for(os("")).unwrap().second, SUN_PATH_OFFSET);
}

TEST(UnixAddr, FromPartsChecksTheFamilyAndReadsUnnamed) {
  sockaddr_un a{};
  a.sun_family = AF_INET;
  // The length is not zero here, so the family is looked at and AF_INET is refused.
  auto e = SocketAddr::from_parts(a, sizeof a).unwrap_err();
  EXPECT_EQ(e.kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(show(e), "file descriptor did not correspond to a Unix socket");
  // A zero length is unnamed whatever the family byte says.
  SocketAddr z = SocketAddr::from_parts(a, 0).unwrap();
  EXPECT_TRUE(z.is_unnamed());
  EXPECT_EQ(debug(z), "(unnamed)");

  sockaddr_un p{};
  p.sun_family = AF_UNIX;
  ::strcpy(p.sun_path, "/tmp/q\"s");
  // The name has 8 bytes, the quote included, and the NUL makes 9.
  SocketAddr named = SocketAddr::from_parts(p, static_cast<socklen_t>(SUN_PATH_OFFSET + 9)).unwrap();
  EXPECT_FALSE(named.is_unnamed());
  EXPECT_EQ(named.kind(), AddressKind::Pathname);
  // The quote inside the name is escaped in the Debug form, so it cannot be taken for the closing
  // one.
  EXPECT_EQ(debug(named), "\"/tmp/q\\\"s\" (pathname)");
  // A name starting with NUL is not a path.
  sockaddr_un n{};
  n.sun_family = AF_UNIX;
  // Byte 0 stays NUL from the initialiser, so the name is the two bytes NUL and 'x', and the
  // length below counts both.
  n.sun_path[1] = 'x';
  EXPECT_TRUE(SocketAddr::from_parts(n, static_cast<socklen_t>(SUN_PATH_OFFSET + 2)).unwrap().is_unnamed());

  // Newline and quote have short escapes, while 0x01 and 0xff become two-digit lowercase hex. The
  // explicit 5 covers the bytes a, newline, quote, 0x01 and 0xff.
  EXPECT_EQ(show(AsciiEscaped{bytes(::std::string("a\n\"\x01\xff", 5))}), "\"a\\n\\\"\\x01\\xff\"");
}

TEST(UnixStream, ListenerConnectExchangeAndDebug) {
  TempDir dir;
  ::std::string path = dir.join("s.sock");
  UnixListener l = UnixListener::bind(os(path)).unwrap();
  struct stat st;
  // Binding creates a file system entry of socket type, which is what later connects look up.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // The kernel queues the connection on the listener, so connect returns before accept is called
  // and one thread can do both.
  UnixStream c = UnixStream::connect(os(path)).unwrap();
  auto [s, peer] = l.accept().unwrap();
  // The client never bound a path, so both sides see its address as unnamed.
  EXPECT_TRUE(peer.is_unnamed());
  EXPECT_TRUE(c.local_addr().unwrap().is_unnamed());
  EXPECT_EQ(c.peer_addr().unwrap().as_pathname()->as_bytes(), bytes(path));
  // The accepted socket takes over the listener's address as its local one.
  EXPECT_EQ(s.local_addr().unwrap().as_pathname()->as_bytes(), bytes(path));

  c.write_all(bytes("over the wire")).unwrap();
  // read_to_end below needs an end of stream. The client stays open for later checks, so without
  // this shutdown the read would block forever.
  c.shutdown(kelm::std::net::Shutdown::Write).unwrap();
  alloc::vec::Vec<u8> got;
  s.read_to_end(got).unwrap();
  EXPECT_EQ(::std::string(reinterpret_cast<const char*>(got.as_ptr()), got.len()), "over the wire");

  ::std::string quoted = "\"" + path + "\" (pathname)";
  // A listener has no peer, so its Debug form stops after the local address.
  EXPECT_EQ(debug(l), "UnixListener { fd: " + ::std::to_string(l.as_inner().raw()) + ", local: " + quoted + " }");
  EXPECT_EQ(debug(c), "UnixStream { fd: " + ::std::to_string(c.as_inner().raw()) + ", local: (unnamed), peer: " +
                          quoted + " }");

  // Paths in their own types name the same socket.
  kelm::std::path::Path as_path(os(path));
  // This connection is never accepted: waiting in the listener's queue is enough for connect to
  // succeed.
  EXPECT_TRUE(UnixStream::connect(as_path).is_ok());
  kelm::std::path::PathBuf buf = as_path.to_path_buf();
  EXPECT_TRUE(UnixStream::connect(buf).is_ok());
  EXPECT_TRUE(l.local_addr().unwrap().as_pathname()->as_bytes() == as_path.as_bytes());

  // Connecting where nothing listens is the platform's error.
  EXPECT_EQ(UnixStream::connect(os(dir.join("none"))).unwrap_err().kind(), io::ErrorKind::NotFound);
  // Binding over an existing file is too.
  EXPECT_EQ(UnixListener::bind(os(path)).unwrap_err().kind(), io::ErrorKind::AddrInUse);
}

TEST(UnixStream, PairCredentialsPeekCloneTimeouts) {
  auto [a, b] = UnixStream::pair().unwrap();
  auto cred = a.peer_cred().unwrap();
  // Both ends belong to this process, so the peer's ids are its own.
  EXPECT_EQ(cred.uid, ::getuid());
  EXPECT_EQ(cred.gid, ::getgid());
  // The pid is expected to be absent, and the Debug text below spells that out as None.
  EXPECT_TRUE(cred.pid.is_none());
  EXPECT_EQ(debug(cred), "UCred { uid: " + ::std::to_string(::getuid()) + ", gid: " + ::std::to_string(::getgid()) +
                             ", pid: None }");
  EXPECT_EQ(debug(a), "UnixStream { fd: " + ::std::to_string(a.as_inner().raw()) +
                          ", local: (unnamed), peer: (unnamed) }");

  a.write_all(bytes("abc")).unwrap();
  u8 buf[8];
  // Peeking leaves the 3 bytes queued, which is why the read through the clone gets 3 again.
  EXPECT_EQ(b.peek(Slice<u8>(buf, 8)).unwrap(), 3u);
  // The clone is another descriptor for the same socket, so its read empties the queue that b
  // reads from.
  UnixStream b2 = b.try_clone().unwrap();
  EXPECT_EQ(b2.read(Slice<u8>(buf, 8)).unwrap(), 3u);

  EXPECT_EQ(b.read_timeout().unwrap(), None);
  // For the system call a zero timeout means waiting without limit, so zero is refused with the
  // library's own text.
  EXPECT_EQ(show(b.set_read_timeout(Some(Duration::ZERO)).unwrap_err()), "cannot set a 0 duration timeout");
  b.set_read_timeout(Some(Duration::from_millis(80))).unwrap();
  auto start = ::std::chrono::steady_clock::now();
  // The queue is empty and the other end is still open, so this read can only wait for the
  // timeout.
  auto e = b.read(Slice<u8>(buf, 8)).unwrap_err();
  // The limit is 80 ms, and 75 leaves a little room for timer rounding.
  EXPECT_GE(::std::chrono::steady_clock::now() - start, ::std::chrono::milliseconds(75));
  EXPECT_TRUE(e.kind() == io::ErrorKind::WouldBlock || e.kind() == io::ErrorKind::TimedOut);
  // A read that timed out leaves no pending error on the socket.
  EXPECT_TRUE(b.take_error().unwrap().is_none());
  b.set_nonblocking(true).unwrap();
  EXPECT_EQ(b.read(Slice<u8>(buf, 8)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
}

TEST(UnixStream, WritingToAClosedPeerIsAnErrorNotASignal) {
  // With SIGPIPE at its default action, a write that raised the signal would kill the test
  // process. The previous action is saved here and put back at the end.
  struct sigaction old{}, dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  TempDir dir;
  ::std::string path = dir.join("p.sock");
  UnixListener l = UnixListener::bind(os(path)).unwrap();
  UnixStream c = UnixStream::connect(os(path)).unwrap();
  { UnixStream s = l.accept().unwrap().first; }
  // The accepted end was closed when the block above ended, so this write has no reader.
  EXPECT_EQ(c.write(bytes("gone")).unwrap_err().kind(), io::ErrorKind::BrokenPipe);
  // Vectored writes are a separate call and must hold the signal back as well.
  io::IoSlice v[1] = {io::IoSlice(bytes("gone"))};
  EXPECT_EQ(c.write_vectored(Slice<const io::IoSlice>(v, 1)).unwrap_err().kind(), io::ErrorKind::BrokenPipe);

  auto [a, b] = UnixStream::pair().unwrap();
  { UnixStream gone = ::std::move(b); }
  // Sockets made by pair are checked too, since they come from another constructor.
  EXPECT_EQ(a.write(bytes("x")).unwrap_err().kind(), io::ErrorKind::BrokenPipe);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(UnixListener, IncomingAcceptsEachConnection) {
  TempDir dir;
  ::std::string path = dir.join("i.sock");
  // Bound before the thread starts, so the first connect cannot come too early.
  UnixListener l = UnixListener::bind(os(path)).unwrap();
  ::std::thread t([path] {
    // Connections are made one after another and queue in that order, so the accepting side reads
    // 'a', 'b', 'c'.
    for (int i = 0; i < 3; ++i) {
      UnixStream c = UnixStream::connect(os(path)).unwrap();
      u8 b = static_cast<u8>('a' + i);
      c.write_all(Slice<const u8>(&b, 1)).unwrap();
    }
  });
  Incoming inc = l.incoming();
  // The iterator has no end, which it reports as the largest lower bound and no upper bound.
  EXPECT_EQ(inc.size_hint().lower, static_cast<usize>(-1));
  EXPECT_TRUE(inc.size_hint().upper.is_none());
  int seen = 0;
  for (auto&& r : inc) {
    UnixStream s = ::std::move(r).unwrap();
    u8 b;
    s.read_exact(Slice<u8>(&b, 1)).unwrap();
    EXPECT_EQ(b, 'a' + seen);
    // A fourth step would block in accept, because the thread connects three times.
    if (++seen == 3) break;
  }
  t.join();
}

TEST(UnixDatagram, BoundUnboundAndPairs) {
  TempDir dir;
  ::std::string path = dir.join("d.sock");
  UnixDatagram server = UnixDatagram::bind(os(path)).unwrap();
  UnixDatagram client = UnixDatagram::unbound().unwrap();
  EXPECT_TRUE(client.local_addr().unwrap().is_unnamed());
  EXPECT_EQ(debug(client.local_addr().unwrap()), "(unnamed)");
  EXPECT_EQ(debug(server.local_addr().unwrap()), "\"" + path + "\" (pathname)");

  // A datagram is sent whole, so the count is the full 5 bytes.
  EXPECT_EQ(client.send_to(bytes("hello"), os(path)).unwrap(), 5u);
  u8 buf[16];
  // The peek leaves the datagram in the queue, so the recv_from below gets the same one with the
  // same sender.
  auto [pn, pfrom] = server.peek_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(pn, 5u);
  EXPECT_TRUE(pfrom.is_unnamed());
  auto [n, from] = server.recv_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), n), "hello");
  EXPECT_TRUE(from.is_unnamed());  // the unnamed peer

  // A named sender is reported by its path.
  ::std::string other = dir.join("e.sock");
  // Binding the sender gives its datagrams a return address.
  UnixDatagram named = UnixDatagram::bind(os(other)).unwrap();
  named.send_to(bytes("hi"), os(path)).unwrap();
  auto [n2, from2] = server.recv_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(n2, 2u);
  EXPECT_EQ(from2.as_pathname()->as_bytes(), bytes(other));

  // Connected: send/recv and the peer in Debug.
  client.connect(os(path)).unwrap();
  EXPECT_EQ(client.peer_addr().unwrap().as_pathname()->as_bytes(), bytes(path));
  // After connect no path is needed, and the datagram still arrives at the server's socket.
  client.send(bytes("c")).unwrap();
  EXPECT_EQ(server.recv(Slice<u8>(buf, 16)).unwrap(), 1u);
  EXPECT_EQ(debug(client), "UnixDatagram { fd: " + ::std::to_string(client.as_inner().raw()) +
                               ", local: (unnamed), peer: \"" + path + "\" (pathname) }");
  // An unconnected socket has no peer: the field is left out.
  EXPECT_EQ(debug(server), "UnixDatagram { fd: " + ::std::to_string(server.as_inner().raw()) + ", local: \"" + path +
                               "\" (pathname) }");

  auto [p, q] = UnixDatagram::pair().unwrap();
  p.send(bytes("pair")).unwrap();
  EXPECT_EQ(q.peek(Slice<u8>(buf, 16)).unwrap(), 4u);
  EXPECT_EQ(q.recv(Slice<u8>(buf, 16)).unwrap(), 4u);
  // The recv above took the one datagram, so the next recv has nothing to read and must end by
  // this timeout.
  q.set_read_timeout(Some(Duration::from_millis(30))).unwrap();
  EXPECT_TRUE(q.recv(Slice<u8>(buf, 16)).is_err());
  // The timeout belongs to the socket, not to the descriptor, so a clone reports it too.
  EXPECT_EQ(q.try_clone().unwrap().read_timeout().unwrap().is_some(), true);
  q.shutdown(kelm::std::net::Shutdown::Both).unwrap();
}

TEST(UnixSockets, EveryDescriptorIsCloseOnExec) {
  TempDir dir;
  ::std::string path = dir.join("x.sock");
  // The sockets below come from bind, connect, accept, pair, unbound and try_clone, since each way
  // of making a descriptor has to set the flag.
  UnixListener l = UnixListener::bind(os(path)).unwrap();
  UnixStream c = UnixStream::connect(os(path)).unwrap();
  UnixStream s = l.accept().unwrap().first;
  auto [pa, pb] = UnixStream::pair().unwrap();
  auto [da, db] = UnixDatagram::pair().unwrap();
  UnixDatagram u = UnixDatagram::unbound().unwrap();
  // A second name is needed, because x.sock already exists and binding over it fails.
  UnixDatagram bound = UnixDatagram::bind(os(dir.join("y.sock"))).unwrap();
  UnixStream clone = c.try_clone().unwrap();
  UnixListener lclone = l.try_clone().unwrap();
  ::std::vector<int> fds = {l.as_inner().raw(),  c.as_inner().raw(),     s.as_inner().raw(),
                            pa.as_inner().raw(), pb.as_inner().raw(),    da.as_inner().raw(),
                            db.as_inner().raw(), u.as_inner().raw(),     bound.as_inner().raw(),
                            clone.as_inner().raw(), lclone.as_inner().raw()};
  // The shell must see none of these numbers.
  EXPECT_TRUE(inherited_by_child(fds).empty());
}

}  // namespace
