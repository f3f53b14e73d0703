// Elsewhere the C library names the same per-thread location differently.
#include "std/src/sys/unix/darwin/errno.hpp"

#if !defined(__APPLE__)

#include <errno.h>

extern "C" int* __error(void) { return __errno_location(); }

#endif
