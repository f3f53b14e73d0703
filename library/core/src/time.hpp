// `Duration`: a span of time with nanosecond resolution, the unit of every
// timeout in the library.
//
//   Duration d = Duration::from_millis(1500);   // 1.5s
//   d.checked_sub(Duration::from_secs(2));      // None
//   KELM_FORMAT("{:.1?}", d);                   // "1.5s"
//
// The value is whole seconds (u64) and the nanoseconds below one second
// (always under 1 000 000 000).  Checked and saturating forms never panic;
// the operators panic on overflow with fixed texts.
#pragma once

#include <compare>

#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "core/src/panicking.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::time {

class Duration {
 public:
  static constexpr u32 NANOS_PER_SEC = 1'000'000'000;
  static constexpr u32 NANOS_PER_MILLI = 1'000'000;
  static constexpr u32 NANOS_PER_MICRO = 1'000;
  static constexpr u64 MILLIS_PER_SEC = 1'000;
  static constexpr u64 MICROS_PER_SEC = 1'000'000;

  static const Duration ZERO;
  static const Duration MAX;
  static const Duration SECOND;
  static const Duration MILLISECOND;
  static const Duration MICROSECOND;
  static const Duration NANOSECOND;

  /// Zero.
  constexpr Duration() = default;

  /// `secs` seconds plus `nanos` nanoseconds; whole seconds in `nanos` are
  /// carried over.  Panics "overflow in Duration::new" when the seconds
  /// overflow.
  static constexpr Duration new_(u64 secs, u32 nanos, Location loc = Location::caller()) {
    const u64 extra = nanos / NANOS_PER_SEC;
    u64 s;
    if (__builtin_add_overflow(secs, extra, &s)) panicking::panic("overflow in Duration::new", loc);
    return Duration(s, nanos % NANOS_PER_SEC, Raw{});
  }
  static constexpr Duration from_secs(u64 secs) { return Duration(secs, 0, Raw{}); }
  static constexpr Duration from_millis(u64 millis) {
    return Duration(millis / MILLIS_PER_SEC, static_cast<u32>(millis % MILLIS_PER_SEC) * NANOS_PER_MILLI, Raw{});
  }
  static constexpr Duration from_micros(u64 micros) {
    return Duration(micros / MICROS_PER_SEC, static_cast<u32>(micros % MICROS_PER_SEC) * NANOS_PER_MICRO, Raw{});
  }
  static constexpr Duration from_nanos(u64 nanos) {
    return Duration(nanos / NANOS_PER_SEC, static_cast<u32>(nanos % NANOS_PER_SEC), Raw{});
  }
  /// From float seconds.  Panics "cannot convert float seconds to Duration:
  /// value is negative" below zero, and "...: value is either too big or
  /// NaN" when the seconds do not fit a u64 or the value is NaN.
  static Duration from_secs_f64(f64 secs, Location loc = Location::caller());
  static Duration from_secs_f32(f32 secs, Location loc = Location::caller());

  constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }
  constexpr u64 as_secs() const { return secs_; }
  constexpr u32 subsec_millis() const { return nanos_ / NANOS_PER_MILLI; }
  constexpr u32 subsec_micros() const { return nanos_ / NANOS_PER_MICRO; }
  constexpr u32 subsec_nanos() const { return nanos_; }
  constexpr u128 as_millis() const { return u128(secs_) * MILLIS_PER_SEC + nanos_ / NANOS_PER_MILLI; }
  constexpr u128 as_micros() const { return u128(secs_) * MICROS_PER_SEC + nanos_ / NANOS_PER_MICRO; }
  constexpr u128 as_nanos() const { return u128(secs_) * NANOS_PER_SEC + nanos_; }
  constexpr f64 as_secs_f64() const { return f64(secs_) + f64(nanos_) / f64(NANOS_PER_SEC); }
  constexpr f32 as_secs_f32() const { return f32(secs_) + f32(nanos_) / f32(NANOS_PER_SEC); }

  /// The sum, or None when the seconds overflow.
  constexpr Option<Duration> checked_add(Duration rhs) const {
    u64 secs;
    if (__builtin_add_overflow(secs_, rhs.secs_, &secs)) return None;
    u32 nanos = nanos_ + rhs.nanos_;
    if (nanos >= NANOS_PER_SEC) {
      nanos -= NANOS_PER_SEC;
      if (__builtin_add_overflow(secs, u64(1), &secs)) return None;
    }
    return Duration(secs, nanos, Raw{});
  }
  /// The difference, or None when `rhs` is the longer span.
  constexpr Option<Duration> checked_sub(Duration rhs) const {
    u64 secs;
    if (__builtin_sub_overflow(secs_, rhs.secs_, &secs)) return None;
    u32 nanos;
    if (nanos_ >= rhs.nanos_) {
      nanos = nanos_ - rhs.nanos_;
    } else {
      if (secs == 0) return None;
      secs -= 1;
      nanos = nanos_ + NANOS_PER_SEC - rhs.nanos_;
    }
    return Duration(secs, nanos, Raw{});
  }
  /// The product, or None on overflow.
  constexpr Option<Duration> checked_mul(u32 rhs) const {
    const u64 total_nanos = u64(nanos_) * rhs;
    const u64 extra_secs = total_nanos / NANOS_PER_SEC;
    const u32 nanos = static_cast<u32>(total_nanos % NANOS_PER_SEC);
    u64 secs;
    if (__builtin_mul_overflow(secs_, u64(rhs), &secs)) return None;
    if (__builtin_add_overflow(secs, extra_secs, &secs)) return None;
    return Duration(secs, nanos, Raw{});
  }
  /// The quotient (rounded toward zero), or None when `rhs` is 0.
  constexpr Option<Duration> checked_div(u32 rhs) const {
    if (rhs == 0) return None;
    const u64 secs = secs_ / rhs;
    const u64 carry = secs_ - secs * rhs;
    // carry < rhs, so carry * 10^9 fits, and the two parts sum below 10^9.
    const u64 extra_nanos = carry * NANOS_PER_SEC / rhs;
    const u32 nanos = static_cast<u32>(nanos_ / rhs + extra_nanos);
    return Duration(secs, nanos, Raw{});
  }
  constexpr Duration saturating_add(Duration rhs) const { return checked_add(rhs).unwrap_or(MAX_VALUE()); }
  constexpr Duration saturating_sub(Duration rhs) const { return checked_sub(rhs).unwrap_or(Duration()); }
  constexpr Duration saturating_mul(u32 rhs) const { return checked_mul(rhs).unwrap_or(MAX_VALUE()); }

  /// Multiplied or divided by a float, through float seconds; panics as
  /// `from_secs_f64` when the result cannot be a `Duration`.
  Duration mul_f64(f64 rhs, Location loc = Location::caller()) const;
  Duration mul_f32(f32 rhs, Location loc = Location::caller()) const;
  Duration div_f64(f64 rhs, Location loc = Location::caller()) const;
  Duration div_f32(f32 rhs, Location loc = Location::caller()) const;
  f64 div_duration_f64(Duration rhs) const { return as_secs_f64() / rhs.as_secs_f64(); }
  f32 div_duration_f32(Duration rhs) const { return as_secs_f32() / rhs.as_secs_f32(); }

  constexpr bool operator==(const Duration&) const = default;
  constexpr auto operator<=>(const Duration&) const = default;

 private:
  struct Raw {};
  // The nanoseconds are already below one second.
  constexpr Duration(u64 secs, u32 nanos, Raw) : secs_(secs), nanos_(nanos) {}
  static constexpr Duration MAX_VALUE() { return Duration(~u64(0), NANOS_PER_SEC - 1, Raw{}); }

  u64 secs_ = 0;
  u32 nanos_ = 0;
};

inline constexpr Duration Duration::ZERO = Duration();
inline constexpr Duration Duration::MAX = Duration::MAX_VALUE();
inline constexpr Duration Duration::SECOND = Duration::from_secs(1);
inline constexpr Duration Duration::MILLISECOND = Duration::from_millis(1);
inline constexpr Duration Duration::MICROSECOND = Duration::from_micros(1);
inline constexpr Duration Duration::NANOSECOND = Duration::from_nanos(1);

/// Out of line and exported: the inline operators below call them, so they
/// are part of the library's binary interface.
namespace abi {
[[noreturn, gnu::cold, gnu::noinline]] void overflow_add();
[[noreturn, gnu::cold, gnu::noinline]] void overflow_sub();
[[noreturn, gnu::cold, gnu::noinline]] void overflow_mul();
[[noreturn, gnu::cold, gnu::noinline]] void div_by_zero();
}  // namespace abi

/// Panics "overflow when adding durations".
inline Duration operator+(Duration a, Duration b) {
  Option<Duration> r = a.checked_add(b);
  if (r.is_none()) [[unlikely]]
    abi::overflow_add();
  return *r;
}
/// Panics "overflow when subtracting durations" when `b` is longer.
inline Duration operator-(Duration a, Duration b) {
  Option<Duration> r = a.checked_sub(b);
  if (r.is_none()) [[unlikely]]
    abi::overflow_sub();
  return *r;
}
/// Panics "overflow when multiplying duration by scalar".
inline Duration operator*(Duration a, u32 n) {
  Option<Duration> r = a.checked_mul(n);
  if (r.is_none()) [[unlikely]]
    abi::overflow_mul();
  return *r;
}
inline Duration operator*(u32 n, Duration a) { return a * n; }
/// Panics "divide by zero error when dividing duration by scalar".
inline Duration operator/(Duration a, u32 n) {
  Option<Duration> r = a.checked_div(n);
  if (r.is_none()) [[unlikely]]
    abi::div_by_zero();
  return *r;
}
inline Duration& operator+=(Duration& a, Duration b) { return a = a + b; }
inline Duration& operator-=(Duration& a, Duration b) { return a = a - b; }
inline Duration& operator*=(Duration& a, u32 n) { return a = a * n; }
inline Duration& operator/=(Duration& a, u32 n) { return a = a / n; }

}  // namespace kelm::core::time

namespace kelm::core::fmt {
/// "1.5s", "123.456789ms", "1µs", "0ns": the largest unit that is at least
/// one, with up to nine fractional digits (or exactly the precision given,
/// rounded half up); "+" with the plus flag.  Width and fill are ignored.
template <>
struct Debug<::kelm::core::time::Duration> {
  static Result fmt(const ::kelm::core::time::Duration& d, Formatter& f);
};
}  // namespace kelm::core::fmt

namespace kelm {
using core::time::Duration;
}
