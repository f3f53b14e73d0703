// Elsewhere plain `close` already releases the descriptor on every outcome,
// an interrupted close included.
#include "std/src/sys/unix/darwin/unistd.hpp"

#if !defined(__APPLE__)

#include <unistd.h>

extern "C" int close_nocancel(int fd) { return ::close(fd); }

#endif
