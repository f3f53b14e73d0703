// Reads and writes while a signal (no SA_RESTART) keeps interrupting the
// calling thread, over pipes and sockets whose far end moves a byte at a
// time: the loops that retry finish with every byte in order, exactly once;
// single calls report `Interrupted` or a partial count; `cvt_r` retries
// the calls it wraps.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "std/src/io/buffered/mod.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/io/util.hpp"
#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "support/interrupt.hpp"

using kelm::Slice;
using kelm::u8;
using kelm::usize;
namespace io = kelm::std::io;
namespace ti = kelm::test::interrupt;
using kelm::std::sys::unix::fd::FileDesc;
using kelm::std::sys::unix::fd::FileDescReader;
using namespace std::chrono_literals;

namespace {

// Writes through one `write` of the descriptor per call.
class FdWriter final : public io::Write {
 public:
  explicit FdWriter(const FileDesc& fd) : fd_(&fd) {}
  io::Result<usize> write(Slice<const u8> buf) override { return fd_->write(buf); }
  io::Result<kelm::Unit> flush() override { return kelm::Ok(); }

 private:
  const FileDesc* fd_;
};

Slice<const u8> bytes(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
std::string str(const kelm::Vec<u8>& v) { return std::string(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }

// The two ends of a pipe or of a socket pair.
struct Ends {
  int reader;
  int writer;
};
enum class Channel { Pipe, Socket };
Ends open_channel(Channel c, ti::Pipe& p, ti::SocketPair& s) {
  if (c == Channel::Pipe) {
    p = ti::Pipe::make();
    return {p.take_read(), p.take_write()};
  }
  s = ti::SocketPair::make();
  return {s.take_a(), s.take_b()};
}
const char* name(Channel c) { return c == Channel::Pipe ? "pipe" : "socket"; }

constexpr usize SIZE = 20000;  // more than a small pipe or socket buffer holds

}  // namespace

// Reading loops: the far end writes one byte at a time with pauses, so
// almost every read blocks and many are interrupted.
TEST(Interrupted, ReadLoopsGetEveryByteInOrder) {
  const std::string data = ti::pattern(SIZE);
  // On a loaded machine one short operation may see no signal at all; the
  // run as a whole must have been interrupted.
  usize delivered = 0;
  for (Channel c : {Channel::Pipe, Channel::Socket}) {
    for (int op = 0; op < 4; ++op) {
      SCOPED_TRACE(std::string(name(c)) + " operation " + std::to_string(op));
      ti::Pipe p;
      ti::SocketPair s;
      Ends e = open_channel(c, p, s);
      std::string got;
      ti::SignalStorm storm(100us);
      {
        // The feeder outlives the read end, so a failed read cannot leave
        // it blocked.
        ti::Feeder feed(e.writer, data, op == 3 ? 7 : 1);
        FileDesc fd(e.reader);
        FileDescReader r(fd);
        if (op == 0) {
          kelm::Vec<u8> v;
          auto n = fd.read_to_end(v);
          ASSERT_TRUE(n.is_ok());
          got = str(v);
        } else if (op == 1) {
          kelm::Vec<u8> v;
          ASSERT_TRUE(static_cast<io::Read&>(r).read_to_end(v).is_ok());
          got = str(v);
        } else if (op == 2) {
          got.assign(SIZE, '\0');
          ASSERT_TRUE(r.read_exact(Slice<u8>(reinterpret_cast<u8*>(got.data()), got.size())).is_ok());
        } else {
          // A buffered reader taking the stream apart at one byte value.
          io::BufReader<FileDescReader&> br(64, r);
          for (;;) {
            kelm::Vec<u8> piece;
            auto n = br.read_until(u8(data[0]), piece);
            ASSERT_TRUE(n.is_ok());
            if (n.value() == 0) break;
            got += str(piece);
          }
        }
      }
      EXPECT_EQ(got.size(), data.size());
      EXPECT_TRUE(got == data) << "bytes lost, repeated or out of order";
      delivered += storm.delivered();
    }
  }
  EXPECT_GT(delivered, 0u);
}

// Writing loops: the far end drains one byte at a time, so writes block on
// a full buffer and come back partial or interrupted.
TEST(Interrupted, WriteLoopsSendEveryByteOnce) {
  const std::string data = ti::pattern(SIZE, 2);
  usize delivered = 0;  // over the whole run, as for the reading loops
  for (Channel c : {Channel::Pipe, Channel::Socket}) {
    for (int op = 0; op < 3; ++op) {
      SCOPED_TRACE(std::string(name(c)) + " operation " + std::to_string(op));
      ti::Pipe p;
      ti::SocketPair s;
      Ends e = open_channel(c, p, s);
      ti::Drain drain(e.reader, op == 2 ? 13 : 1);
      {
        FileDesc fd(e.writer);
        FdWriter w(fd);
        ti::SignalStorm storm(100us);
        if (op == 0) {
          ASSERT_TRUE(w.write_all(bytes(data)).is_ok());
        } else if (op == 1) {
          io::BufWriter<FdWriter&> bw(1000, w);
          for (usize at = 0; at < data.size(); at += 333) {
            usize n = data.size() - at < 333 ? data.size() - at : 333;
            ASSERT_TRUE(bw.write_all(bytes(data.substr(at, n))).is_ok());
          }
          ASSERT_TRUE(bw.flush().is_ok());
        } else {
          // A copy from a trickling source to a draining sink.
          ti::Pipe src = ti::Pipe::make();
          ti::Feeder feed(src.take_write(), data, 3);
          FileDesc in(src.take_read());
          FileDescReader r(in);
          auto n = io::copy(r, w);
          ASSERT_TRUE(n.is_ok());
          EXPECT_EQ(n.value(), data.size());
        }
        delivered += storm.delivered();
      }  // closes the write end: end of stream for the drain
      std::string got = drain.finish();
      EXPECT_EQ(got.size(), data.size());
      EXPECT_TRUE(got == data) << "bytes lost, repeated or out of order";
    }
  }
  EXPECT_GT(delivered, 0u);
}

// One call is one system call: interrupted before any byte moved it is
// `Interrupted`; interrupted after some moved it is that partial count.
TEST(Interrupted, SingleCallsPassTheInterruptionOn) {
  {
    ti::Pipe p = ti::Pipe::make();
    FileDesc fd(p.take_read());
    u8 buf[16];
    ti::SignalStorm storm(2000us);
    auto r = fd.read(Slice<u8>(buf, sizeof buf));  // nothing ever arrives
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind(), io::ErrorKind::Interrupted);
  }
  {
    // A full pipe: the write blocks before any byte moves.
    ti::Pipe p = ti::Pipe::make();
    FileDesc fd(p.take_write());
    ASSERT_TRUE(fd.set_nonblocking(true).is_ok());
    const std::string fill(65536, 'x');
    while (fd.write(bytes(fill)).is_ok()) {
    }
    ASSERT_TRUE(fd.set_nonblocking(false).is_ok());
    ti::SignalStorm storm(2000us);
    auto r = fd.write(bytes("y"));
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind(), io::ErrorKind::Interrupted);
  }
  {
    // Room for part of the write: the part goes through, the count says so,
    // and the reader sees exactly that prefix.
    ti::Pipe p = ti::Pipe::make();
    const std::string data = ti::pattern(200000, 3);
    ti::Drain drain(p.take_read(), 4096, 20000us);
    usize n;
    {
      FileDesc fd(p.take_write());
      ti::SignalStorm storm(5000us);
      auto r = fd.write(bytes(data));
      ASSERT_TRUE(r.is_ok());
      n = r.value();
    }
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
    std::string got = drain.finish();
    EXPECT_TRUE(got == data.substr(0, n));
  }
}

