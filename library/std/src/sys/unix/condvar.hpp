// The platform condition variable.  Timed waits are measured against the
// wall clock (the platform's default for the deadline) but decided by the
// monotonic clock, so setting the wall clock cannot fake a timeout.
#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include "core/src/time.hpp"
#include "std/src/sys/unix/mutex.hpp"

namespace kelm::std::sys::unix::condvar {

/// The latest deadline a timed wait can be given.
inline constexpr struct timespec TIMESPEC_MAX = {INT64_MAX, 999'999'999};
/// Timeouts longer than this are shortened to it (1000 years of 365 days):
/// far longer deadlines make the platform's timed wait fail at once.
inline constexpr ::kelm::core::time::Duration MAX_WAIT = ::kelm::core::time::Duration::from_secs(1000ull * 365 * 86400);

class Condvar {
 public:
  constexpr Condvar() = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  /// Nothing to do here: no clock attribute is set.
  void init() {}
  void notify_one() { (void)::pthread_cond_signal(&inner_); }
  void notify_all() { (void)::pthread_cond_broadcast(&inner_); }
  /// Unlocks `mutex` (held by the caller), sleeps, and locks it again;
  /// may return spuriously.
  void wait(mutex::Mutex& mutex) { (void)::pthread_cond_wait(&inner_, mutex.raw()); }
  /// As `wait`, for at most `dur` (clamped to `MAX_WAIT`).  True when it
  /// returned before `dur` had passed on the monotonic clock.
  bool wait_timeout(mutex::Mutex& mutex, ::kelm::core::time::Duration dur);
  void destroy() { (void)::pthread_cond_destroy(&inner_); }

  /// The absolute wall-clock deadline `dur` after `now` (`dur` already
  /// clamped); `TIMESPEC_MAX` when the seconds overflow.
  static struct timespec deadline(const struct timeval& now, ::kelm::core::time::Duration dur);

 private:
  pthread_cond_t inner_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace kelm::std::sys::unix::condvar
