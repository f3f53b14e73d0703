// `RwLock<T>`: many readers or one writer around a value, with poisoning.
//
//   RwLock<Config> cfg(load());
//   { auto r = cfg.read().unwrap(); use(*r); }
//   { auto w = cfg.write().unwrap(); w->reload(); }
//
// Only a write guard dropped by a panic poisons the lock; a reader that
// panics leaves it clean.  A thread that holds the lock and asks for it
// again (read after write, write after read or write) panics instead of
// deadlocking.
#pragma once

#include <type_traits>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "std/src/sync/poison.hpp"
#include "std/src/sys_common/rwlock.hpp"

namespace kelm::std::sync {

template <class T>
class RwLock;

template <class T>
class [[nodiscard]] RwLockReadGuard {
 public:
  RwLockReadGuard(RwLockReadGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  RwLockReadGuard& operator=(RwLockReadGuard&&) = delete;
  RwLockReadGuard(const RwLockReadGuard&) = delete;
  ~RwLockReadGuard() {
    if (lock_ != nullptr) lock_->inner_.read_unlock();
  }
  const T& operator*() const { return lock_->data_; }
  const T* operator->() const { return &lock_->data_; }

 private:
  friend class RwLock<T>;
  explicit RwLockReadGuard(const RwLock<T>& lock) : lock_(&lock) {}
  const RwLock<T>* lock_;
};

template <class T>
class [[nodiscard]] RwLockWriteGuard {
 public:
  RwLockWriteGuard(RwLockWriteGuard&& o) noexcept : lock_(o.lock_), poison_(o.poison_) { o.lock_ = nullptr; }
  RwLockWriteGuard& operator=(RwLockWriteGuard&&) = delete;
  RwLockWriteGuard(const RwLockWriteGuard&) = delete;
  ~RwLockWriteGuard() {
    if (lock_ != nullptr) {
      lock_->poison_.done(poison_);
      lock_->inner_.write_unlock();
    }
  }
  T& operator*() const { return lock_->data_; }
  T* operator->() const { return &lock_->data_; }

 private:
  friend class RwLock<T>;
  RwLockWriteGuard(RwLock<T>& lock, sys_common::poison::Guard g) : lock_(&lock), poison_(g) {}
  RwLock<T>* lock_;
  sys_common::poison::Guard poison_;
};

template <class T>
class RwLock {
 public:
  template <class... A>
    requires ::std::is_constructible_v<T, A&&...>
  explicit RwLock(A&&... a) : data_(::std::forward<A>(a)...) {}
  /// Only while nothing holds the lock.
  RwLock(RwLock&& o) noexcept(::std::is_nothrow_move_constructible_v<T>)
      : inner_(::std::move(o.inner_)), poison_(o.poison_.get()), data_(::std::move(o.data_)) {}
  RwLock& operator=(RwLock&&) = delete;
  RwLock(const RwLock&) = delete;

  /// Shared access; blocks while a writer holds it.  `Err` (holding the
  /// guard) when poisoned.  Panics "rwlock read lock would result in
  /// deadlock" when this thread holds the write lock.
  LockResult<RwLockReadGuard<T>> read() const {
    inner_.read();
    return read_guard();
  }
  /// As `read` without blocking: `WouldBlock` when a writer holds it.
  TryLockResult<RwLockReadGuard<T>> try_read() const {
    if (!inner_.try_read()) return Err(TryLockError<RwLockReadGuard<T>>::WouldBlock());
    return lift(read_guard());
  }
  /// Exclusive access; blocks while anyone holds it.  Panics "rwlock write
  /// lock would result in deadlock" when this thread holds it already.
  LockResult<RwLockWriteGuard<T>> write() {
    inner_.write();
    return write_guard();
  }
  TryLockResult<RwLockWriteGuard<T>> try_write() {
    if (!inner_.try_write()) return Err(TryLockError<RwLockWriteGuard<T>>::WouldBlock());
    return lift(write_guard());
  }
  bool is_poisoned() const { return poison_.get(); }
  LockResult<T> into_inner() && {
    if (poison_.get()) return Err(PoisonError<T>(::std::move(data_)));
    return Ok(::std::move(data_));
  }
  LockResult<T*> get_mut() {
    if (poison_.get()) return Err(PoisonError<T*>(&data_));
    return Ok(&data_);
  }

 private:
  friend class RwLockReadGuard<T>;
  friend class RwLockWriteGuard<T>;
  LockResult<RwLockReadGuard<T>> read_guard() const {
    return sys_common::poison::map_result(poison_.borrow(),
                                          [this](sys_common::poison::Guard) { return RwLockReadGuard<T>(*this); });
  }
  LockResult<RwLockWriteGuard<T>> write_guard() {
    return sys_common::poison::map_result(
        poison_.borrow(), [this](sys_common::poison::Guard g) { return RwLockWriteGuard<T>(*this, g); });
  }
  template <class G>
  static TryLockResult<G> lift(LockResult<G> r) {
    if (r.is_ok()) return Ok(::std::move(r).value());
    return Err(TryLockError<G>(::std::move(r).error()));
  }

  sys_common::rwlock::RWLock inner_;
  sys_common::poison::Flag poison_;
  T data_;
};

}  // namespace kelm::std::sync

namespace kelm::core::fmt {
/// `RwLock { data: .., poisoned: false, .. }`; "<locked>" while a writer
/// holds it.
template <class T>
  requires Implements<T, Debug>
struct Debug<::kelm::std::sync::RwLock<T>> {
  static Result fmt(const ::kelm::std::sync::RwLock<T>& l, Formatter& f) {
    builders::DebugStruct d = f.debug_struct("RwLock");
    auto r = l.try_read();
    if (r.is_ok()) {
      d.field("data", *r.value());
    } else if (r.error().is_poisoned()) {
      d.field("data", *(*r.error().poisoned()).get_ref());
    } else {
      d.field("data", ::kelm::std::sys_common::poison::LockedPlaceholder{});
    }
    d.field("poisoned", l.is_poisoned());
    return d.finish_non_exhaustive();
  }
};
}  // namespace kelm::core::fmt
