// UDP sockets on the loopback: datagrams both ways, connected peers,
// options and multicast membership, timeouts, Debug form.
#include "std/src/net/mod.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "alloc/src/fmt.hpp"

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
// Views the text's bytes without copying them and without the terminating NUL, so "one" is a
// datagram of 3 bytes. The text must outlive the slice, which string literals do.
Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), ::strlen(s)); }
// Port 0 lets the system pick a free port, so tests can run side by side. The port actually chosen
// has to be read back with local_addr.
UdpSocket bind_local() { return UdpSocket::bind("127.0.0.1:0").unwrap(); }

TEST(Udp, SendToRecvFromAndPeek) {
  UdpSocket a = bind_local(), b = bind_local();
  SocketAddr aa = a.local_addr().unwrap(), ba = b.local_addr().unwrap();
  EXPECT_EQ(a.send_to(bytes("one"), ba).unwrap(), 3u);
  EXPECT_EQ(a.send_to(bytes("two!"), Str::from_c_str(show(ba).c_str())).unwrap(), 4u);  // text form, resolved first

  u8 buf[16];
  // Peeking leaves the datagram in the queue, so the recv_from after it must give the same 3 bytes
  // from the same sender.
  auto [pn, pfrom] = b.peek_from(Slice<u8>(buf, sizeof buf)).unwrap();
  EXPECT_EQ(pn, 3u);
  EXPECT_EQ(pfrom, aa);
  auto [n1, from1] = b.recv_from(Slice<u8>(buf, sizeof buf)).unwrap();
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), n1), "one");
  EXPECT_EQ(from1, aa);
  // A datagram longer than the buffer is cut.
  auto [n2, from2] = b.recv_from(Slice<u8>(buf, 2)).unwrap();
  // "two!" has 4 bytes and the buffer takes 2. The rest of that datagram is dropped, so the next
  // receive starts with a new datagram and not with "o!".
  EXPECT_EQ(n2, 2u);
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), 2), "tw");
  (void)from2;

  // An empty address list is a success for the conversion, so send_to itself has to report that
  // there is nowhere to send.
  auto e = a.send_to(bytes("x"), Slice<const SocketAddr>()).unwrap_err();
  EXPECT_EQ(e.kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(show(e), "no addresses to send data to");
  // Only the first address is used.
  SocketAddr two[2] = {ba, aa};
  // The list names b first and a second. The 5 bytes arriving at b below show that the first entry
  // was taken.
  a.send_to(bytes("first"), Slice<const SocketAddr>(two, 2)).unwrap();
  EXPECT_EQ(b.recv_from(Slice<u8>(buf, sizeof buf)).unwrap().first, 5u);
}

TEST(Udp, ConnectedPeer) {
  UdpSocket a = bind_local(), b = bind_local();
  // A bound socket has no peer until connect is called.
  EXPECT_EQ(a.peer_addr().unwrap_err().kind(), io::ErrorKind::NotConnected);
  // For UDP, connect only records the peer: send then needs no address, and the socket receives
  // from that peer alone. Both sockets are bound first, so that each has an address the other can
  // name.
  a.connect(b.local_addr().unwrap()).unwrap();
  b.connect(a.local_addr().unwrap()).unwrap();
  EXPECT_EQ(a.peer_addr().unwrap(), b.local_addr().unwrap());
  EXPECT_EQ(a.send(bytes("ping")).unwrap(), 4u);
  u8 buf[8];
  EXPECT_EQ(b.peek(Slice<u8>(buf, 8)).unwrap(), 4u);
  EXPECT_EQ(b.recv(Slice<u8>(buf, 8)).unwrap(), 4u);
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), 4), "ping");
  // connect takes any address input and fails over the list like TCP.
  EXPECT_EQ(show(a.connect(Slice<const SocketAddr>()).unwrap_err()), "could not resolve to any addresses");

  UdpSocket c = a.try_clone().unwrap();
  // The clone reports the peer set through a, which also shows that the failed connect with an
  // empty list left the earlier peer in place.
  EXPECT_EQ(c.peer_addr().unwrap(), b.local_addr().unwrap());
}

