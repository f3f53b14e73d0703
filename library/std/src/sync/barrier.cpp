#include "std/src/sync/barrier.hpp"

namespace kelm::std::sync {

BarrierWaitResult Barrier::wait() {
  MutexGuard<BarrierState> guard = lock_.lock().unwrap();
  const usize local_gen = guard->generation_id;
  guard->count += 1;
  if (guard->count < num_threads_) {
    // The generation test keeps early arrivals of the next party from
    // releasing this one.
    while (local_gen == guard->generation_id && guard->count < num_threads_) {
      guard = cvar_.wait(::std::move(guard)).unwrap();
    }
    return BarrierWaitResult(false);
  }
  guard->count = 0;
  guard->generation_id += 1;
  cvar_.notify_all();
  return BarrierWaitResult(true);
}

}  // namespace kelm::std::sync
