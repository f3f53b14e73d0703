// `Condvar`: blocks a thread until another notifies it, together with a
// `Mutex` guarding the condition.
//
//   auto g = m.lock().unwrap();
//   g = cv.wait_while(std::move(g), [](bool& ready) { return !ready; }).unwrap();
//
// A condition variable is bound to the first mutex it waits with, for life;
// waiting with another panics "attempted to use a condition variable with
// two mutexes".  Waits may wake spuriously; the `_while` forms loop.
#pragma once

#include <atomic>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/time.hpp"
#include "std/src/sync/mutex.hpp"
#include "std/src/sys_common/condvar.hpp"
#include "std/src/time.hpp"

namespace kelm::std::sync {

using ::kelm::core::time::Duration;

/// Whether a timed wait ended because its time ran out.
class WaitTimeoutResult {
 public:
  constexpr explicit WaitTimeoutResult(bool timed_out) : timed_out_(timed_out) {}
  constexpr bool timed_out() const { return timed_out_; }
  constexpr bool operator==(const WaitTimeoutResult&) const = default;

 private:
  bool timed_out_;
};

template <class T>
using WaitTimeoutLockResult = LockResult<::std::pair<MutexGuard<T>, WaitTimeoutResult>>;

class Condvar {
 public:
  /// A condition variable bound to no mutex yet.
  Condvar() = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  /// Releases the guard's mutex, sleeps until notified (or spuriously), and
  /// takes the mutex again.  `Err` (holding the guard) when the mutex is
  /// poisoned.  Panics when this condition variable is bound to another mutex.
  template <class T>
  LockResult<MutexGuard<T>> wait(MutexGuard<T> guard, Location loc = Location::caller()) const {
    verify(guard.lock_->inner_, loc);
    inner_.wait(guard.lock_->inner_);
    const bool poisoned = guard.lock_->poison_.get();
    if (poisoned) return Err(PoisonError<MutexGuard<T>>(::std::move(guard)));
    return Ok(::std::move(guard));
  }

  /// Waits while `condition(value)` holds; returns with it false.
  template <class T, class F>
  LockResult<MutexGuard<T>> wait_while(MutexGuard<T> guard, F condition, Location loc = Location::caller()) const {
    while (condition(*guard)) {
      LockResult<MutexGuard<T>> r = wait(::std::move(guard), loc);
      if (r.is_err()) return r;
      guard = ::std::move(r).value();
    }
    return Ok(::std::move(guard));
  }

  /// As `wait`, for at most `dur` (timeouts beyond 1000 years are cut to
  /// it).  The result says whether the time ran out by the monotonic clock.
  template <class T>
  WaitTimeoutLockResult<T> wait_timeout(MutexGuard<T> guard, Duration dur, Location loc = Location::caller()) const {
    verify(guard.lock_->inner_, loc);
    const bool woken = inner_.wait_timeout(guard.lock_->inner_, dur);
    const bool poisoned = guard.lock_->poison_.get();
    ::std::pair<MutexGuard<T>, WaitTimeoutResult> out(::std::move(guard), WaitTimeoutResult(!woken));
    if (poisoned) return Err(PoisonError<::std::pair<MutexGuard<T>, WaitTimeoutResult>>(::std::move(out)));
    return Ok(::std::move(out));
  }
  template <class T>
  WaitTimeoutLockResult<T> wait_timeout_ms(MutexGuard<T> guard, u32 ms, Location loc = Location::caller()) const {
    return wait_timeout(::std::move(guard), Duration::from_millis(ms), loc);
  }

  /// Waits while `condition(value)` holds, for at most `dur` in total; the
  /// result is timed out only when the condition still held at the end.
  template <class T, class F>
  WaitTimeoutLockResult<T> wait_timeout_while(MutexGuard<T> guard, Duration dur, F condition,
                                              Location loc = Location::caller()) const {
    const time::Instant start = time::Instant::now();
    for (;;) {
      if (!condition(*guard)) return Ok(::std::pair<MutexGuard<T>, WaitTimeoutResult>(::std::move(guard), WaitTimeoutResult(false)));
      const Option<Duration> left = dur.checked_sub(start.elapsed());
      if (left.is_none())
        return Ok(::std::pair<MutexGuard<T>, WaitTimeoutResult>(::std::move(guard), WaitTimeoutResult(true)));
      WaitTimeoutLockResult<T> r = wait_timeout(::std::move(guard), *left, loc);
      if (r.is_err()) return r;
      guard = ::std::move(::std::move(r).value().first);
    }
  }

  void notify_one() const { inner_.notify_one(); }
  void notify_all() const { inner_.notify_all(); }

 private:
  /// Binds this condition variable to `mutex` on first use; panics for any other.
  void verify(const sys_common::mutex::MovableMutex& mutex, Location loc) const;

  sys_common::condvar::Condvar inner_;
  mutable ::std::atomic<usize> mutex_{0};
};

}  // namespace kelm::std::sync

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sync::Condvar> {
  static Result fmt(const ::kelm::std::sync::Condvar&, Formatter& f) { return f.pad("Condvar { .. }"); }
};
template <>
struct Debug<::kelm::std::sync::WaitTimeoutResult> {
  static Result fmt(const ::kelm::std::sync::WaitTimeoutResult& r, Formatter& f) {
    return f.debug_tuple("WaitTimeoutResult").field(r.timed_out()).finish();
  }
};
}  // namespace kelm::core::fmt
