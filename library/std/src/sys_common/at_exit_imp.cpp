#include "std/src/sys_common/at_exit_imp.hpp"

#include "alloc/src/vec.hpp"
#include "std/src/sys_common/mutex.hpp"

namespace kelm::std::sys_common::at_exit_imp {

namespace {

using Queue = Vec<Box<ExitHook>>;

// Cleanup has finished for good: the queue's address is this sentinel.
Queue* const DONE = reinterpret_cast<Queue*>(usize(1));

mutex::StaticMutex LOCK;
Queue* QUEUE = nullptr;  // guarded by LOCK; null while nothing is queued

}  // namespace

bool push(Box<ExitHook> f) {
  auto guard = LOCK.lock();
  if (QUEUE == DONE) return false;  // `f` is dropped after the unlock
  if (QUEUE == nullptr) QUEUE = Box<Queue>::make().into_raw();
  QUEUE->push(::std::move(f));
  return true;
}

void cleanup() {
  for (usize i = 1; i <= ITERS; ++i) {
    Queue* queue;
    {
      auto guard = LOCK.lock();
      queue = QUEUE;
      QUEUE = i == ITERS ? DONE : nullptr;
    }
    if (queue == DONE) ::kelm::core::panicking::panic("assertion failed: queue != DONE");
    if (queue != nullptr) {
      // Hooks run without the lock, so they may queue more (for the next pass).
      Box<Any> owned = Box<Any>::from_raw({queue, &::kelm::alloc::boxed::BOX_VTABLE<Queue>});
      for (usize j = 0; j < queue->len(); ++j) (*queue)[j]->call();
    }
  }
}

}  // namespace kelm::std::sys_common::at_exit_imp
