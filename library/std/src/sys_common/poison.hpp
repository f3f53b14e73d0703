// Poisoning: a lock whose guard was dropped by a panic is marked, and every
// later acquisition reports it (`PoisonError`) while still handing over
// the guard, so the caller may inspect or repair the data.
#pragma once

#include <atomic>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/result.hpp"
#include "std/src/panicking.hpp"

namespace kelm::std::sys_common::poison {

/// Whether the thread was panicking when it took the lock.
struct Guard {
  bool panicking;
};

/// A lock was poisoned; it is held and `into_inner` gives its guard.
template <class T>
class PoisonError {
 public:
  explicit PoisonError(T guard) : guard_(::std::move(guard)) {}
  // The destructor is inlined into cleanups (see `MutexGuard`'s); the
  // rest is spelled out only because it is declared.
  PoisonError(PoisonError&&) = default;
  PoisonError(const PoisonError&) = default;
  PoisonError& operator=(PoisonError&&) = default;
  PoisonError& operator=(const PoisonError&) = default;
  [[gnu::always_inline]] ~PoisonError() = default;
  T into_inner() && { return ::std::move(guard_); }
  const T& get_ref() const { return guard_; }
  T& get_mut() { return guard_; }

 private:
  T guard_;
};

/// Why a `try_lock` gave no guard.
template <class T>
class TryLockError {
 public:
  static TryLockError WouldBlock() { return TryLockError(); }
  TryLockError(PoisonError<T> e) : poisoned_(::std::move(e)) {}  // NOLINT: a conversion
  bool is_would_block() const { return poisoned_.is_none(); }
  bool is_poisoned() const { return poisoned_.is_some(); }
  /// The poisoned variant's error; None for WouldBlock.
  Option<PoisonError<T>>& poisoned() { return poisoned_; }
  const Option<PoisonError<T>>& poisoned() const { return poisoned_; }

 private:
  TryLockError() = default;
  Option<PoisonError<T>> poisoned_;
};

template <class T>
using LockResult = Result<T, PoisonError<T>>;
template <class T>
using TryLockResult = Result<T, TryLockError<T>>;

/// The poison flag of one lock.  Set once, never cleared.
class Flag {
 public:
  constexpr Flag() = default;
  /// A flag that starts set (for a lock moved from a poisoned one).
  constexpr explicit Flag(bool failed) : failed_(failed ? 1 : 0) {}
  /// Records whether this thread panics now; `Err` when the flag is set.
  Result<Guard, PoisonError<Guard>> borrow() const {
    const Guard g{panicking::panicking()};
    if (get()) return Err(PoisonError<Guard>(g));
    return Ok(g);
  }
  /// At a guard's drop: poisons when the thread began panicking while it
  /// held the lock.
  void done(const Guard& g) const {
    // While no thread anywhere panics, one load of the process-wide count.
    if (panicking::panic_count::GLOBAL_PANIC_COUNT.load(::std::memory_order_relaxed) != 0) [[unlikely]]
      done_slow(g.panicking);
  }
  bool get() const { return failed_.load(::std::memory_order_relaxed) != 0; }
  /// True when the flag is clear and no thread anywhere panics, so a lock
  /// just taken is `Ok` with a guard that was not panicking: the common case
  /// of every acquisition, in one test.
  bool clear_and_calm() const {
    const usize panics = panicking::panic_count::GLOBAL_PANIC_COUNT.load(::std::memory_order_relaxed);
    return (panics | failed_.load(::std::memory_order_relaxed)) == 0;
  }

 private:
  [[gnu::cold, gnu::noinline]] void done_slow(bool was_panicking) const {
    if (!was_panicking && panicking::panicking()) failed_.store(1, ::std::memory_order_relaxed);
  }
  // 0 or 1; a byte rather than a bool so that `clear_and_calm` can merge it
  // into the panic count without normalising it first.
  mutable ::std::atomic<u8> failed_{0};
};

/// Shown as the data of a lock that is held elsewhere.
struct LockedPlaceholder {};

/// `r` with its guard (or the poisoned guard) turned into `f(guard)`.
template <class G, class F>
auto map_result(Result<G, PoisonError<G>> r, F&& f) -> LockResult<::std::invoke_result_t<F&, G>> {
  using U = ::std::invoke_result_t<F&, G>;
  if (r.is_ok()) return Ok(f(::std::move(r).value()));
  return Err(PoisonError<U>(f(::std::move(r).error().into_inner())));
}

}  // namespace kelm::std::sys_common::poison

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sys_common::poison::LockedPlaceholder> {
  static Result fmt(const ::kelm::std::sys_common::poison::LockedPlaceholder&, Formatter& f) {
    return f.write_str("<locked>");
  }
};
/// The quoted text "PoisonError { inner: .. }" (the guard is not shown).
template <class T>
struct Debug<::kelm::std::sys_common::poison::PoisonError<T>> {
  static Result fmt(const ::kelm::std::sys_common::poison::PoisonError<T>&, Formatter& f) {
    return Debug<Str>::fmt("PoisonError { inner: .. }", f);
  }
};
template <class T>
struct Display<::kelm::std::sys_common::poison::PoisonError<T>> {
  static Result fmt(const ::kelm::std::sys_common::poison::PoisonError<T>&, Formatter& f) {
    return f.pad("poisoned lock: another task failed inside");
  }
};
template <class T>
struct Debug<::kelm::std::sys_common::poison::TryLockError<T>> {
  static Result fmt(const ::kelm::std::sys_common::poison::TryLockError<T>& e, Formatter& f) {
    if (e.is_would_block()) return f.write_str("WouldBlock");
    return f.debug_tuple("Poisoned").field(*e.poisoned()).finish();
  }
};
template <class T>
struct Display<::kelm::std::sys_common::poison::TryLockError<T>> {
  static Result fmt(const ::kelm::std::sys_common::poison::TryLockError<T>& e, Formatter& f) {
    return f.pad(e.is_would_block() ? Str("try_lock failed because the operation would block")
                                    : Str("poisoned lock: another task failed inside"));
  }
};
}  // namespace kelm::core::fmt
