// The length and buffer-count caps of the descriptor calls, observed at the
// system-call boundary: this executable defines read, write, readv, writev,
// pread, pwrite and fcntl itself, so the library's calls land here.  Calls
// on the recorded descriptor are recorded and answered without touching
// memory; every other call goes on to the kernel.
#include "std/src/sys/unix/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

using kelm::Slice;
using kelm::u8;
using kelm::usize;
using kelm::std::sys::unix::fd::FileDesc;
namespace io = kelm::std::io;

namespace {
// A number to be matched, not an open descriptor. close is not replaced here, so each test ends by
// giving the number up with into_raw instead of letting FileDesc close it.
constexpr int RECORDED = 900;
struct Call {
  const char* name;
  // Bytes for the plain and positioned calls, buffers for the vectored ones, and 0 for fcntl.
  usize count;
};
// The list is built at its first use, so it does not depend on the order in which statics are
// initialised.
std::vector<Call>* calls() {
  static std::vector<Call> v;
  return &v;
}
// The status flags the recorded descriptor pretends to have: F_GETFL returns them and F_SETFL
// replaces them whole.
int flags_of_recorded = 0;
}  // namespace

// Reporting the full length as done lets a test see the cap in the return value as well as in the
// record.
extern "C" ssize_t read(int fd, void* buf, size_t n) {
  if (fd == RECORDED) {
    calls()->push_back({"read", n});
    return static_cast<ssize_t>(n);
  }
  // syscall returns -1 and sets errno on failure, just as the C library's function does, so other
  // callers notice no difference.
  return syscall(SYS_read, fd, buf, n);
}
extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  if (fd == RECORDED) {
    calls()->push_back({"write", n});
    return static_cast<ssize_t>(n);
  }
  return syscall(SYS_write, fd, buf, n);
}
extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  if (fd == RECORDED) {
    calls()->push_back({"pread", n});
    return static_cast<ssize_t>(n);
  }
  // The kernel's name for this call carries the 64 suffix.
  return syscall(SYS_pread64, fd, buf, n, off);
}
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (fd == RECORDED) {
    calls()->push_back({"pwrite", n});
    return static_cast<ssize_t>(n);
  }
  return syscall(SYS_pwrite64, fd, buf, n, off);
}
extern "C" ssize_t readv(int fd, const struct iovec* iov, int n) {
  if (fd == RECORDED) {
    // Here n counts buffers, not bytes. The 0 returned claims that nothing was transferred.
    calls()->push_back({"readv", static_cast<usize>(n)});
    return 0;
  }
  return syscall(SYS_readv, fd, iov, n);
}
extern "C" ssize_t writev(int fd, const struct iovec* iov, int n) {
  if (fd == RECORDED) {
    calls()->push_back({"writev", static_cast<usize>(n)});
    return 0;
  }
  return syscall(SYS_writev, fd, iov, n);
}
extern "C" int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  long arg = va_arg(ap, long);
  va_end(ap);
  if (fd == RECORDED) {
    calls()->push_back({cmd == F_GETFL ? "getfl" : cmd == F_SETFL ? "setfl" : "fcntl", 0});
    if (cmd == F_GETFL) return flags_of_recorded;
    // Stored so that a later F_GETFL sees the change.
    if (cmd == F_SETFL) flags_of_recorded = static_cast<int>(arg);
    return 0;
  }
  return static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
}

namespace {

TEST(DescriptorCaps, HugeRequestsPassTheReadLimit) {
  calls()->clear();
  FileDesc fd(RECORDED);
  // Never dereferenced: the recorded calls only look at the length.
  static u8 anchor;
  // 3221225472 bytes, above the cap of 2147483646, which is 2 to the power 31 minus 2. The shift
  // is done in usize because the result does not fit an int.
  usize three_gib = usize{3} << 30;
  EXPECT_EQ(fd.read(Slice<u8>(&anchor, three_gib)).unwrap(), 2147483646u);
  EXPECT_EQ(fd.write(Slice<const u8>(&anchor, three_gib)).unwrap(), 2147483646u);
  EXPECT_EQ(fd.read_at(Slice<u8>(&anchor, three_gib), 0).unwrap(), 2147483646u);
  EXPECT_EQ(fd.write_at(Slice<const u8>(&anchor, three_gib), 0).unwrap(), 2147483646u);
  // A length below the cap must pass unchanged. It is the fifth record, so the loop below stops
  // after four.
  EXPECT_EQ(fd.write(Slice<const u8>(&anchor, 10)).unwrap(), 10u);
  ASSERT_EQ(calls()->size(), 5u);
  for (usize i = 0; i < 4; ++i) EXPECT_EQ((*calls())[i].count, 2147483646u) << (*calls())[i].name;
  (void)std::move(fd).into_raw();
}

TEST(DescriptorCaps, VectoredCallsPassAtMost1024Buffers) {
  calls()->clear();
  FileDesc fd(RECORDED);
  // 2000 is above the cap of 1024 and 1000 is below it, so one count must be cut and the other
  // kept.
  std::vector<io::IoSliceMut> in(2000);
  std::vector<io::IoSlice> out(1000);
  (void)fd.read_vectored(Slice<io::IoSliceMut>(in.data(), in.size()));
  (void)fd.write_vectored(Slice<const io::IoSlice>(out.data(), out.size()));
  ASSERT_EQ(calls()->size(), 2u);
  EXPECT_EQ((*calls())[0].count, 1024u);
  EXPECT_EQ((*calls())[1].count, 1000u);
  (void)std::move(fd).into_raw();
}

TEST(DescriptorCaps, NonblockingAlreadySetMakesOneCall) {
  FileDesc fd(RECORDED);
  // Set directly, so that the library's first look already finds the flag on.
  flags_of_recorded = O_NONBLOCK;
  calls()->clear();
  // The flags are read and already match, so no F_SETFL follows.
  fd.set_nonblocking(true).unwrap();
  ASSERT_EQ(calls()->size(), 1u);
  EXPECT_STREQ((*calls())[0].name, "getfl");
  calls()->clear();
  // This time the flag has to change: one call reads the flags and a second writes them back
  // without O_NONBLOCK.
  fd.set_nonblocking(false).unwrap();
  ASSERT_EQ(calls()->size(), 2u);
  EXPECT_STREQ((*calls())[1].name, "setfl");
  EXPECT_EQ(flags_of_recorded, 0);
  (void)std::move(fd).into_raw();
}

}  // namespace