TEST(Udp, TimeoutsAndNonblocking) {
  UdpSocket a = bind_local();
  EXPECT_EQ(a.read_timeout().unwrap(), None);
  // A zero duration is refused because the socket option takes zero to mean "wait without limit",
  // the opposite of what a caller would expect.
  EXPECT_EQ(show(a.set_read_timeout(Some(Duration::ZERO)).unwrap_err()), "cannot set a 0 duration timeout");
  a.set_read_timeout(Some(Duration::from_millis(100))).unwrap();
  auto start = ::std::chrono::steady_clock::now();
  u8 buf[4];
  auto e = a.recv_from(Slice<u8>(buf, 4)).unwrap_err();
  // Only a lower bound is checked, since a busy machine may wake the thread late. The 5 ms below
  // the requested 100 leave room for timer rounding.
  EXPECT_GE(::std::chrono::steady_clock::now() - start, ::std::chrono::milliseconds(95));
  // Platforms differ in the error they give for an expired socket timeout, so both kinds are
  // accepted.
  EXPECT_TRUE(e.kind() == io::ErrorKind::WouldBlock || e.kind() == io::ErrorKind::TimedOut);
  a.set_write_timeout(Some(Duration::from_secs(2))).unwrap();
  EXPECT_EQ(a.write_timeout().unwrap(), Some(Duration::from_secs(2)));

  // The timeout is cleared first. Otherwise an expired wait could give the same WouldBlock kind,
  // and the check below would not prove that non-blocking mode is on.
  a.set_read_timeout(None).unwrap();
  a.set_nonblocking(true).unwrap();
  EXPECT_EQ(a.recv_from(Slice<u8>(buf, 4)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
}

TEST(Udp, OptionsRoundTrip) {
  UdpSocket a = bind_local();
  EXPECT_FALSE(a.broadcast().unwrap());
  a.set_broadcast(true).unwrap();
  EXPECT_TRUE(a.broadcast().unwrap());
  a.set_multicast_ttl_v4(7).unwrap();
  EXPECT_EQ(a.multicast_ttl_v4().unwrap(), 7u);
  // Loopback of multicast is on by default, so switching it off first proves that the setter has
  // an effect; switching it on alone would prove nothing.
  a.set_multicast_loop_v4(false).unwrap();
  EXPECT_FALSE(a.multicast_loop_v4().unwrap());
  a.set_multicast_loop_v4(true).unwrap();
  EXPECT_TRUE(a.multicast_loop_v4().unwrap());
  a.set_ttl(9).unwrap();
  EXPECT_EQ(a.ttl().unwrap(), 9u);
  EXPECT_TRUE(a.take_error().unwrap().is_none());
  // IPv6 options on an IPv4 socket are the platform's error.
  EXPECT_TRUE(a.multicast_loop_v6().is_err());
  EXPECT_TRUE(a.only_v6().is_err());
}

TEST(Udp, MulticastMembershipOnTheLoopback) {
  UdpSocket a = UdpSocket::bind("0.0.0.0:0").unwrap();
  Ipv4Addr group(239, 255, 42, 99);
  // The second argument selects the interface by its address, which keeps the membership on the
  // loopback and off the real network.
  auto joined = a.join_multicast_v4(group, Ipv4Addr::LOCALHOST);
  // These two codes say that the interface cannot take the membership, which depends on the
  // machine, so the test is skipped. Another error still fails at the assertion below.
  if (joined.is_err() && (joined.error().raw_os_error() == Some(ENODEV) ||
                          joined.error().raw_os_error() == Some(EADDRNOTAVAIL)))
    GTEST_SKIP() << "the loopback takes no multicast membership here: " << show(joined.error());
  ASSERT_TRUE(joined.is_ok()) << show(joined.error());
  // Joining twice is the platform's error; leaving twice too.
  EXPECT_EQ(a.join_multicast_v4(group, Ipv4Addr::LOCALHOST).unwrap_err().raw_os_error(), Some(EADDRINUSE));
  a.leave_multicast_v4(group, Ipv4Addr::LOCALHOST).unwrap();
  // The refused second join added no membership of its own, so the single leave above has already
  // used up the only one.
  EXPECT_TRUE(a.leave_multicast_v4(group, Ipv4Addr::LOCALHOST).is_err());
  // A non-multicast group is refused.
  EXPECT_EQ(a.join_multicast_v4(Ipv4Addr(10, 0, 0, 1), Ipv4Addr::LOCALHOST).unwrap_err().kind(),
            io::ErrorKind::InvalidInput);
}

TEST(Udp, Ipv6OptionsAndMembership) {
  auto bound = UdpSocket::bind("[::1]:0");
  if (bound.is_err()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  // unwrap takes the socket out of the result, so the result is moved from and must not be used
  // afterwards.
  UdpSocket a = ::std::move(bound).unwrap();
  a.set_multicast_loop_v6(false).unwrap();
  EXPECT_FALSE(a.multicast_loop_v6().unwrap());
  a.set_multicast_loop_v6(true).unwrap();
  EXPECT_TRUE(a.multicast_loop_v6().unwrap());
  // A group on the loopback interface (index of "lo").
  Ipv6Addr group(0xff02, 0, 0, 0, 0, 0, 0, 0x4242);
  // The join may fail where the loopback has no multicast support, and that is tolerated. Once it
  // has succeeded, though, leaving the group must succeed too.
  auto joined = a.join_multicast_v6(group, 1);
  if (joined.is_ok()) {
    a.leave_multicast_v6(group, 1).unwrap();
  }
  // Not a multicast address: refused either way.
  EXPECT_TRUE(a.join_multicast_v6(Ipv6Addr::LOCALHOST, 1).is_err());
}

TEST(Udp, DebugForm) {
  UdpSocket a = bind_local();
  // The port and the descriptor are known only at run time, so the expected text is built from the
  // socket's own values.
  EXPECT_EQ(str(KELM_FORMAT("{:?}", a)), "UdpSocket { addr: " + show(a.local_addr().unwrap()) +
                                             ", fd: " + ::std::to_string(a.as_inner().socket().raw()) + " }");
}

}  // namespace
