#include "std/src/sys/unix/pipe.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/os.hpp"

namespace kelm::std::sys::unix::pipe {

namespace io = ::kelm::std::io;
using ::kelm::alloc::vec::Vec;

io::Result<Pipes> anon_pipe() {
  // Every spawn of this library holds `ENV_LOCK` across its `fork` or
  // `posix_spawnp`; holding it from `pipe` to the second mark means no such
  // child can inherit the ends while they are still open across exec.
  auto guard = os::env_lock();
  int fds[2];
  KELM_TRY(cvt(::pipe(fds)));
  fd::FileDesc r(fds[0]);
  fd::FileDesc w(fds[1]);
  KELM_TRY(r.set_cloexec());
  KELM_TRY(w.set_cloexec());
  return Ok(Pipes{AnonPipe(::std::move(r)), AnonPipe(::std::move(w))});
}

namespace {

// Reads what is there now.  Ok(true) at end of stream, Ok(false) when the
// pipe would block.
io::Result<bool> read_available(const fd::FileDesc& fd, Vec<u8>& buf) {
  io::Result<usize> r = fd.read_to_end(buf);
  if (r.is_ok()) return Ok(true);
  if (r.error().raw_os_error() == Some(i32(EAGAIN)) || r.error().raw_os_error() == Some(i32(EWOULDBLOCK)))
    return Ok(false);
  return Err(::std::move(r).error());
}

}  // namespace

io::Result<Unit> read2(AnonPipe p1, Vec<u8>& v1, AnonPipe p2, Vec<u8>& v2) {
  // The pipes are taken by value, so every return closes both.
  const fd::FileDesc& f1 = p1.fd();
  const fd::FileDesc& f2 = p2.fd();
  KELM_TRY(f1.set_nonblocking(true));
  KELM_TRY(f2.set_nonblocking(true));

  struct pollfd fds[2] = {{f1.raw(), POLLIN, 0}, {f2.raw(), POLLIN, 0}};
  for (;;) {
    KELM_TRY(cvt_r([&] { return ::poll(fds, 2, -1); }));
    if (fds[0].revents != 0) {
      if (KELM_TRY(read_available(f1, v1))) {
        KELM_TRY(f2.set_nonblocking(false));
        KELM_TRY(f2.read_to_end(v2));
        return Ok();
      }
    }
    if (fds[1].revents != 0) {
      if (KELM_TRY(read_available(f2, v2))) {
        KELM_TRY(f1.set_nonblocking(false));
        KELM_TRY(f1.read_to_end(v1));
        return Ok();
      }
    }
  }
}

}  // namespace kelm::std::sys::unix::pipe
