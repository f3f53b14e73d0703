// The blocking primitive behind `park`/`unpark`: a state word, and a mutex
// and condition variable for the sleeping part.
//
//   EMPTY --park--> PARKED --unpark--> NOTIFIED --(owner wakes)--> EMPTY
//   EMPTY --unpark--> NOTIFIED   (the next park returns at once)
//
// Only the owning thread parks; any thread may unpark.
#pragma once

#include <atomic>

#include "core/src/time.hpp"
#include "std/src/sync/condvar.hpp"
#include "std/src/sync/mutex.hpp"

namespace kelm::std::sys_common::thread_parker::generic {

inline constexpr usize EMPTY = 0;
inline constexpr usize PARKED = 1;
inline constexpr usize NOTIFIED = 2;

class Parker {
 public:
  Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  /// Blocks until a notification is available, and consumes it.  Panics
  /// "inconsistent park state" when the state word is corrupt.
  void park();
  /// As `park`, for at most `dur`; returns on timeout too (and on spurious
  /// wake-ups).  Panics "inconsistent park_timeout state..." on corruption.
  void park_timeout(::kelm::core::time::Duration dur);
  /// Makes a notification available and wakes the owner if it sleeps.
  void unpark();

  usize state() const { return state_.load(::std::memory_order_seq_cst); }

 private:
  ::std::atomic<usize> state_{EMPTY};
  sync::Mutex<Unit> lock_;
  sync::Condvar cvar_;
};

}  // namespace kelm::std::sys_common::thread_parker::generic
