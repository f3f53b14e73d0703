/*
 * Does the arithmetic behind two clocks. SystemTime wraps a Timespec of seconds and nanoseconds,
 * while Instant counts raw mach ticks and converts them through the timebase ratio that info()
 * caches. The checked operations answer None where the result would not fit, so callers need no
 * range checks of their own.
 */
#include "std/src/sys/unix/time.hpp"

#include "core/src/num/arith.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::time {

::kelm::core::result::Result<Duration, Duration> Timespec::sub_timespec(const Timespec& other) const {
  // An Ok carries how far this time lies after the other; an Err carries the distance the other
  // way, found by one recursive call with the operands swapped.
  if (*this >= other) {
    // The seconds difference of two ordered i64 values fits u64.
    if (tv_nsec >= other.tv_nsec) {
      return Ok(Duration::new_(static_cast<u64>(tv_sec) - static_cast<u64>(other.tv_sec),
                               static_cast<u32>(tv_nsec - other.tv_nsec)));
    }
    // Borrows one second: 5.1 s minus 3.9 s gives 5 - 1 - 3 = 1 second and 100000000 + 1000000000
    // - 900000000 = 200000000 nanoseconds.
    return Ok(Duration::new_(static_cast<u64>(tv_sec) - 1 - static_cast<u64>(other.tv_sec),
                             static_cast<u32>(tv_nsec + NSEC_PER_SEC - other.tv_nsec)));
  }
  ::kelm::core::result::Result<Duration, Duration> r = other.sub_timespec(*this);
  if (r.is_ok()) return Err(r.value());
  return Ok(r.error());
}

Option<Timespec> Timespec::checked_add_duration(const Duration& d) const {
  // A larger count would turn negative in the cast to i64 below.
  if (d.as_secs() > static_cast<u64>(INT64_MAX)) return None;
  i64 secs;
  if (__builtin_add_overflow(tv_sec, static_cast<i64>(d.as_secs()), &secs)) return None;
  i64 nsec = tv_nsec + static_cast<i64>(d.subsec_nanos());
  // Two parts that are each below a second sum to less than two, so one carry is enough. The carry
  // can itself overflow, hence the second check.
  if (nsec >= NSEC_PER_SEC) {
    nsec -= NSEC_PER_SEC;
    if (__builtin_add_overflow(secs, i64(1), &secs)) return None;
  }
  return Timespec{secs, nsec};
}

Option<Timespec> Timespec::checked_sub_duration(const Duration& d) const {
  if (d.as_secs() > static_cast<u64>(INT64_MAX)) return None;
  i64 secs;
  if (__builtin_sub_overflow(tv_sec, static_cast<i64>(d.as_secs()), &secs)) return None;
  i64 nsec = tv_nsec - static_cast<i64>(d.subsec_nanos());
  // For 5.2 s minus 1.5 s, the parts are 4 and -300000000; borrowing a second makes them 3 and
  // 700000000.
  if (nsec < 0) {
    nsec += NSEC_PER_SEC;
    if (__builtin_sub_overflow(secs, i64(1), &secs)) return None;
  }
  return Timespec{secs, nsec};
}

namespace inner {

namespace info {
// Valid only once STATE is 2; state 1 means a thread is still filling it in.
mach_timebase_info_data_t INFO = {0, 0};
::std::atomic<usize> STATE{0};

mach_timebase_info_data_t info() {
  if (STATE.load(::std::memory_order_seq_cst) == 2) return INFO;
  mach_timebase_info_data_t local = {0, 0};
  (void)::mach_timebase_info(&local);
  // Only the thread that moves the state from 0 to 1 writes INFO; everyone
  // else uses its own answer, so nobody waits.
  usize expected = 0;
  if (STATE.compare_exchange_strong(expected, 1, ::std::memory_order_seq_cst)) {
    INFO = local;
    // Stored after INFO is written, so a thread that reads 2 also sees the finished ratio.
    STATE.store(2, ::std::memory_order_seq_cst);
  }
  return local;
}
}  // namespace info

// Scales without forming value * numer, which could overflow. With 10, 125 and 3, q is 3 and r is
// 1, giving 375 + 41 = 416, the same as 1250 / 3 rounded down.
u64 mul_div_u64(u64 value, u64 numer, u64 denom, Location loc) {
  const u64 q = ::kelm::core::num::div(value, denom, loc);
  const u64 r = value % denom;
  // value = q * denom + r, so value * numer / denom = q * numer + r * numer / denom;
  // r < denom keeps the second product small.
  return q * numer + r * numer / denom;
}

Instant Instant::now() { return Instant{::mach_absolute_time()}; }

Option<Duration> Instant::checked_sub_instant(const Instant& other) const {
  // Keeps the unsigned subtraction below from wrapping.
  if (other.t > t) return None;
  const mach_timebase_info_data_t tb = info::info();
  const u64 nanos = mul_div_u64(t - other.t, tb.numer, tb.denom);
  return Duration::new_(nanos / NSEC_PER_SEC, static_cast<u32>(nanos % NSEC_PER_SEC));
}

Option<u64> checked_dur2intervals(const Duration& d) {
  u64 nanos;
  if (__builtin_mul_overflow(d.as_secs(), u64(NSEC_PER_SEC), &nanos)) return None;
  if (__builtin_add_overflow(nanos, u64(d.subsec_nanos()), &nanos)) return None;
  const mach_timebase_info_data_t tb = info::info();
  // The ratio is inverted here, as this goes from nanoseconds to ticks: at 125/3, 1000 ns become
  // 24 ticks. Fractions of a tick are dropped.
  return mul_div_u64(nanos, tb.denom, tb.numer);
}

Option<Instant> Instant::checked_add_duration(const Duration& d) const {
  Option<u64> ticks = checked_dur2intervals(d);
  u64 sum;
  if (ticks.is_none() || __builtin_add_overflow(t, *ticks, &sum)) return None;
  return Instant{sum};
}

Option<Instant> Instant::checked_sub_duration(const Duration& d) const {
  Option<u64> ticks = checked_dur2intervals(d);
  u64 diff;
  if (ticks.is_none() || __builtin_sub_overflow(t, *ticks, &diff)) return None;
  return Instant{diff};
}

SystemTime SystemTime::now() {
  struct timeval tv = {};
  (void)cvt(::gettimeofday(&tv, nullptr)).unwrap();
  return SystemTime{Timespec::from(tv)};
}

Option<SystemTime> SystemTime::checked_add_duration(const Duration& d) const {
  Option<Timespec> r = t.checked_add_duration(d);
  if (r.is_none()) return None;
  return SystemTime{*r};
}

Option<SystemTime> SystemTime::checked_sub_duration(const Duration& d) const {
  Option<Timespec> r = t.checked_sub_duration(d);
  if (r.is_none()) return None;
  return SystemTime{*r};
}

}  // namespace inner
}  // namespace kelm::std::sys::unix::time
