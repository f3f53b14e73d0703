// The platform reader-writer lock, with the bookkeeping that turns a thread
// re-locking a lock it already holds into a panic instead of a deadlock or
// a silently shared write lock.
#pragma once

#include <atomic>
#include <pthread.h>

#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::rwlock {

class RWLock {
 public:
  constexpr RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  /// Shared lock.  Panics "rwlock maximum reader count exceeded", or "rwlock
  /// read lock would result in deadlock" when this thread holds the write
  /// lock (which then stays held).
  void read();
  /// Shared lock if free of writers; never blocks.
  bool try_read();
  /// Exclusive lock.  Panics "rwlock write lock would result in deadlock"
  /// when this thread already holds the lock in either mode.
  void write();
  bool try_write();
  void read_unlock();
  void write_unlock();
  /// Releases the platform object; the lock must not be held.
  void destroy();

 private:
  pthread_rwlock_t inner_ = PTHREAD_RWLOCK_INITIALIZER;
  // Only touched by a thread that holds the platform lock.
  bool write_locked_ = false;
  ::std::atomic<usize> num_readers_{0};
};

}  // namespace kelm::std::sys::unix::rwlock
