// The monotonic clock of the target platform: `mach_absolute_time` counts
// ticks since an arbitrary start (not advancing while the machine sleeps),
// and `mach_timebase_info` gives the ratio numer/denom that turns ticks into
// nanoseconds.
#pragma once
// These are the platform's own declarations (a record and the call that
// fills it share a name, as in the system headers), so they are read as a
// system header would be: a user's -Wshadow is not about them.
#pragma GCC system_header

#include <cstdint>

extern "C" {
typedef int kern_return_t;
struct mach_timebase_info {
  uint32_t numer;
  uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;

uint64_t mach_absolute_time(void);
kern_return_t mach_timebase_info(mach_timebase_info_t info);
}

#ifndef KERN_SUCCESS
#define KERN_SUCCESS 0
#endif
