// TCP streams and listeners on the loopback: connecting over address lists,
// the timed connect, timeouts, a peer that goes away, options, Debug forms
// and close-on-exec descriptors.
#include "support/panic.hpp"
#include "std/src/net/mod.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "std/src/time.hpp"

using namespace kelm;
using namespace kelm::std::net;
namespace io = kelm::std::io;
using kelm::core::time::Duration;

namespace {

::std::string str(const alloc::string::String& s) { return ::std::string(s.data(), s.len()); }
template <class T>
::std::string show(const T& v) {
  return str(KELM_FORMAT("{}", v));
}
template <class T>
::std::string debug(const T& v) {
  return str(KELM_FORMAT("{:?}", v));
}
Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), ::strlen(s)); }

TcpListener listen_local() { return TcpListener::bind("127.0.0.1:0").unwrap(); }
SocketAddr addr_of(const TcpListener& l) { return l.local_addr().unwrap(); }

// A port on which nothing listens: bound once, then released.
SocketAddr refusing_addr() {
  TcpListener l = listen_local();
  return addr_of(l);
}

bool have_ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The descriptors among `fds` that a freshly executed child still has open.
::std::vector<int> inherited_by_child(const ::std::vector<int>& fds) {
  ::std::string cmd = "for n in";
  for (int fd : fds) cmd += " " + ::std::to_string(fd);
  cmd += "; do [ -e /proc/self/fd/$n ] && echo $n; done; true";
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  ::std::vector<int> open;
  int n;
  while (p && ::fscanf(p, "%d", &n) == 1) open.push_back(n);
  if (p) ::pclose(p);
  return open;
}

TEST(Tcp, ConnectAcceptAndExchangeBytes) {
  TcpListener l = listen_local();
  SocketAddr a = addr_of(l);
  EXPECT_EQ(a.ip(), IpAddr(Ipv4Addr::LOCALHOST));
  EXPECT_NE(a.port(), 0);

  TcpStream c = TcpStream::connect(a).unwrap();
  auto [s, peer] = l.accept().unwrap();
  EXPECT_EQ(peer, c.local_addr().unwrap());
  EXPECT_EQ(s.peer_addr().unwrap(), c.local_addr().unwrap());
  EXPECT_EQ(c.peer_addr().unwrap(), a);

  ASSERT_TRUE(c.write_all(bytes("hello, world")).is_ok());
  u8 buf[32];
  usize got = 0;
  while (got < 12) got += s.read(Slice<u8>(buf + got, sizeof buf - got)).unwrap();
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), got), "hello, world");

  // Vectored both ways.
  const char *x = "ab", *y = "cde";
  io::IoSlice out[2] = {io::IoSlice(bytes(x)), io::IoSlice(bytes(y))};
  EXPECT_EQ(s.write_vectored(Slice<const io::IoSlice>(out, 2)).unwrap(), 5u);
  u8 b1[2], b2[8];
  io::IoSliceMut in[2] = {io::IoSliceMut(Slice<u8>(b1, 2)), io::IoSliceMut(Slice<u8>(b2, 8))};
  usize n = 0;
  // The five bytes may arrive in pieces; the first read lands in b1 first.
  n = c.read_vectored(Slice<io::IoSliceMut>(in, 2)).unwrap();
  ASSERT_GE(n, 2u);
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(b1), 2), "ab");
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(b2), n - 2), ::std::string("cde").substr(0, n - 2));

  // Debug forms name both addresses and the descriptor.
  EXPECT_EQ(debug(l), "TcpListener { addr: " + show(a) + ", fd: " + ::std::to_string(l.as_inner().socket().raw()) + " }");
  EXPECT_EQ(debug(c), "TcpStream { addr: " + show(c.local_addr().unwrap()) + ", peer: " + show(a) +
                          ", fd: " + ::std::to_string(c.as_inner().socket().raw()) + " }");
}

TEST(Tcp, DebugLeavesOutAddressesThatCannotBeRead) {
  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect(addr_of(l)).unwrap();
  TcpStream s = l.accept().unwrap().first;
  // Gone after the peer resets: getpeername fails with ENOTCONN.
  s.shutdown(Shutdown::Both).unwrap();
  c.shutdown(Shutdown::Both).unwrap();
  ::std::string d = debug(c);
  EXPECT_EQ(d.find("peer:"), ::std::string::npos) << d;
  EXPECT_NE(d.find("fd: "), ::std::string::npos) << d;
}

