/*
 * Puts checked arithmetic on top of the inner clock types. The checked methods pass the inner None
 * on and wrap a success in the public type; the operators call those methods and turn None into a
 * panic, so both routes share one overflow rule. Instant and SystemTime use the same two overflow
 * helpers, which is why a wall-clock overflow also speaks of an "instant".
 */
#include "std/src/time.hpp"

namespace kelm::std::time {

namespace {
// Takes the location as an argument so that the panic names the place handed to `duration_since`,
// not this helper.
[[noreturn, gnu::cold, gnu::noinline]] void later_than_self(Location loc) {
  ::kelm::core::panicking::panic("supplied instant is later than self", loc);
}
[[noreturn, gnu::cold, gnu::noinline]] void add_overflow() {
  ::kelm::core::option::expect_failed("overflow when adding duration to instant");
}
[[noreturn, gnu::cold, gnu::noinline]] void sub_overflow() {
  ::kelm::core::option::expect_failed("overflow when subtracting duration from instant");
}
}  // namespace

Duration Instant::duration_since(Instant earlier, Location loc) const {
  Option<Duration> d = t_.checked_sub_instant(earlier.t_);
  if (d.is_none()) [[unlikely]]
    later_than_self(loc);
  // Reached only with a value, because the helper above does not return.
  return *d;
}

Option<Instant> Instant::checked_add(Duration d) const {
  Option<sys::unix::time::inner::Instant> r = t_.checked_add_duration(d);
  if (r.is_none()) return None;
  return Instant(*r);
}

Option<Instant> Instant::checked_sub(Duration d) const {
  Option<sys::unix::time::inner::Instant> r = t_.checked_sub_duration(d);
  if (r.is_none()) return None;
  return Instant(*r);
}

Instant operator+(Instant i, Duration d) {
  Option<Instant> r = i.checked_add(d);
  if (r.is_none()) [[unlikely]]
    add_overflow();
  return *r;
}

Instant operator-(Instant i, Duration d) {
  Option<Instant> r = i.checked_sub(d);
  if (r.is_none()) [[unlikely]]
    sub_overflow();
  return *r;
}

Duration operator-(Instant a, Instant b) { return a.duration_since(b); }

// The inner error is already a Duration, the distance the other way, so it is wrapped unchanged: 3
// s measured against 5 s gives an error holding 2 s.
Result<Duration, SystemTimeError> SystemTime::duration_since(SystemTime earlier) const {
  ::kelm::core::result::Result<Duration, Duration> r = t_.sub_time(earlier.t_);
  if (r.is_ok()) return Ok(r.value());
  return Err(SystemTimeError(r.error()));
}

Option<SystemTime> SystemTime::checked_add(Duration d) const {
  Option<sys::unix::time::inner::SystemTime> r = t_.checked_add_duration(d);
  if (r.is_none()) return None;
  return SystemTime(*r);
}

Option<SystemTime> SystemTime::checked_sub(Duration d) const {
  Option<sys::unix::time::inner::SystemTime> r = t_.checked_sub_duration(d);
  if (r.is_none()) return None;
  return SystemTime(*r);
}

SystemTime operator+(SystemTime t, Duration d) {
  Option<SystemTime> r = t.checked_add(d);
  if (r.is_none()) [[unlikely]]
    add_overflow();
  return *r;
}

SystemTime operator-(SystemTime t, Duration d) {
  Option<SystemTime> r = t.checked_sub(d);
  if (r.is_none()) [[unlikely]]
    sub_overflow();
  return *r;
}

}  // namespace kelm::std::time
