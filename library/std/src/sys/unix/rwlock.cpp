#include "std/src/sys/unix/rwlock.hpp"

#include <cerrno>

#include "std/src/panicking.hpp"

namespace kelm::std::sys::unix::rwlock {

void RWLock::read() {
  int r = ::pthread_rwlock_rdlock(&inner_);
  if (r == EAGAIN) panicking::begin_panic(Str("rwlock maximum reader count exceeded"));
  // Granted while this thread holds the write lock: some platforms allow it.
  if (r == EDEADLK || (r == 0 && write_locked_)) {
    if (r == 0) ::pthread_rwlock_unlock(&inner_);
    panicking::begin_panic(Str("rwlock read lock would result in deadlock"));
  }
  num_readers_.fetch_add(1, ::std::memory_order_relaxed);
}

bool RWLock::try_read() {
  int r = ::pthread_rwlock_tryrdlock(&inner_);
  if (r != 0) return false;
  if (write_locked_) {
    ::pthread_rwlock_unlock(&inner_);
    return false;
  }
  num_readers_.fetch_add(1, ::std::memory_order_relaxed);
  return true;
}

void RWLock::write() {
  int r = ::pthread_rwlock_wrlock(&inner_);
  // A reader count above 0 once the lock is granted means this thread reads:
  // the platform let a reader take the write lock.
  if (r == EDEADLK || (r == 0 && write_locked_) || num_readers_.load(::std::memory_order_relaxed) != 0) {
    if (r == 0) ::pthread_rwlock_unlock(&inner_);
    panicking::begin_panic(Str("rwlock write lock would result in deadlock"));
  }
  write_locked_ = true;
}

bool RWLock::try_write() {
  int r = ::pthread_rwlock_trywrlock(&inner_);
  if (r != 0) return false;
  if (write_locked_ || num_readers_.load(::std::memory_order_relaxed) != 0) {
    ::pthread_rwlock_unlock(&inner_);
    return false;
  }
  write_locked_ = true;
  return true;
}

void RWLock::read_unlock() {
  num_readers_.fetch_sub(1, ::std::memory_order_relaxed);
  ::pthread_rwlock_unlock(&inner_);
}

void RWLock::write_unlock() {
  write_locked_ = false;
  ::pthread_rwlock_unlock(&inner_);
}

void RWLock::destroy() { (void)::pthread_rwlock_destroy(&inner_); }

}  // namespace kelm::std::sys::unix::rwlock
