/*
 * Records the first mutex's address in an atomic word, where 0 means unbound.
 */
#include "std/src/sync/condvar.hpp"

namespace kelm::std::sync {

void Condvar::verify(const sys_common::mutex::MovableMutex& mutex, Location loc) const {
  const usize addr = reinterpret_cast<usize>(&mutex.raw());
  usize expected = 0;
  if (mutex_.compare_exchange_strong(expected, addr, ::std::memory_order_seq_cst)) return;
  // The failed exchange loaded the bound address into `expected`.
  if (expected != addr) [[unlikely]]
    ::kelm::core::panicking::panic("attempted to use a condition variable with two mutexes", loc);
}

}  // namespace kelm::std::sync
