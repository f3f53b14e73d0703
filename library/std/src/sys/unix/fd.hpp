// `FileDesc`: an owned file descriptor, closed exactly once when the owner
// is destroyed.  Files, pipes, the standard streams and sockets are built
// on it.
//
// Every operation is one system call: a failure is the `errno` read right
// after the call, and an interrupted call comes back as `Interrupted` for
// the I/O loops above to retry.  Single reads and writes pass at most
// `READ_LIMIT` bytes and vectored ones at most `max_iov()` buffers, so a
// call may transfer less than asked.
#pragma once

#include <utility>

#include "alloc/src/vec.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/slice/mod.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::sys::unix::fd {

/// The largest count passed to one `read`/`write`: one less than the
/// largest 32-bit signed value, which some systems reject.
inline constexpr usize READ_LIMIT = 0x7FFFFFFE;

/// The most buffers passed to one `readv`/`writev`.
constexpr usize max_iov() { return 1024; }

class FileDesc {
 public:
  /// Takes ownership of `fd` (a valid, open descriptor).
  explicit FileDesc(i32 fd) : fd_(fd) {}
  FileDesc(FileDesc&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileDesc& operator=(FileDesc&& o) noexcept {
    if (this != &o) {
      FileDesc old(::std::move(*this));
      fd_ = ::std::exchange(o.fd_, -1);
    }
    return *this;
  }
  FileDesc(const FileDesc&) = delete;
  FileDesc& operator=(const FileDesc&) = delete;
  /// Closes the descriptor with the non-cancellable `close`; its result is
  /// ignored and it is never retried (the descriptor is gone either way).
  ~FileDesc();

  i32 raw() const { return fd_; }
  /// Gives up ownership without closing.
  i32 into_raw() && { return ::std::exchange(fd_, -1); }

  /// One `read` of at most min(len, READ_LIMIT) bytes; 0 at end of stream.
  ::kelm::std::io::Result<usize> read(Slice<u8> buf) const;
  /// One `readv` over at most `max_iov()` of the buffers.
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) const;
  /// One `pread` at `offset`, capped as `read`.
  ::kelm::std::io::Result<usize> read_at(Slice<u8> buf, u64 offset) const;
  /// Appends everything up to end of stream (the generic read-to-end loop,
  /// without zeroing fresh capacity); returns the count appended.
  ::kelm::std::io::Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) const;
  /// One `write` of at most min(len, READ_LIMIT) bytes.
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) const;
  /// One `writev` over at most `max_iov()` of the buffers.
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) const;
  /// One `pwrite` at `offset`, capped as `write`.
  ::kelm::std::io::Result<usize> write_at(Slice<const u8> buf, u64 offset) const;

  /// Marks the descriptor close-on-exec (`ioctl` with `FIOCLEX`).
  ::kelm::std::io::Result<Unit> set_cloexec() const;
  /// Sets or clears `O_NONBLOCK`; no second call when it is already so.
  ::kelm::std::io::Result<Unit> set_nonblocking(bool nonblocking) const;
  /// A new descriptor for the same open file: the lowest free number, with
  /// close-on-exec set atomically.
  ::kelm::std::io::Result<FileDesc> duplicate() const;

 private:
  i32 fd_;
};

/// A shared descriptor as a reader: `read` is the descriptor's one `read`
/// call, the provided loops are the generic ones, and fresh capacity is
/// never zeroed (the call does not look at the destination).
class FileDescReader final : public ::kelm::std::io::Read {
 public:
  explicit FileDescReader(const FileDesc& fd) : fd_(&fd) {}
  ::kelm::std::io::Result<usize> read(Slice<u8> buf) override { return fd_->read(buf); }
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) override {
    return fd_->read_vectored(bufs);
  }
  bool is_read_vectored() const override { return true; }
  ::kelm::std::io::Initializer initializer() const override { return ::kelm::std::io::Initializer::nop(); }

 private:
  const FileDesc* fd_;
};

}  // namespace kelm::std::sys::unix::fd

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sys::unix::fd::FileDesc> {
  static Result fmt(const ::kelm::std::sys::unix::fd::FileDesc& d, Formatter& f) {
    return f.debug_struct("FileDesc").field("fd", d.raw()).finish();
  }
};
}  // namespace kelm::core::fmt
