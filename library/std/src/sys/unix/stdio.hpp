// The raw standard streams: unbuffered, unlocked `write` calls on
// descriptors 1 and 2, each at most `fd::READ_LIMIT` bytes.  The runtime's
// last words (panic messages, fatal errors, the allocation-failure message)
// go through the standard-error one.
//
// A closed standard stream (EBADF) swallows what is written to it: the
// write counts as complete, so a program started without descriptor 2 does
// not fail for want of a place to complain.
#pragma once

#include <unistd.h>

#include "core/src/fmt/mod.hpp"
#include "core/src/slice/mod.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::stdio {

/// One `write` of at most `READ_LIMIT` bytes of `buf` on `fd`; returns the
/// count taken.  Nothing is retried.  Inline, so that the standard
/// output's flush makes the system call one frame up: every frame still
/// to return to when the kernel comes back costs a mispredicted return.
inline ::kelm::std::io::Result<usize> write_raw(int fd, Slice<const u8> buf) {
  usize len = buf.len() < fd::READ_LIMIT ? buf.len() : fd::READ_LIMIT;
  return cvt(::write(fd, buf.as_ptr(), len)).map([](isize n) { return static_cast<usize>(n); });
}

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

/// The read buffer size of standard input (the default buffer size).
inline constexpr usize STDIN_BUF_SIZE = 8192;

/// One `writev` of at most `max_iov()` of `bufs` on `fd`; nothing retried.
::kelm::std::io::Result<usize> writev_raw(int fd, Slice<const ::kelm::std::io::IoSlice> bufs);

/// Whether `err` is the OS error EBADF (the descriptor is not open).
bool is_ebadf(const ::kelm::std::io::Error& err);

/// Descriptor 0 without state or buffer: one `read`/`readv` per call.
/// Never closes the descriptor.
class Stdin final : public ::kelm::std::io::Read {
 public:
  Stdin() = default;
  ::kelm::std::io::Result<usize> read(Slice<u8> buf) override;
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
};

/// Descriptor 1 (`Stdout`) or 2 (`Stderr`) without state or buffer: one
/// `write`/`writev` per call; `flush` does nothing.  Never closes it.
template <int FD>
class RawOut final : public ::kelm::std::io::Write {
 public:
  RawOut() = default;
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) override { return write_raw(FD, buf); }
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) override {
    return writev_raw(FD, bufs);
  }
  bool is_write_vectored() const override { return true; }
  ::kelm::std::io::Result<Unit> flush() override { return Ok(); }
};
using Stdout = RawOut<1>;
using Stderr = RawOut<2>;

/// The stream the panic hook writes to when no capture sink is installed:
/// the raw standard error, without lock, buffer or EBADF policy.
inline Stderr panic_output() { return Stderr(); }

}  // namespace kelm::std::sys::unix::stdio
