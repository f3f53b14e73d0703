/*
 * Prepares the process's standard descriptors and its handling of SIGPIPE, maps errno numbers to
 * portable error kinds, and ends the process on request.
 */
#include "std/src/sys/unix/mod.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>

#include "std/src/panicking.hpp"

namespace kelm::std::sys::unix {

void init() {
  // The ascending order matters: with 0 and 2 closed, the first open fills 0, so 1 and then 2 are
  // tested with nothing free below them.
  for (int fd = 0; fd <= 2; ++fd) {
    // `open` takes the lowest free descriptor, which is this one.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR, 0) == -1) ::abort();
  }
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    panicking::begin_panic(Str("assertion failed: signal(libc::SIGPIPE, libc::SIG_IGN) != libc::SIG_ERR"));
  }
}

::kelm::std::io::ErrorKind decode_error_kind(i32 code) {
  using ::kelm::std::io::ErrorKind;
  // Several numbers may share a kind, as EPERM and EACCES do, so the number cannot be recovered
  // from the kind. EINTR must stay `Interrupted`, since `cvt_r` repeats a call on that kind alone.
  switch (code) {
    case EPERM:
    case EACCES:
      return ErrorKind::PermissionDenied;
    case ENOENT:
      return ErrorKind::NotFound;
    case EINTR:
      return ErrorKind::Interrupted;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EINVAL:
      return ErrorKind::InvalidInput;
    case EPIPE:
      return ErrorKind::BrokenPipe;
    case EAGAIN:  // the same number as EWOULDBLOCK
      return ErrorKind::WouldBlock;
    case EADDRINUSE:
      return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return ErrorKind::AddrNotAvailable;
    case ECONNABORTED:
      return ErrorKind::ConnectionAborted;
    case ECONNRESET:
      return ErrorKind::ConnectionReset;
    case ENOTCONN:
      return ErrorKind::NotConnected;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    case ECONNREFUSED:
      return ErrorKind::ConnectionRefused;
    default:
      return ErrorKind::Other;
  }
}

void abort_internal() { ::abort(); }

}  // namespace kelm::std::sys::unix
