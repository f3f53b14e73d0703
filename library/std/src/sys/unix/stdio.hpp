// The raw standard streams: unbuffered, unlocked `write` calls on
// descriptors 1 and 2, each at most `fd::READ_LIMIT` bytes.  The runtime's
// last words (panic messages, fatal errors, the allocation-failure message)
// go through the standard-error one.
//
// A closed standard stream (EBADF) swallows what is written to it: the
// write counts as complete, so a program started without descriptor 2 does
// not fail for want of a place to complain.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/slice/mod.hpp"
#include "std/src/io/error.hpp"

namespace kelm::std::sys::unix::stdio {

/// One `write` of at most `READ_LIMIT` bytes of `buf` on `fd`; returns the
/// count taken.  Nothing is retried.
::kelm::std::io::Result<usize> write_raw(int fd, Slice<const u8> buf);

/// Writes all of `buf` to `fd`, retrying interrupted and partial writes; a
/// write that takes nothing is `WriteZero`, a closed descriptor (EBADF)
/// counts as success, and every other failure is returned.
::kelm::std::io::Result<Unit> write_all_raw(int fd, Slice<const u8> buf);

/// A formatting sink over descriptor 2.  A write error is reported as
/// `fmt::Error`; the callers ignore it.
class PanicOutput final : public ::kelm::core::fmt::Write {
 public:
  ::kelm::core::fmt::Result write_str(Str s) override;
};

}  // namespace kelm::std::sys::unix::stdio
