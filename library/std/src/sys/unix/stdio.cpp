/*
 * Moves bytes between callers and descriptors with single system calls, handing failures back as
 * io errors. Only write_all_raw loops and forgives a closed descriptor; PanicOutput goes through
 * it, so formatted panic text counts as written even when descriptor 2 is closed.
 */
#include "std/src/sys/unix/stdio.hpp"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::stdio {

namespace io = ::kelm::std::io;

io::Result<Unit> write_all_raw(int fd, Slice<const u8> buf) {
  while (!buf.is_empty()) {
    io::Result<usize> n = write_raw(fd, buf);
    if (n.is_err()) {
      if (n.error().raw_os_error() == Some(i32{EBADF})) return Ok();
      if (n.error().kind() == io::ErrorKind::Interrupted) continue;
      return Err(::std::move(n).error());
    }
    // Without this exit, a write that takes nothing would leave buf unchanged and the loop would
    // spin forever.
    if (n.value() == 0) return Err(io::Error::new_(io::ErrorKind::WriteZero, "failed to write whole buffer"));
    // If 4 of 10 bytes were taken, bytes 4 to 10 go into the next round.
    buf = buf.slice_unchecked(n.value(), buf.len());
  }
  return Ok();
}

io::Result<usize> writev_raw(int fd, Slice<const io::IoSlice> bufs) {
  usize n = bufs.len() < fd::max_iov() ? bufs.len() : fd::max_iov();
  // The cast relies on IoSlice having the memory layout of iovec. Buffers past the cap are not
  // sent, so callers must go by the returned byte count.
  isize r = KELM_TRY(cvt(::writev(fd, reinterpret_cast<const struct iovec*>(bufs.as_ptr()), static_cast<int>(n))));
  return Ok(static_cast<usize>(r));
}

bool is_ebadf(const io::Error& err) { return err.raw_os_error() == Some(i32{EBADF}); }

io::Result<usize> Stdin::read(Slice<u8> buf) {
  usize len = buf.len() < fd::READ_LIMIT ? buf.len() : fd::READ_LIMIT;
  isize n = KELM_TRY(cvt(::read(0, buf.as_ptr(), len)));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Stdin::read_vectored(Slice<io::IoSliceMut> bufs) {
  usize n = bufs.len() < fd::max_iov() ? bufs.len() : fd::max_iov();
  isize r = KELM_TRY(cvt(::readv(0, reinterpret_cast<const struct iovec*>(bufs.as_ptr()), static_cast<int>(n))));
  return Ok(static_cast<usize>(r));
}

::kelm::core::fmt::Result PanicOutput::write_str(Str s) {
  if (write_all_raw(2, Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.len())).is_ok()) return Ok();
  return Err(::kelm::core::fmt::Error{});
}

}  // namespace kelm::std::sys::unix::stdio
