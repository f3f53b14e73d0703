// TCP and UDP while a signal (no SA_RESTART) keeps interrupting the calling
// thread: accept and connect come back only with their real outcome, the
// read and write loops move every byte in order exactly once against a
// peer that takes or gives one byte at a time, and single reads pass the
// interruption on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "std/src/net/tcp.hpp"
#include "std/src/net/udp.hpp"
#include "support/interrupt.hpp"

using kelm::Slice;
using kelm::u8;
using kelm::usize;
namespace io = kelm::std::io;
namespace net = kelm::std::net;
namespace ti = kelm::test::interrupt;
using namespace std::chrono_literals;

namespace {

net::TcpListener listen_local() { return net::TcpListener::bind(kelm::Str("127.0.0.1:0")).unwrap(); }
kelm::u16 port_of(const net::TcpListener& l) { return l.local_addr().unwrap().port(); }

// A plain client socket connected to the listener's port (or -1).
int raw_connect(kelm::u16 port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;  // the system rounds up to its minimum
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
  while (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

Slice<const u8> bytes(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }

}  // namespace

TEST(InterruptedNet, AcceptAndConnectFinish) {
  net::TcpListener l = listen_local();
  const kelm::u16 port = port_of(l);
  int client = -1;
  std::thread connector([&] {
    std::this_thread::sleep_for(50ms);  // accept blocks first
    client = raw_connect(port);
  });
  {
    ti::SignalStorm storm(300us);
    auto r = l.accept();
    ASSERT_TRUE(r.is_ok());
    EXPECT_GT(storm.delivered(), 0);  // some arrived: the retry road ran
  }
  connector.join();
  ASSERT_GE(client, 0);
  ::close(client);

  ti::SignalStorm storm(50us);
  for (int i = 0; i < 20; ++i) {
    auto c = net::TcpStream::connect_timeout(l.local_addr().unwrap(), kelm::core::time::Duration::from_secs(5));
    ASSERT_TRUE(c.is_ok());
    ASSERT_TRUE(l.accept().is_ok());
  }
}

TEST(InterruptedNet, StreamLoopsMoveEveryByteOnce) {
  const std::string data = ti::pattern(30000, 9);
  net::TcpListener l = listen_local();
  {
    // Reading from a peer that writes one byte at a time.
    ti::Feeder feed(raw_connect(port_of(l)), data, 1);
    auto [s, peer] = l.accept().unwrap();
    (void)peer;
    std::string got(data.size(), '\0');
    ti::SignalStorm storm(100us);
    ASSERT_TRUE(s.read_exact(Slice<u8>(reinterpret_cast<u8*>(got.data()), got.size())).is_ok());
    EXPECT_TRUE(got == data) << "bytes lost, repeated or out of order";
    EXPECT_GT(storm.delivered(), 0);
    kelm::Vec<u8> rest;
    ASSERT_TRUE(s.read_to_end(rest).is_ok());
    EXPECT_EQ(rest.len(), 0u);
  }
  {
    // Writing to a peer that reads one byte at a time.
    ti::Drain drain(raw_connect(port_of(l)), 1);
    {
      auto [s, peer] = l.accept().unwrap();
      (void)peer;
      // The smallest send buffer, so that the writes block on the peer.
      int one = 1;
      ::setsockopt(s.as_inner().socket().raw(), SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
      ti::SignalStorm storm(100us);
      ASSERT_TRUE(s.write_all(bytes(data)).is_ok());
      EXPECT_GT(storm.delivered(), 0);
    }  // closing the stream ends the drain
    std::string got = drain.finish();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes lost, repeated or out of order";
  }
}

TEST(InterruptedNet, SingleReadsPassTheInterruptionOn) {
  net::TcpListener l = listen_local();
  int client = raw_connect(port_of(l));
  ASSERT_GE(client, 0);
  auto [s, peer] = l.accept().unwrap();
  (void)peer;
  u8 buf[8];
  {
    ti::SignalStorm storm(2000us);
    auto r = s.read(Slice<u8>(buf, sizeof buf));  // the peer sends nothing
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind(), io::ErrorKind::Interrupted);
  }
  ::close(client);

  net::UdpSocket u = net::UdpSocket::bind(kelm::Str("127.0.0.1:0")).unwrap();
  ti::SignalStorm storm(2000us);
  auto r = u.recv_from(Slice<u8>(buf, sizeof buf));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), io::ErrorKind::Interrupted);
}
