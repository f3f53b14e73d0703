#include "std/src/sys/unix/stdio.hpp"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace kelm::std::sys::unix::stdio {

bool write_all_raw(int fd, const void* bytes, usize len) {
  const char* p = static_cast<const char*>(bytes);
  while (len > 0) {
    usize chunk = len < static_cast<usize>(INT_MAX - 1) ? len : static_cast<usize>(INT_MAX - 1);
    ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF;
    }
    if (n == 0) return false;
    p += n;
    len -= static_cast<usize>(n);
  }
  return true;
}

core::fmt::Result PanicOutput::write_str(Str s) {
  if (write_all_raw(2, s.data(), s.len())) return Ok();
  return Err(core::fmt::Error{});
}

}  // namespace kelm::std::sys::unix::stdio
