#include "std/src/sys_common/thread_parker.hpp"

#include "core/src/macros.hpp"

namespace kelm::std::sys_common::thread_parker::generic {

namespace {
bool cas(::std::atomic<usize>& a, usize from, usize to) {
  return a.compare_exchange_strong(from, to, ::std::memory_order_seq_cst);
}
}  // namespace

void Parker::park() {
  // A pending notification needs no lock.
  if (cas(state_, NOTIFIED, EMPTY)) return;
  sync::MutexGuard<Unit> m = lock_.lock().unwrap();
  usize found = EMPTY;
  if (!state_.compare_exchange_strong(found, PARKED, ::std::memory_order_seq_cst)) {
    if (found == NOTIFIED) {
      // Notified between the first check and taking the lock.
      const usize old = state_.exchange(EMPTY, ::std::memory_order_seq_cst);
      KELM_ASSERT_EQ(old, NOTIFIED, "park state changed unexpectedly");
      return;
    }
    ::kelm::core::panicking::panic("inconsistent park state");
  }
  for (;;) {
    m = cvar_.wait(::std::move(m)).unwrap();
    if (cas(state_, NOTIFIED, EMPTY)) return;
    // Spurious: sleep again.
  }
}

void Parker::park_timeout(::kelm::core::time::Duration dur) {
  if (cas(state_, NOTIFIED, EMPTY)) return;
  sync::MutexGuard<Unit> m = lock_.lock().unwrap();
  usize found = EMPTY;
  if (!state_.compare_exchange_strong(found, PARKED, ::std::memory_order_seq_cst)) {
    if (found == NOTIFIED) {
      const usize old = state_.exchange(EMPTY, ::std::memory_order_seq_cst);
      KELM_ASSERT_EQ(old, NOTIFIED, "park state changed unexpectedly");
      return;
    }
    ::kelm::core::panicking::panic("inconsistent park_timeout state");
  }
  // One wait only: a timeout and a spurious wake-up look alike and both
  // simply return; the caller re-checks its condition.
  auto r = cvar_.wait_timeout(::std::move(m), dur).unwrap();
  const usize old = state_.exchange(EMPTY, ::std::memory_order_seq_cst);
  if (old != NOTIFIED && old != PARKED) KELM_PANIC("inconsistent park_timeout state: {}", old);
}

void Parker::unpark() {
  // Always a write, so the woken thread synchronises with this call.
  switch (state_.exchange(NOTIFIED, ::std::memory_order_seq_cst)) {
    case EMPTY:
    case NOTIFIED:
      return;
    case PARKED:
      break;
    default:
      ::kelm::core::panicking::panic("inconsistent state in unpark");
  }
  // The parked thread set PARKED under the lock and holds it until its
  // wait releases it: taking the lock here waits for it to be really
  // asleep, so the notification cannot fall between its check and its wait.
  { auto g = lock_.lock().unwrap(); }
  cvar_.notify_one();
}

}  // namespace kelm::std::sys_common::thread_parker::generic
