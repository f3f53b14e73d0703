// `AnonPipe`: one end of an anonymous pipe, and `read2`, which collects two
// pipes at once.
//
//   auto [r, w] = KELM_TRY(anon_pipe());     // both ends close-on-exec
//   KELM_TRY(read2(std::move(out), out_bytes, std::move(err), err_bytes));
//
// `read2` reads whichever pipe has data, so a child that fills one pipe
// while the parent waits on the other cannot deadlock either side.
#pragma once

#include <utility>

#include "alloc/src/vec.hpp"
#include "std/src/io/error.hpp"
#include "std/src/sys/unix/fd.hpp"

namespace kelm::std::sys::unix::pipe {

class AnonPipe {
 public:
  explicit AnonPipe(fd::FileDesc fd) : fd_(::std::move(fd)) {}
  AnonPipe(AnonPipe&&) noexcept = default;
  AnonPipe& operator=(AnonPipe&&) noexcept = default;

  /// One `read`; 0 at end of stream.
  ::kelm::std::io::Result<usize> read(Slice<u8> buf) const { return fd_.read(buf); }
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) const {
    return fd_.read_vectored(bufs);
  }
  /// Appends everything up to end of stream; retries `Interrupted`.
  ::kelm::std::io::Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) const { return fd_.read_to_end(buf); }
  /// One `write`.
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) const { return fd_.write(buf); }
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) const {
    return fd_.write_vectored(bufs);
  }

  const fd::FileDesc& fd() const { return fd_; }
  fd::FileDesc into_fd() && { return ::std::move(fd_); }

 private:
  fd::FileDesc fd_;
};

struct Pipes {
  AnonPipe read;
  AnonPipe write;
};

/// A new pipe, both ends marked close-on-exec (`pipe`, then `FIOCLEX` on
/// each, under `ENV_LOCK` so that no spawn of this library falls between
/// the steps).  A failed mark closes both ends.  Takes `ENV_LOCK`: not to
/// be called while holding it.
::kelm::std::io::Result<Pipes> anon_pipe();

/// Reads `p1` into `v1` and `p2` into `v2` until both reach end of stream,
/// whichever has data first, through `poll` on non-blocking ends.  Both
/// ends are closed on return; on error the vectors hold what was read.
::kelm::std::io::Result<Unit> read2(AnonPipe p1, ::kelm::alloc::vec::Vec<u8>& v1, AnonPipe p2,
                                    ::kelm::alloc::vec::Vec<u8>& v2);

}  // namespace kelm::std::sys::unix::pipe
