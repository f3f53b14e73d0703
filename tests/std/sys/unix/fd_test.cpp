// The owned descriptor on real descriptors: pipes, socket pairs, /dev/full,
// closed descriptors, and a blocking read interrupted by a real signal.
#include "support/panic.hpp"
#include "std/src/sys/unix/fd.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "std/src/io/mod.hpp"

using kelm::Slice;
using kelm::u8;
using kelm::usize;
using kelm::Vec;
using kelm::std::sys::unix::fd::FileDesc;
namespace io = kelm::std::io;

namespace {

// Each end owns its descriptor, so a test can close one by moving it into a shorter scope.
struct Pipe {
  FileDesc read_end;
  FileDesc write_end;
};
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  return Pipe{FileDesc(fds[0]), FileDesc(fds[1])};
}
// The length comes from strlen, so the terminating NUL is not sent.
Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), strlen(s)); }
// F_GETFD changes nothing and fails with EBADF on a closed number.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(FileDesc, ReadsAndWritesThroughAPipe) {
  Pipe p = make_pipe();
  EXPECT_EQ(p.write_end.write(bytes("hello")).unwrap(), 5u);
  EXPECT_EQ(p.write_end.write(Slice<const u8>()).unwrap(), 0u);
  u8 buf[16];
  // Takes 3 of the 5 bytes, so "lo" stays in the pipe for the vectored read below.
  EXPECT_EQ(p.read_end.read(Slice<u8>(buf, 3)).unwrap(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "hel");

  const char* a = "ab";
  const char* b = "cde";
  io::IoSlice out[] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b))};
  EXPECT_EQ(p.write_end.write_vectored(Slice<const io::IoSlice>(out, 2)).unwrap(), 5u);
  u8 x[3], y[4];
  io::IoSliceMut in[] = {io::IoSliceMut(Slice<u8>(x, 3)), io::IoSliceMut(Slice<u8>(y, 4))};
  // The pipe now holds "lo" and "abcde", 7 bytes in all. They fill x with "loa" and then y with
  // "bcde".
  EXPECT_EQ(p.read_end.read_vectored(Slice<io::IoSliceMut>(in, 2)).unwrap(), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(x), 3) + std::string(reinterpret_cast<char*>(y), 4), "loabcde");

  {
    FileDesc w = std::move(p.write_end);
    (void)w.write(bytes("rest"));
  }  // closes the write end: the reader sees the end of the stream
  Vec<u8> all;
  // Reading to the end returns because no write end is left open. With one still open it would
  // block after "rest".
  EXPECT_EQ(p.read_end.read_to_end(all).unwrap(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.as_ptr()), all.len()), "rest");
}