TEST(Tcp, ConnectTriesEveryAddressAndKeepsTheLastError) {
  TcpListener l = listen_local();
  SocketAddr refused = refusing_addr();
  SocketAddr list[2] = {refused, addr_of(l)};
  TcpStream c = TcpStream::connect(Slice<const SocketAddr>(list, 2)).unwrap();
  EXPECT_EQ(c.peer_addr().unwrap(), addr_of(l));

  SocketAddr both_refuse[2] = {refused, refused};
  auto e = TcpStream::connect(Slice<const SocketAddr>(both_refuse, 2)).unwrap_err();
  EXPECT_EQ(e.kind(), io::ErrorKind::ConnectionRefused);
  EXPECT_EQ(e.raw_os_error(), Some(ECONNREFUSED));

  auto none = TcpStream::connect(Slice<const SocketAddr>()).unwrap_err();
  EXPECT_EQ(none.kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(show(none), "could not resolve to any addresses");
  auto bind_none = TcpListener::bind(Slice<const SocketAddr>()).unwrap_err();
  EXPECT_EQ(show(bind_none), "could not resolve to any addresses");

  // A resolution failure is the operation's error.
  EXPECT_EQ(show(TcpStream::connect("localhost").unwrap_err()), "invalid socket address");
  // Text and (host, port) forms.
  u16 port = addr_of(l).port();
  EXPECT_TRUE(TcpStream::connect(::std::pair<Str, u16>(Str("127.0.0.1"), port)).is_ok());
  EXPECT_TRUE(TcpStream::connect(::std::pair<IpAddr, u16>(IpAddr(Ipv4Addr::LOCALHOST), port)).is_ok());
  alloc::string::String text = KELM_FORMAT("127.0.0.1:{}", port);
  EXPECT_TRUE(TcpStream::connect(text).is_ok());
}

TEST(Tcp, BindFailsOnAPortInUseWithoutSharingIt) {
  TcpListener l = listen_local();
  auto e = TcpListener::bind(addr_of(l)).unwrap_err();
  EXPECT_EQ(e.kind(), io::ErrorKind::AddrInUse);
}

// A listener (raw, backlog 0) whose queue is full: further connections
// wait for a handshake that never completes.
struct FullBacklog {
  int fd = -1;
  SocketAddr addr = SocketAddr(IpAddr(Ipv4Addr::LOCALHOST), 0);
  ::std::vector<TcpStream> queued;

  FullBacklog() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = SocketAddr(SocketAddrV4::from_inner(a));
    // Fill the queue: connect until one attempt does not complete.
    for (int i = 0; i < 64; ++i) {
      auto c = TcpStream::connect_timeout(addr, Duration::from_millis(200));
      if (c.is_err()) {
        full = c.error().kind() == io::ErrorKind::TimedOut;
        break;
      }
      queued.push_back(::std::move(c).unwrap());
    }
  }
  ~FullBacklog() { ::close(fd); }
  bool full = false;
};

TEST(Tcp, ConnectTimeoutGivesUpAfterTheTimeout) {
  FullBacklog backlog;
  ASSERT_TRUE(backlog.full) << "the listener's queue never filled";

  auto start = ::std::chrono::steady_clock::now();
  auto e = TcpStream::connect_timeout(backlog.addr, Duration::from_millis(150)).unwrap_err();
  auto took = ::std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.kind(), io::ErrorKind::TimedOut);
  EXPECT_EQ(show(e), "connection timed out");
  EXPECT_GE(took, ::std::chrono::milliseconds(150));
  EXPECT_LT(took, ::std::chrono::seconds(5));

  // A zero timeout is rejected once the connect is under way.
  auto z = TcpStream::connect_timeout(backlog.addr, Duration::ZERO).unwrap_err();
  EXPECT_EQ(z.kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(show(z), "cannot set a 0 duration timeout");
}

TEST(Tcp, ConnectTimeoutSucceedsAndReportsRefusal) {
  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect_timeout(addr_of(l), Duration::from_secs(5)).unwrap();
  EXPECT_EQ(c.peer_addr().unwrap(), addr_of(l));
  // The stream is blocking again afterwards: a read waits for data.
  c.set_read_timeout(Some(Duration::from_millis(50))).unwrap();
  u8 b;
  EXPECT_TRUE(c.read(Slice<u8>(&b, 1)).is_err());

  auto e = TcpStream::connect_timeout(refusing_addr(), Duration::from_secs(5)).unwrap_err();
  EXPECT_EQ(e.kind(), io::ErrorKind::ConnectionRefused);
}

