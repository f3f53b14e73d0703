#include "std/src/sys/unix/mod.hpp"

#include <errno.h>
#include <stdlib.h>

namespace kelm::std::sys::unix {

::kelm::std::io::ErrorKind decode_error_kind(i32 code) {
  using ::kelm::std::io::ErrorKind;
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