TEST(FileDesc, PositionedReadsAndWrites) {
  char path[] = "/tmp/kelm_fd_XXXXXX";
  int raw = mkstemp(path);
  ASSERT_GE(raw, 0);
  // The name goes at once, while the file lives on until its descriptor is closed, so nothing is
  // left behind even if a check fails.
  unlink(path);
  FileDesc f(raw);
  EXPECT_EQ(f.write_at(bytes("0123456789"), 0).unwrap(), 10u);
  // Overwrites "45", which makes the file "0123XY6789". Four bytes from offset 3 are then "3XY6".
  EXPECT_EQ(f.write_at(bytes("XY"), 4).unwrap(), 2u);
  u8 buf[4];
  EXPECT_EQ(f.read_at(Slice<u8>(buf, 4), 3).unwrap(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "3XY6");
  // Offset 100 is past the end, which is a read of 0 bytes and not an error.
  EXPECT_EQ(f.read_at(Slice<u8>(buf, 4), 100).unwrap(), 0u);
}

TEST(FileDesc, ErrorsAreTheErrnoOfTheCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Opening and then closing gives a number that is in range but no longer open. It is handed back
  // with into_raw after the check, so it is not closed again.
  close(fds[0]);
  close(fds[1]);
  FileDesc closed(fds[0]);
  u8 buf[1];
  auto e = closed.read(Slice<u8>(buf, 1));
  EXPECT_EQ(e.unwrap_err().raw_os_error(), kelm::Some(EBADF));
  (void)std::move(closed).into_raw();

  // Every write to /dev/full fails with ENOSPC, which gives a real write error without filling a
  // disk.
  FileDesc full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  auto nospace = full.write(bytes("x"));
  EXPECT_EQ(nospace.unwrap_err().raw_os_error(), kelm::Some(ENOSPC));
  auto text = KELM_FORMAT("{}", nospace.unwrap_err());
  EXPECT_EQ(std::string(text.data(), text.len()), std::string(strerror(ENOSPC)) + " (os error " +
                                                       std::to_string(ENOSPC) + ")");
}

TEST(FileDesc, ClosesExactlyOnceAndIntoRawKeepsItOpen) {
  Pipe p = make_pipe();
  // The number is noted before the move, so it can be checked after its owner is gone.
  int r = p.read_end.raw();
  int kept = std::move(p.write_end).into_raw();
  { FileDesc gone = std::move(p.read_end); }
  // This holds as long as nothing opens a descriptor after the close, since the number could be
  // given out again.
  EXPECT_FALSE(is_open(r));
  EXPECT_TRUE(is_open(kept));
  close(kept);
  auto dbg = KELM_FORMAT("{:?}", FileDesc(-1));
  EXPECT_EQ(std::string(dbg.data(), dbg.len()), "FileDesc { fd: -1 }");
}

TEST(FileDesc, DuplicateIsTheLowestFreeDescriptorAndCloseOnExec) {
  Pipe p = make_pipe();
  // Free a known low number, then duplicate: the copy takes it.
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  // dup gave the lowest free number, and closing it makes that number the lowest free one again.
  // Opening anything before the duplicate would upset the comparison.
  close(probe);
  FileDesc copy = p.write_end.duplicate().unwrap();
  EXPECT_EQ(copy.raw(), probe);
  // Close-on-exec belongs to the single descriptor and is not inherited by a plain dup, so the
  // copy needs it set for itself.
  EXPECT_TRUE(fcntl(copy.raw(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(copy.write(bytes("z")).unwrap(), 1u);
  u8 c;
  EXPECT_EQ(p.read_end.read(Slice<u8>(&c, 1)).unwrap(), 1u);
  EXPECT_EQ(c, 'z');
}

TEST(FileDesc, CloexecAndNonblockingFlags) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // plain pipe: inheritable, blocking
  FileDesc r(fds[0]), w(fds[1]);
  EXPECT_FALSE(fcntl(r.raw(), F_GETFD) & FD_CLOEXEC);
  r.set_cloexec().unwrap();
  EXPECT_TRUE(fcntl(r.raw(), F_GETFD) & FD_CLOEXEC);

  r.set_nonblocking(true).unwrap();
  EXPECT_TRUE(fcntl(r.raw(), F_GETFL) & O_NONBLOCK);
  u8 buf[1];
  // The write end w is still open, so an empty pipe means WouldBlock. With w closed the read would
  // return 0.
  EXPECT_EQ(r.read(Slice<u8>(buf, 1)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
  r.set_nonblocking(false).unwrap();
  EXPECT_FALSE(fcntl(r.raw(), F_GETFL) & O_NONBLOCK);
}

// The handler does nothing, but it has to be installed: the default action of SIGUSR1 ends the
// process, and an ignored signal does not interrupt a read.
void on_alarm(int) {}

// A blocking read interrupted by a signal with SA_RESTART off: the single
// read reports Interrupted, while read_exact retries and loses nothing.
TEST(FileDesc, InterruptedReadsSurfaceOnceAndLoopsRetry) {
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  Pipe p = make_pipe();
  // pthread_kill needs the thread that does the reading, so the signal does not land on some other
  // one.
  pthread_t reader = pthread_self();
  std::atomic<bool> stop{false};
  // Keeps signalling the reader until it is done, then writes the data in
  // two pieces with signals in between.
  std::thread poker([&] {
    // Signals repeat because an early one may arrive before the read has blocked. The stop flag
    // ends the loop once the read has returned.
    for (int i = 0; i < 20 && !stop; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(reader, SIGUSR1);
    }
  });
  u8 buf[4];
  // Nothing has been written and the write end is open, so only a signal can end this read.
  auto first = p.read_end.read(Slice<u8>(buf, 4));
  ASSERT_TRUE(first.is_err());
  EXPECT_EQ(first.unwrap_err().kind(), io::ErrorKind::Interrupted);
  stop = true;
  poker.join();

  std::atomic<bool> done{false};
  std::thread feeder([&] {
    // These signals hit the read while it has no bytes at all.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(reader, SIGUSR1);
    }
    (void)p.write_end.write(bytes("ab"));
    // These arrive when "ab" may already have been taken, so a retry must go on at the third byte
    // and not start over.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(reader, SIGUSR1);
    }
    (void)p.write_end.write(bytes("cd"));
    done = true;
  });
  // The adapter offers the io::Read loops, such as read_exact, over the descriptor.
  kelm::std::sys::unix::fd::FileDescReader reading(p.read_end);
  reading.read_exact(Slice<u8>(buf, 4)).unwrap();
  feeder.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  u8 extra;
  p.write_end.set_nonblocking(true).unwrap();
  // Without this the check below would hang on an empty pipe. WouldBlock shows that no extra byte
  // was left over.
  p.read_end.set_nonblocking(true).unwrap();
  EXPECT_EQ(p.read_end.read(Slice<u8>(&extra, 1)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(FileDesc, SocketPairsWorkLikePipes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  FileDesc a(sv[0]), b(sv[1]);
  // One buffer of length zero: the call succeeds and reports 0 bytes.
  io::IoSlice none[] = {io::IoSlice()};
  EXPECT_EQ(a.write_vectored(Slice<const io::IoSlice>(none, 1)).unwrap(), 0u);
  EXPECT_EQ(a.write(bytes("ping")).unwrap(), 4u);
  u8 buf[8];
  EXPECT_EQ(b.read(Slice<u8>(buf, 8)).unwrap(), 4u);
}

}  // namespace

namespace {

// A writer over a descriptor, as files and sockets will be.
struct FdWriter final : io::Write {
  // Borrowed, not owned: it must be set before the first write, and the descriptor must outlive
  // the writer.
  const FileDesc* fd;
  io::Result<usize> write(Slice<const u8> buf) override { return fd->write(buf); }
  io::Result<kelm::Unit> flush() override { return kelm::Ok(); }
};

// write_all of 4 MiB through a pipe drained slowly by another thread while
// signals keep interrupting the blocked writer: every byte arrives once, in
// order.
TEST(FileDesc, WriteAllUnderSignalsLosesAndRepeatsNothing) {
  // The empty initialiser leaves sa_flags at 0, so SA_RESTART is off and a blocked write really
  // returns to the caller.
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  Pipe p = make_pipe();
  // 4194304 bytes, far more than a pipe holds by default, so the writer has to block many times.
  std::vector<u8> data(4 << 20);
  // Takes bits 13 to 20 of the product: index 0 gives 0 and index 1 gives 187. Neighbouring bytes
  // differ, so a lost or repeated piece shows up in the comparison.
  for (usize i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 2654435761u >> 13);
  pthread_t writer = pthread_self();
  std::atomic<bool> done{false};
  std::vector<u8> got;
  std::thread reader([&] {
    u8 buf[4096];
    int n_reads = 0;
    for (;;) {
      auto n = p.read_end.read(Slice<u8>(buf, sizeof buf));
      if (n.is_err()) continue;
      // Zero means end of stream, which comes once the write end is closed below and the pipe is
      // empty.
      if (n.unwrap() == 0) break;
      got.insert(got.end(), buf, buf + n.unwrap());
      // Every 64th read sends a signal, which spreads the interruptions over the transfer. They
      // stop once write_all has returned.
      if (++n_reads % 64 == 0 && !done) pthread_kill(writer, SIGUSR1);
    }
  });
  FdWriter w;
  w.fd = &p.write_end;
  w.write_all(Slice<const u8>(data.data(), data.size())).unwrap();
  done = true;
  { FileDesc closing = std::move(p.write_end); }
  // The join comes after the close, or the reader would wait forever, and before got is looked at,
  // since the reader fills it without a lock.
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

}  // namespace
