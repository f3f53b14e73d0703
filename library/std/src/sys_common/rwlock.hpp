// A reader-writer lock in static storage, never destroyed, with guards that
// release it at the end of their scope (also while a panic unwinds).
#pragma once

#include "std/src/sys/unix/rwlock.hpp"

namespace kelm::std::sys_common::rwlock {

class StaticRWLock;

class StaticRWLockReadGuard {
 public:
  StaticRWLockReadGuard(const StaticRWLockReadGuard&) = delete;
  StaticRWLockReadGuard& operator=(const StaticRWLockReadGuard&) = delete;
  ~StaticRWLockReadGuard();

 private:
  friend class StaticRWLock;
  explicit StaticRWLockReadGuard(sys::unix::rwlock::RWLock& lock) : lock_(&lock) {}
  sys::unix::rwlock::RWLock* lock_;
};

class StaticRWLockWriteGuard {
 public:
  StaticRWLockWriteGuard(const StaticRWLockWriteGuard&) = delete;
  StaticRWLockWriteGuard& operator=(const StaticRWLockWriteGuard&) = delete;
  ~StaticRWLockWriteGuard();

 private:
  friend class StaticRWLock;
  explicit StaticRWLockWriteGuard(sys::unix::rwlock::RWLock& lock) : lock_(&lock) {}
  sys::unix::rwlock::RWLock* lock_;
};

class StaticRWLock {
 public:
  constexpr StaticRWLock() = default;
  /// Shared access until the guard goes; the platform lock's misuse panics apply.
  [[nodiscard]] StaticRWLockReadGuard read() {
    inner_.read();
    return StaticRWLockReadGuard(inner_);
  }
  /// Exclusive access until the guard goes.
  [[nodiscard]] StaticRWLockWriteGuard write() {
    inner_.write();
    return StaticRWLockWriteGuard(inner_);
  }

 private:
  sys::unix::rwlock::RWLock inner_;
};

inline StaticRWLockReadGuard::~StaticRWLockReadGuard() { lock_->read_unlock(); }
inline StaticRWLockWriteGuard::~StaticRWLockWriteGuard() { lock_->write_unlock(); }

}  // namespace kelm::std::sys_common::rwlock
