#include "std/src/sys/unix/rwlock.hpp"

#include <cerrno>

#include "std/src/panicking.hpp"

namespace kelm::std::sys::unix::rwlock {

namespace {

// The read locks this thread holds.  Some platforms (this one among them)
// do not track readers, so a reader asking for the write lock would wait
// for itself forever; with this record it panics instead.  A thread that
// holds more than `HELD_SLOTS` distinct locks for reading at once leaves
// the surplus unrecorded (their re-lock behaves as the platform does).
constexpr usize HELD_SLOTS = 16;
struct HeldReads {
  const RWLock* lock[HELD_SLOTS];
  usize count[HELD_SLOTS];
};
constinit thread_local HeldReads HELD = {};

void note_read(const RWLock* l) {
  usize free = HELD_SLOTS;
  for (usize i = 0; i < HELD_SLOTS; ++i) {
    if (HELD.lock[i] == l) {
      ++HELD.count[i];
      return;
    }
    if (HELD.lock[i] == nullptr && free == HELD_SLOTS) free = i;
  }
  if (free != HELD_SLOTS) {
    HELD.lock[free] = l;
    HELD.count[free] = 1;
  }
}

void forget_read(const RWLock* l) {
  for (usize i = 0; i < HELD_SLOTS; ++i) {
    if (HELD.lock[i] == l) {
      if (--HELD.count[i] == 0) HELD.lock[i] = nullptr;
      return;
    }
  }
}

bool reads_here(const RWLock* l) {
  for (usize i = 0; i < HELD_SLOTS; ++i)
    if (HELD.lock[i] == l) return true;
  return false;
}

[[noreturn, gnu::cold, gnu::noinline]] void write_deadlock() {
  panicking::begin_panic(Str("rwlock write lock would result in deadlock"));
}

}  // namespace

void RWLock::read() {
  int r = ::pthread_rwlock_rdlock(&inner_);
  if (r == EAGAIN) panicking::begin_panic(Str("rwlock maximum reader count exceeded"));
  // Granted while this thread holds the write lock: some platforms allow it.
  if (r == EDEADLK || (r == 0 && write_locked_)) {
    if (r == 0) ::pthread_rwlock_unlock(&inner_);
    panicking::begin_panic(Str("rwlock read lock would result in deadlock"));
  }
  num_readers_.fetch_add(1, ::std::memory_order_relaxed);
  note_read(this);
}

bool RWLock::try_read() {
  int r = ::pthread_rwlock_tryrdlock(&inner_);
  if (r != 0) return false;
  if (write_locked_) {
    ::pthread_rwlock_unlock(&inner_);
    return false;
  }
  num_readers_.fetch_add(1, ::std::memory_order_relaxed);
  note_read(this);
  return true;
}

void RWLock::write() {
  if (reads_here(this)) write_deadlock();
  int r = ::pthread_rwlock_wrlock(&inner_);
  // A reader count above 0 once the lock is granted means this thread reads:
  // the platform let a reader take the write lock.
  if (r == EDEADLK || (r == 0 && write_locked_) || num_readers_.load(::std::memory_order_relaxed) != 0) {
    if (r == 0) ::pthread_rwlock_unlock(&inner_);
    write_deadlock();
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
  forget_read(this);
  num_readers_.fetch_sub(1, ::std::memory_order_relaxed);
  ::pthread_rwlock_unlock(&inner_);
}

void RWLock::write_unlock() {
  write_locked_ = false;
  ::pthread_rwlock_unlock(&inner_);
}

void RWLock::destroy() { (void)::pthread_rwlock_destroy(&inner_); }

}  // namespace kelm::std::sys::unix::rwlock
