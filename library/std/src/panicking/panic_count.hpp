// How many panics are in progress: process-wide and on the calling thread.
//
// The split makes the common question "is this thread panicking?" one load
// of a global word while no thread anywhere panics; the thread's own count
// is read only while some thread does.
#pragma once

#include <atomic>

#include "core/src/primitive.hpp"

namespace kelm::std::panicking::panic_count {

/// The sum of every thread's count (between the two updates of one
/// operation it may briefly differ).
extern ::std::atomic<usize> GLOBAL_PANIC_COUNT;

/// Counts a panic starting on this thread; returns the thread's new count.
usize increase();
/// Counts a panic ending on this thread (it was caught); returns the new count.
usize decrease();
/// This thread's count.
usize get();

[[gnu::noinline]] bool is_zero_slow_path();

/// Whether this thread has no panic in progress.
inline bool is_zero() {
  if (GLOBAL_PANIC_COUNT.load(::std::memory_order_relaxed) == 0) [[likely]]
    return true;
  return is_zero_slow_path();
}

}  // namespace kelm::std::panicking::panic_count
