// `Mutex<T>`: mutual exclusion around a value, with poisoning.
//
//   Mutex<u64> hits(0);
//   { auto g = hits.lock().unwrap(); *g += 1; }   // unlocked at scope end
//
// A guard dropped while its thread panics poisons the mutex: every later
// `lock` returns a `PoisonError` that still holds the guard.
#pragma once

#include <type_traits>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "std/src/sync/poison.hpp"
#include "std/src/sys_common/mutex.hpp"

namespace kelm::std::sync {

template <class T>
class Mutex;
class Condvar;

template <class T>
class [[nodiscard]] MutexGuard {
 public:
  MutexGuard(MutexGuard&& o) noexcept : lock_(o.lock_), poison_(o.poison_) { o.lock_ = nullptr; }
  /// Releases the mutex this guard holds, then takes over `o`'s.
  MutexGuard& operator=(MutexGuard&& o) noexcept {
    if (this != &o) {
      release();
      lock_ = o.lock_;
      poison_ = o.poison_;
      o.lock_ = nullptr;
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  /// Poisons the mutex when the thread started panicking while holding it,
  /// then unlocks.  Always inlined, also into the cleanups of a poisoned
  /// `lock().unwrap()`, so that the lock's result never needs an address
  /// and `*m.lock().unwrap() += 1` compiles to lock, add, unlock and the
  /// two poison tests.
  [[gnu::always_inline]] ~MutexGuard() { release(); }

  T& operator*() const { return lock_->data_; }
  T* operator->() const { return &lock_->data_; }

 private:
  friend class Mutex<T>;
  friend class Condvar;
  MutexGuard(Mutex<T>& lock, sys_common::poison::Guard g) : lock_(&lock), poison_(g) {}
  [[gnu::always_inline]] void release() {
    if (lock_ != nullptr) {
      lock_->poison_.done(poison_);
      lock_->inner_.raw_unlock();
      lock_ = nullptr;
    }
  }
  Mutex<T>* lock_;
  sys_common::poison::Guard poison_;
};

template <class T>
class Mutex {
 public:
  /// An unlocked, unpoisoned mutex holding `value`.
  template <class... A>
    requires ::std::is_constructible_v<T, A&&...>
  explicit Mutex(A&&... a) : data_(::std::forward<A>(a)...) {}
  /// The platform mutex lives on the heap, so a mutex may be moved while
  /// nothing holds or waits on it.
  Mutex(Mutex&& o) noexcept(::std::is_nothrow_move_constructible_v<T>)
      : inner_(::std::move(o.inner_)), poison_(o.poison_.get()), data_(::std::move(o.data_)) {}
  Mutex& operator=(Mutex&&) = delete;
  Mutex(const Mutex&) = delete;

  /// Blocks until this thread holds the mutex.  `Err` (holding the guard)
  /// when poisoned.  Locking it again on the same thread deadlocks.
  LockResult<MutexGuard<T>> lock() {
    inner_.raw_lock();
    return guard();
  }

  /// The guard when the mutex is free; `WouldBlock` otherwise, `Poisoned`
  /// (holding the guard) when poisoned.
  TryLockResult<MutexGuard<T>> try_lock() {
    if (!inner_.try_lock()) return Err(TryLockError<MutexGuard<T>>::WouldBlock());
    LockResult<MutexGuard<T>> r = guard();
    if (r.is_ok()) return Ok(::std::move(r).value());
    return Err(TryLockError<MutexGuard<T>>(::std::move(r).error()));
  }
  /// Whether a holder panicked; may change at any moment under other threads.
  bool is_poisoned() const { return poison_.get(); }
  /// The value, consuming the mutex; `Err` (holding it) when poisoned.
  LockResult<T> into_inner() && {
    if (poison_.get()) return Err(PoisonError<T>(::std::move(data_)));
    return Ok(::std::move(data_));
  }
  /// The value through exclusive access to the mutex itself (no locking).
  LockResult<T*> get_mut() {
    if (poison_.get()) return Err(PoisonError<T*>(&data_));
    return Ok(&data_);
  }

 private:
  friend class MutexGuard<T>;
  friend class Condvar;
  friend struct ::kelm::core::fmt::Debug<Mutex<T>>;
  // The guard of a lock just taken: poisoned or not, the caller holds it.
  LockResult<MutexGuard<T>> guard() {
    // The common case first, in one test: clean, and nobody panicking.
    if (poison_.clear_and_calm()) [[likely]]
      return Ok(MutexGuard<T>(*this, sys_common::poison::Guard{false}));
    MutexGuard<T> g(*this, sys_common::poison::Guard{panicking::panicking()});
    if (poison_.get()) [[unlikely]]
      return Err(PoisonError<MutexGuard<T>>(::std::move(g)));
    return Ok(::std::move(g));
  }

  sys_common::mutex::MovableMutex inner_;
  sys_common::poison::Flag poison_;
  T data_;
};

}  // namespace kelm::std::sync

namespace kelm::core::fmt {
/// `Mutex { data: .., poisoned: false, .. }`; "<locked>" as the data when
/// the mutex cannot be taken without blocking.
template <class T>
  requires Implements<T, Debug>
struct Debug<::kelm::std::sync::Mutex<T>> {
  static Result fmt(const ::kelm::std::sync::Mutex<T>& m, Formatter& f) {
    auto& mm = const_cast<::kelm::std::sync::Mutex<T>&>(m);
    builders::DebugStruct d = f.debug_struct("Mutex");
    auto r = mm.try_lock();
    if (r.is_ok()) {
      d.field("data", *r.value());
    } else if (r.error().is_poisoned()) {
      d.field("data", *(*r.error().poisoned()).get_ref());
    } else {
      d.field("data", ::kelm::std::sys_common::poison::LockedPlaceholder{});
    }
    d.field("poisoned", m.is_poisoned());
    return d.finish_non_exhaustive();
  }
};
}  // namespace kelm::core::fmt
