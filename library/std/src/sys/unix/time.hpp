// The OS-level clock values: `Timespec` (seconds and nanoseconds, as the
// wall clock and the timed waits speak them), the monotonic `Instant` in
// ticks of `mach_absolute_time`, and the wall-clock `SystemTime`.
#pragma once

#include <atomic>
#include <sys/time.h>
#include <time.h>

#include "core/src/fmt/builders.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"
#include "core/src/time.hpp"
#include "std/src/sys/unix/darwin/mach_time.hpp"

namespace kelm::std::sys::unix::time {

using ::kelm::core::time::Duration;

inline constexpr i64 NSEC_PER_SEC = 1'000'000'000;

struct Timespec {
  i64 tv_sec = 0;
  i64 tv_nsec = 0;  // 0 to 999 999 999

  static constexpr Timespec zero() { return Timespec{0, 0}; }
  static constexpr Timespec from(const struct timespec& t) { return Timespec{t.tv_sec, t.tv_nsec}; }
  static constexpr Timespec from(const struct timeval& t) { return Timespec{t.tv_sec, i64(t.tv_usec) * 1000}; }
  constexpr struct timespec to_timespec() const {
    struct timespec t = {};
    t.tv_sec = static_cast<time_t>(tv_sec);
    t.tv_nsec = static_cast<long>(tv_nsec);
    return t;
  }

  /// `self - other` as a `Duration` when self is not earlier; otherwise the
  /// error holds `other - self`.
  ::kelm::core::result::Result<Duration, Duration> sub_timespec(const Timespec& other) const;
  /// The time `d` later or earlier; None when the seconds overflow.
  Option<Timespec> checked_add_duration(const Duration& d) const;
  Option<Timespec> checked_sub_duration(const Duration& d) const;

  constexpr bool operator==(const Timespec&) const = default;
  constexpr auto operator<=>(const Timespec&) const = default;
};

namespace inner {

namespace info {
/// The timebase, valid once `STATE` is 2 (0: not asked yet, 1: being stored).
extern mach_timebase_info_data_t INFO;
extern ::std::atomic<usize> STATE;
/// The ticks-to-nanoseconds ratio, asked of the OS until one caller has
/// cached it; never takes a lock.
mach_timebase_info_data_t info();
}  // namespace info

/// `value * numer / denom` without overflowing the intermediate product
/// (for products that fit the result).  Panics "attempt to divide by zero"
/// when `denom` is 0.
u64 mul_div_u64(u64 value, u64 numer, u64 denom, Location loc = Location::caller());

/// A reading of the monotonic clock, in ticks.
struct Instant {
  u64 t = 0;

  /// One call of `mach_absolute_time`.
  static Instant now();
  /// `self - other`; None when other is later.
  Option<Duration> checked_sub_instant(const Instant& other) const;
  /// The instant `d` later or earlier; None when the ticks overflow.
  Option<Instant> checked_add_duration(const Duration& d) const;
  Option<Instant> checked_sub_duration(const Duration& d) const;

  constexpr bool operator==(const Instant&) const = default;
  constexpr auto operator<=>(const Instant&) const = default;
};

/// `d` in ticks; None when the nanoseconds overflow u64.
Option<u64> checked_dur2intervals(const Duration& d);

/// A reading of the wall clock.
struct SystemTime {
  Timespec t;

  /// `gettimeofday`; a failure panics through `unwrap` with the OS error.
  static SystemTime now();
  ::kelm::core::result::Result<Duration, Duration> sub_time(const SystemTime& other) const {
    return t.sub_timespec(other.t);
  }
  Option<SystemTime> checked_add_duration(const Duration& d) const;
  Option<SystemTime> checked_sub_duration(const Duration& d) const;

  constexpr bool operator==(const SystemTime&) const = default;
  constexpr auto operator<=>(const SystemTime&) const = default;
};

inline constexpr SystemTime UNIX_EPOCH = SystemTime{Timespec::zero()};

}  // namespace inner
}  // namespace kelm::std::sys::unix::time

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sys::unix::time::inner::Instant> {
  static Result fmt(const ::kelm::std::sys::unix::time::inner::Instant& i, Formatter& f) {
    return f.debug_struct("Instant").field("t", i.t).finish();
  }
};
template <>
struct Debug<::kelm::std::sys::unix::time::inner::SystemTime> {
  static Result fmt(const ::kelm::std::sys::unix::time::inner::SystemTime& s, Formatter& f) {
    return f.debug_struct("SystemTime").field("tv_sec", s.t.tv_sec).field("tv_nsec", s.t.tv_nsec).finish();
  }
};
template <>
struct Debug<::kelm::std::sys::unix::time::Timespec> {
  static Result fmt(const ::kelm::std::sys::unix::time::Timespec& t, Formatter& f) {
    return f.debug_struct("Timespec").field("tv_sec", t.tv_sec).field("tv_nsec", t.tv_nsec).finish();
  }
};
}  // namespace kelm::core::fmt
