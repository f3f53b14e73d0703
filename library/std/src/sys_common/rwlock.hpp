// Owned forms of the platform reader-writer lock: `StaticRWLock` in static
// storage, never destroyed, with guards that release it at the end of their
// scope (also while a panic unwinds); `RWLock` in a heap block, so that its
// owner may move, destroyed with it.
#pragma once

#include "alloc/src/boxed.hpp"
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

/// The platform lock in its own heap block; the misuse panics of the
/// platform lock apply to `read` and `write`.
class RWLock {
 public:
  RWLock() : inner_(Box<sys::unix::rwlock::RWLock>::make()) {}
  RWLock(RWLock&&) noexcept = default;
  RWLock& operator=(RWLock&&) = delete;
  RWLock(const RWLock&) = delete;
  ~RWLock() { destroy(); }

  void read() const { inner_->read(); }
  bool try_read() const { return inner_->try_read(); }
  void write() const { inner_->write(); }
  bool try_write() const { return inner_->try_write(); }
  void read_unlock() const { inner_->read_unlock(); }
  void write_unlock() const { inner_->write_unlock(); }
  /// Releases the platform object early; the lock must not be held.
  /// (The destructor calls it; calling it twice is harmless.)
  void destroy() {
    if (inner_.get() != nullptr) {
      inner_->destroy();
      Box<sys::unix::rwlock::RWLock> gone(::std::move(inner_));
    }
  }

 private:
  Box<sys::unix::rwlock::RWLock> inner_;
};

}  // namespace kelm::std::sys_common::rwlock
