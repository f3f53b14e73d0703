// The raw standard-stream writer: whole writes through short ones, a
// closed descriptor swallowing the text, and real errors passed on.
#include "std/src/sys/unix/stdio.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using kelm::Slice;
using kelm::u8;
namespace stdio = kelm::std::sys::unix::stdio;

namespace {

// Borrows the string's bytes; a temporary argument lives until the end of the full expression,
// long enough for the calls below.
Slice<const u8> bytes(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }

TEST(RawStdio, WritesEverythingThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // 1000 bytes fit in an empty pipe, so the write finishes before anyone reads and one read
  // returns it all.
  std::string text(1000, 'k');
  stdio::write_all_raw(fds[1], bytes(text)).unwrap();
  std::string got(1000, '\0');
  ASSERT_EQ(read(fds[0], got.data(), got.size()), 1000);
  EXPECT_EQ(got, text);
  close(fds[0]);
  close(fds[1]);
}

TEST(RawStdio, ClosedDescriptorCountsAsWrittenOtherErrorsDoNot) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(stdio::write_all_raw(fds[1], bytes("gone")).is_ok());
  // The single write reports EBADF; only the whole-write function turns it into success.
  EXPECT_EQ(stdio::write_raw(fds[1], bytes("gone")).unwrap_err().raw_os_error(), kelm::Some(EBADF));

  // Opening `/dev/full` succeeds, but each write to it fails with ENOSPC.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  auto e = stdio::write_all_raw(full, bytes("x"));
  EXPECT_EQ(e.unwrap_err().raw_os_error(), kelm::Some(ENOSPC));
  close(full);
}

}  // namespace