TEST(Tcp, ReadAndWriteTimeouts) {
  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect(addr_of(l)).unwrap();
  TcpStream s = l.accept().unwrap().first;

  EXPECT_EQ(c.read_timeout().unwrap(), None);
  EXPECT_EQ(c.write_timeout().unwrap(), None);

  // Zero is rejected and leaves the option as it was.
  c.set_read_timeout(Some(Duration::from_millis(700))).unwrap();
  auto z = c.set_read_timeout(Some(Duration::ZERO)).unwrap_err();
  EXPECT_EQ(z.kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(show(z), "cannot set a 0 duration timeout");
  EXPECT_EQ(show(c.set_write_timeout(Some(Duration::ZERO)).unwrap_err()), "cannot set a 0 duration timeout");
  EXPECT_EQ(c.read_timeout().unwrap(), Some(Duration::from_millis(700)));

  // Below a microsecond rounds up to one (not to "no timeout").  The
  // platform may round further up to its clock tick when it stores it.
  auto within_a_tick = [](Option<Duration> got, Duration want) {
    return got.is_some() && *got >= want && *got <= want + Duration::from_millis(10);
  };
  c.set_read_timeout(Some(Duration::from_nanos(500))).unwrap();
  EXPECT_TRUE(within_a_tick(c.read_timeout().unwrap(), Duration::from_micros(1)));
  c.set_write_timeout(Some(Duration::new_(3, 250000))).unwrap();
  EXPECT_TRUE(within_a_tick(c.write_timeout().unwrap(), Duration::new_(3, 250000)));
  c.set_write_timeout(None).unwrap();
  EXPECT_EQ(c.write_timeout().unwrap(), None);

  // A read on a silent peer fails after the timeout, not before.
  c.set_read_timeout(Some(Duration::from_millis(120))).unwrap();
  auto start = ::std::chrono::steady_clock::now();
  u8 buf[4];
  auto e = c.read(Slice<u8>(buf, 4)).unwrap_err();
  auto took = ::std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(e.kind() == io::ErrorKind::WouldBlock || e.kind() == io::ErrorKind::TimedOut) << show(e);
  EXPECT_GE(took, ::std::chrono::milliseconds(115));  // the platform rounds to its clock tick
  (void)s;
}

TEST(Tcp, WritingToAClosedPeerIsAnErrorNotASignal) {
  // Default disposition: a SIGPIPE would end this process.
  struct sigaction old{}, dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);

  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect(addr_of(l)).unwrap();
  { TcpStream s = l.accept().unwrap().first; }  // the peer closes at once

  ::std::vector<u8> chunk(64 * 1024, 'x');
  Option<io::Error> failure = None;
  for (int i = 0; i < 1000 && failure.is_none(); ++i) {
    auto r = c.write(Slice<const u8>(chunk.data(), chunk.size()));
    if (r.is_err()) failure = ::std::move(r).error();
  }
  ASSERT_TRUE(failure.is_some());
  EXPECT_TRUE(failure->kind() == io::ErrorKind::BrokenPipe || failure->kind() == io::ErrorKind::ConnectionReset)
      << show(*failure);
  // Once reset, further writes are EPIPE.
  auto again = c.write(Slice<const u8>(chunk.data(), 16)).unwrap_err();
  EXPECT_EQ(again.kind(), io::ErrorKind::BrokenPipe);
  // Vectored writes take the same road.
  io::IoSlice v[1] = {io::IoSlice(Slice<const u8>(chunk.data(), 16))};
  EXPECT_EQ(c.write_vectored(Slice<const io::IoSlice>(v, 1)).unwrap_err().kind(), io::ErrorKind::BrokenPipe);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(Tcp, PeekShutdownCloneAndNonblocking) {
  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect(addr_of(l)).unwrap();
  TcpStream s = l.accept().unwrap().first;

  c.write_all(bytes("peek")).unwrap();
  u8 buf[8];
  // Peeking leaves the bytes queued.
  usize n = 0;
  while (n < 4) n = s.peek(Slice<u8>(buf, 8)).unwrap();
  EXPECT_EQ(s.read(Slice<u8>(buf, 8)).unwrap(), 4u);

  // A clone is its own descriptor for the same connection.
  TcpStream c2 = c.try_clone().unwrap();
  EXPECT_NE(c2.as_inner().socket().raw(), c.as_inner().socket().raw());
  c2.write_all(bytes("z")).unwrap();
  EXPECT_EQ(s.read(Slice<u8>(buf, 8)).unwrap(), 1u);
  EXPECT_EQ(buf[0], 'z');

  // Non-blocking: nothing queued is WouldBlock.
  s.set_nonblocking(true).unwrap();
  EXPECT_EQ(s.read(Slice<u8>(buf, 8)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
  s.set_nonblocking(false).unwrap();

  // Shutting down the write half gives the peer end of stream.
  c.shutdown(Shutdown::Write).unwrap();
  EXPECT_EQ(s.read(Slice<u8>(buf, 8)).unwrap(), 0u);
  alloc::vec::Vec<u8> rest;
  EXPECT_EQ(s.read_to_end(rest).unwrap(), 0u);
  EXPECT_EQ(debug(Shutdown::Both), "Both");
  EXPECT_EQ(debug(Shutdown::Read), "Read");
}

TEST(Tcp, OptionsRoundTrip) {
  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect(addr_of(l)).unwrap();
  EXPECT_FALSE(c.nodelay().unwrap());
  c.set_nodelay(true).unwrap();
  EXPECT_TRUE(c.nodelay().unwrap());
  c.set_ttl(17).unwrap();
  EXPECT_EQ(c.ttl().unwrap(), 17u);
  l.set_ttl(33).unwrap();
  EXPECT_EQ(l.ttl().unwrap(), 33u);
  EXPECT_TRUE(c.take_error().unwrap().is_none());
  EXPECT_TRUE(l.take_error().unwrap().is_none());
  // SO_REUSEADDR is set on listeners.
  int v = 0;
  socklen_t len = sizeof v;
  ::getsockopt(l.as_inner().socket().raw(), SOL_SOCKET, SO_REUSEADDR, &v, &len);
  EXPECT_EQ(v, 1);
  // An IPv4 socket has no IPv6 option.
  EXPECT_TRUE(l.only_v6().is_err());
}

TEST(Tcp, Ipv6LoopbackAndOnlyV6) {
  if (!have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  TcpListener l = TcpListener::bind("[::1]:0").unwrap();
  SocketAddr a = addr_of(l);
  EXPECT_TRUE(a.is_ipv6());
  TcpStream c = TcpStream::connect(a).unwrap();
  EXPECT_EQ(c.peer_addr().unwrap(), a);
  int raw = -1;
  socklen_t len = sizeof raw;
  ::getsockopt(l.as_inner().socket().raw(), IPPROTO_IPV6, IPV6_V6ONLY, &raw, &len);
  EXPECT_EQ(l.only_v6().unwrap(), raw != 0);
  // The option is fixed once bound.
  EXPECT_EQ(l.set_only_v6(raw == 0).unwrap_err().kind(), io::ErrorKind::InvalidInput);
}

TEST(Tcp, IncomingYieldsEachConnection) {
  TcpListener l = listen_local();
  SocketAddr a = addr_of(l);
  ::std::thread t([a] {
    for (int i = 0; i < 3; ++i) {
      TcpStream c = TcpStream::connect(a).unwrap();
      u8 b = static_cast<u8>('0' + i);
      c.write_all(Slice<const u8>(&b, 1)).unwrap();
    }
  });
  int seen = 0;
  Incoming inc = l.incoming();
  EXPECT_TRUE(inc.size_hint().upper.is_none());
  for (auto&& r : inc) {
    TcpStream s = ::std::move(r).unwrap();
    u8 b;
    s.read_exact(Slice<u8>(&b, 1)).unwrap();
    EXPECT_EQ(b, '0' + seen);
    if (++seen == 3) break;
  }
  t.join();
}

TEST(Tcp, EveryDescriptorIsCloseOnExec) {
  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect(addr_of(l)).unwrap();
  TcpStream s = l.accept().unwrap().first;
  TcpStream clone = c.try_clone().unwrap();
  TcpListener lclone = l.try_clone().unwrap();
  TcpStream timed = TcpStream::connect_timeout(addr_of(l), Duration::from_secs(5)).unwrap();
  UdpSocket u = UdpSocket::bind("127.0.0.1:0").unwrap();
  UdpSocket uclone = u.try_clone().unwrap();
  ::std::vector<int> fds = {l.as_inner().socket().raw(),     c.as_inner().socket().raw(),
                            s.as_inner().socket().raw(),     clone.as_inner().socket().raw(),
                            lclone.as_inner().socket().raw(), timed.as_inner().socket().raw(),
                            u.as_inner().socket().raw(),     uclone.as_inner().socket().raw()};
  // The check itself sees a descriptor that is inherited.
  int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  ::std::vector<int> with_plain = fds;
  with_plain.push_back(plain);
  EXPECT_EQ(inherited_by_child(with_plain), ::std::vector<int>{plain});
  ::close(plain);
  EXPECT_TRUE(inherited_by_child(fds).empty());
}

TEST(Tcp, GetsockoptChecksTheReturnedLength) {
  TcpListener l = listen_local();
  auto caught = kelm::test::catch_panic([&] {
    // SO_ERROR is a 4-byte option: an 8-byte slot comes back short.
    (void)kelm::std::sys_common::net::getsockopt<u64>(l.as_inner().socket(), SOL_SOCKET, SO_ERROR);
  });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "assertion failed: `(left == right)`\n  left: `4`,\n right: `8`");
  EXPECT_EQ(caught->file, "library/std/src/sys_common/net.hpp");
  EXPECT_EQ(caught->line, 80u);
}

}  // namespace
