// The two clocks: `Instant`, a reading of the monotonic clock for measuring
// elapsed time, and `SystemTime`, a reading of the wall clock related to
// `UNIX_EPOCH` (1970-01-01 00:00:00 UTC).
//
//   Instant start = Instant::now();
//   work();
//   Duration took = start.elapsed();
//
//   auto since = SystemTime::now().duration_since(UNIX_EPOCH);  // a Result
#pragma once

#include "core/src/fmt/builders.hpp"
#include "core/src/time.hpp"
#include "std/src/error.hpp"
#include "std/src/sys/unix/time.hpp"

namespace kelm::std::time {

using ::kelm::core::time::Duration;

/// A monotonic clock reading: never earlier than a reading taken before it
/// on the same thread.
class Instant {
 public:
  static Instant now() { return Instant(sys::unix::time::inner::Instant::now()); }

  /// The time from `earlier` to this instant; panics "supplied instant is
  /// later than self" when `earlier` is later.
  Duration duration_since(Instant earlier, Location loc = Location::caller()) const;
  /// As `duration_since`; None when `earlier` is later.
  Option<Duration> checked_duration_since(Instant earlier) const { return t_.checked_sub_instant(earlier.t_); }
  /// As `duration_since`; zero when `earlier` is later.
  Duration saturating_duration_since(Instant earlier) const {
    return checked_duration_since(earlier).unwrap_or(Duration::ZERO);
  }
  /// The time since this instant; panics as `duration_since` (it cannot
  /// for an instant taken earlier).
  Duration elapsed(Location loc = Location::caller()) const { return now().duration_since(*this, loc); }
  /// The instant `d` later or earlier; None when the clock cannot express it.
  Option<Instant> checked_add(Duration d) const;
  Option<Instant> checked_sub(Duration d) const;

  const sys::unix::time::inner::Instant& as_inner() const { return t_; }

  constexpr bool operator==(const Instant&) const = default;
  constexpr auto operator<=>(const Instant&) const = default;

 private:
  explicit Instant(sys::unix::time::inner::Instant t) : t_(t) {}
  sys::unix::time::inner::Instant t_;
};

/// Panics "overflow when adding duration to instant".
Instant operator+(Instant i, Duration d);
/// Panics "overflow when subtracting duration from instant".
Instant operator-(Instant i, Duration d);
/// `a.duration_since(b)`; panics "supplied instant is later than self".
Duration operator-(Instant a, Instant b);
inline Instant& operator+=(Instant& i, Duration d) { return i = i + d; }
inline Instant& operator-=(Instant& i, Duration d) { return i = i - d; }

/// `duration_since` was given a later time; `duration()` is how much later.
class SystemTimeError {
 public:
  explicit SystemTimeError(Duration d) : d_(d) {}
  Duration duration() const { return d_; }
  /// "other time was not earlier than self"
  static Str description() { return "other time was not earlier than self"; }
  bool operator==(const SystemTimeError&) const = default;

 private:
  Duration d_;
};

/// A wall-clock reading; the clock may be set back, so readings need not grow.
class SystemTime {
 public:
  /// `gettimeofday`; a failure panics with the unwrap message and the OS error.
  static SystemTime now() { return SystemTime(sys::unix::time::inner::SystemTime::now()); }
  /// The time from `earlier` to this one, or `SystemTimeError` holding the
  /// time from this one to `earlier` when that is later.
  Result<Duration, SystemTimeError> duration_since(SystemTime earlier) const;
  /// `now().duration_since(*this)`.
  Result<Duration, SystemTimeError> elapsed() const { return now().duration_since(*this); }
  /// The time `d` later or earlier; None when the seconds overflow.
  Option<SystemTime> checked_add(Duration d) const;
  Option<SystemTime> checked_sub(Duration d) const;

  const sys::unix::time::inner::SystemTime& as_inner() const { return t_; }
  static constexpr SystemTime from_inner(sys::unix::time::inner::SystemTime t) { return SystemTime(t); }

  constexpr bool operator==(const SystemTime&) const = default;
  constexpr auto operator<=>(const SystemTime&) const = default;

 private:
  constexpr explicit SystemTime(sys::unix::time::inner::SystemTime t) : t_(t) {}
  sys::unix::time::inner::SystemTime t_;
};

/// 1970-01-01 00:00:00 UTC.
inline constexpr SystemTime UNIX_EPOCH = SystemTime::from_inner(sys::unix::time::inner::UNIX_EPOCH);

/// Panics "overflow when adding duration to instant".
SystemTime operator+(SystemTime t, Duration d);
/// Panics "overflow when subtracting duration from instant".
SystemTime operator-(SystemTime t, Duration d);
inline SystemTime& operator+=(SystemTime& t, Duration d) { return t = t + d; }
inline SystemTime& operator-=(SystemTime& t, Duration d) { return t = t - d; }

}  // namespace kelm::std::time

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::time::Instant> {
  static Result fmt(const ::kelm::std::time::Instant& i, Formatter& f) {
    return Debug<::kelm::std::sys::unix::time::inner::Instant>::fmt(i.as_inner(), f);
  }
};
template <>
struct Debug<::kelm::std::time::SystemTime> {
  static Result fmt(const ::kelm::std::time::SystemTime& t, Formatter& f) {
    return Debug<::kelm::std::sys::unix::time::inner::SystemTime>::fmt(t.as_inner(), f);
  }
};
template <>
struct Debug<::kelm::std::time::SystemTimeError> {
  static Result fmt(const ::kelm::std::time::SystemTimeError& e, Formatter& f) {
    return f.debug_tuple("SystemTimeError").field(e.duration()).finish();
  }
};
/// "second time provided was later than self"
template <>
struct Display<::kelm::std::time::SystemTimeError> {
  static Result fmt(const ::kelm::std::time::SystemTimeError&, Formatter& f) {
    return f.write_str("second time provided was later than self");
  }
};
}  // namespace kelm::core::fmt
