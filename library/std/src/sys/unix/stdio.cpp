#include "std/src/sys/unix/stdio.hpp"

#include <errno.h>
#include <unistd.h>

#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::stdio {

namespace io = ::kelm::std::io;

io::Result<usize> write_raw(int fd, Slice<const u8> buf) {
  usize len = buf.len() < fd::READ_LIMIT ? buf.len() : fd::READ_LIMIT;
  isize n = KELM_TRY(cvt(::write(fd, buf.as_ptr(), len)));
  return Ok(static_cast<usize>(n));
}

io::Result<Unit> write_all_raw(int fd, Slice<const u8> buf) {
  while (!buf.is_empty()) {
    io::Result<usize> n = write_raw(fd, buf);
    if (n.is_err()) {
      if (n.error().raw_os_error() == Some(i32{EBADF})) return Ok();
      if (n.error().kind() == io::ErrorKind::Interrupted) continue;
      return Err(::std::move(n).error());
    }
    if (n.value() == 0) return Err(io::Error::new_(io::ErrorKind::WriteZero, "failed to write whole buffer"));
    buf = buf.slice_unchecked(n.value(), buf.len());
  }
  return Ok();
}

::kelm::core::fmt::Result PanicOutput::write_str(Str s) {
  if (write_all_raw(2, Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.len())).is_ok()) return Ok();
  return Err(::kelm::core::fmt::Error{});
}

}  // namespace kelm::std::sys::unix::stdio
