/*
 * Turns a relative timeout into an absolute deadline for the pthread wait, then reports from
 * elapsed monotonic time whether it woke early.
 */
#include "std/src/sys/unix/condvar.hpp"

#include "std/src/sys/unix/time.hpp"

namespace kelm::std::sys::unix::condvar {

using ::kelm::core::time::Duration;

struct timespec Condvar::deadline(const struct timeval& now, Duration dur) {
  // With 900000 microseconds in `now` and 200000000 ns in `dur`, the sum 1100000000 carries one
  // second and leaves 100000000 ns.
  const i64 nsec = static_cast<i64>(dur.subsec_nanos()) + static_cast<i64>(now.tv_usec) * 1000;
  const i64 extra = nsec / 1'000'000'000;
  const i64 rem = nsec % 1'000'000'000;
  // Saturates because a plain cast of a larger count would turn negative and slip past the
  // overflow checks below.
  const i64 secs = dur.as_secs() > static_cast<u64>(INT64_MAX) ? INT64_MAX : static_cast<i64>(dur.as_secs());
  i64 sec;
  if (__builtin_add_overflow(static_cast<i64>(now.tv_sec), extra, &sec) ||
      __builtin_add_overflow(sec, secs, &sec))
    return TIMESPEC_MAX;
  struct timespec t = {};
  t.tv_sec = static_cast<time_t>(sec);
  t.tv_nsec = static_cast<long>(rem);
  return t;
}

bool Condvar::wait_timeout(mutex::Mutex& mutex, Duration dur) {
  if (dur > MAX_WAIT) dur = MAX_WAIT;
  const time::inner::Instant start = time::inner::Instant::now();
  struct timeval now = {};
  (void)::gettimeofday(&now, nullptr);
  const struct timespec timeout = deadline(now, dur);
  (void)::pthread_cond_timedwait(&inner_, mutex.raw(), &timeout);
  // The platform's ETIMEDOUT would follow the wall clock, which may have
  // been set during the wait; the monotonic clock decides.
  const Option<Duration> waited = time::inner::Instant::now().checked_sub_instant(start);
  // A missing elapsed time counts as a timeout, and so does a wait of exactly `dur`.
  return waited.is_some() && *waited < dur;
}

}  // namespace kelm::std::sys::unix::condvar
