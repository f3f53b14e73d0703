// On the target these are libSystem's own functions.  Elsewhere the ticks
// are the nanoseconds of CLOCK_MONOTONIC (which, like the target's clock,
// stands still while the machine sleeps), so the timebase is 1/1.
#include "std/src/sys/unix/darwin/mach_time.hpp"

#if !defined(__APPLE__)

#include <time.h>

extern "C" uint64_t mach_absolute_time(void) {
  struct timespec ts;
  (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

extern "C" kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  info->numer = 1;
  info->denom = 1;
  return KERN_SUCCESS;
}

#endif