// The calls the library wraps in `cvt_r` come back only with their real
// outcome.
TEST(Interrupted, CvtRRetriesWaitAndAccept) {
  using kelm::std::sys::unix::cvt_r;
  {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::usleep(60000);
      ::_exit(7);
    }
    ti::SignalStorm storm(500us);
    int status = 0;
    auto r = cvt_r([&] { return ::waitpid(child, &status, 0); });
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value(), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_GT(storm.delivered(), 0);  // some arrived: the retry road ran
  }
  {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract address: nothing in the file system to clean up.
    std::string abstract = std::string(1, '\0') + "kelm-interrupted-" + std::to_string(::getpid());
    std::memcpy(addr.sun_path, abstract.data(), abstract.size());
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + abstract.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread client([&] {
      std::this_thread::sleep_for(60ms);
      int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      auto r = cvt_r([&] { return ::connect(c, reinterpret_cast<sockaddr*>(&addr), len); });
      EXPECT_TRUE(r.is_ok());
      (void)::write(c, "k", 1);
      ::close(c);
    });
    {
      ti::SignalStorm storm(500us);
      auto r = cvt_r([&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });
      ASSERT_TRUE(r.is_ok());
      FileDesc conn(r.value());
      u8 b = 0;
      auto n = kelm::std::sys::unix::cvt_r([&] { return ::read(conn.raw(), &b, 1); });
      EXPECT_TRUE(n.is_ok() && n.value() == 1 && b == 'k');
      EXPECT_GT(storm.delivered(), 0);  // some arrived: the retry road ran
    }
    client.join();
    ::close(listener);
  }
}
