/*
 * Wraps the descriptor system calls so that each makes a single attempt and reports its failure as
 * an io::Result. Lengths and buffer counts are cut to the limits in the header first, so callers
 * must go by the returned count and loop for the rest.
 */
#include "std/src/sys/unix/fd.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "std/src/sys/unix/darwin/unistd.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::fd {

namespace io = ::kelm::std::io;

namespace {
usize capped(usize len) { return len < READ_LIMIT ? len : READ_LIMIT; }
// The cap is applied before narrowing to int, so the cast cannot overflow: 3000 buffers become
// 1024.
int iov_count(usize n) { return static_cast<int>(n < max_iov() ? n : max_iov()); }

}  // namespace

FileDesc::~FileDesc() {
  // A moved-from or released FileDesc holds -1 and has nothing to close.
  if (fd_ >= 0) (void)close_nocancel(fd_);
}

io::Result<usize> FileDesc::read(Slice<u8> buf) const {
  isize n = KELM_TRY(cvt(::read(fd_, buf.as_ptr(), capped(buf.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::read_vectored(Slice<io::IoSliceMut> bufs) const {
  // The cast relies on IoSliceMut having exactly the layout of struct iovec.
  auto* iov = reinterpret_cast<const struct iovec*>(bufs.as_ptr());
  isize n = KELM_TRY(cvt(::readv(fd_, iov, iov_count(bufs.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::read_at(Slice<u8> buf, u64 offset) const {
  // pread leaves the descriptor's own file position unchanged.
  isize n = KELM_TRY(cvt(::pread(fd_, buf.as_ptr(), capped(buf.len()), static_cast<off_t>(offset))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::read_to_end(::kelm::alloc::vec::Vec<u8>& buf) const {
  FileDescReader r(*this);
  return io::default_read_to_end(r, buf);
}

io::Result<usize> FileDesc::write(Slice<const u8> buf) const {
  isize n = KELM_TRY(cvt(::write(fd_, buf.as_ptr(), capped(buf.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::write_vectored(Slice<const io::IoSlice> bufs) const {
  auto* iov = reinterpret_cast<const struct iovec*>(bufs.as_ptr());
  isize n = KELM_TRY(cvt(::writev(fd_, iov, iov_count(bufs.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::write_at(Slice<const u8> buf, u64 offset) const {
  isize n = KELM_TRY(cvt(::pwrite(fd_, buf.as_ptr(), capped(buf.len()), static_cast<off_t>(offset))));
  return Ok(static_cast<usize>(n));
}

io::Result<Unit> FileDesc::set_cloexec() const {
  KELM_TRY(cvt(::ioctl(fd_, FIOCLEX)));
  return Ok();
}

io::Result<Unit> FileDesc::set_nonblocking(bool nonblocking) const {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK is altered.
  int previous = KELM_TRY(cvt(::fcntl(fd_, F_GETFL)));
  int next = nonblocking ? (previous | O_NONBLOCK) : (previous & ~O_NONBLOCK);
  if (next != previous) KELM_TRY(cvt(::fcntl(fd_, F_SETFL, next)));
  return Ok();
}

io::Result<FileDesc> FileDesc::duplicate() const {
  int fd = KELM_TRY(cvt(::fcntl(fd_, F_DUPFD_CLOEXEC, 0)));
  return Ok(FileDesc(fd));
}

}  // namespace kelm::std::sys::unix::fd
