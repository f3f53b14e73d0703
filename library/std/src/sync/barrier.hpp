// `Barrier`: lets a party of `n` threads wait until all of them have
// arrived, then releases them together; exactly one of each party is told
// it is the leader.  The barrier is reusable at once for the next party.
#pragma once

#include "core/src/fmt/builders.hpp"
#include "std/src/sync/condvar.hpp"
#include "std/src/sync/mutex.hpp"

namespace kelm::std::sync {

class BarrierWaitResult {
 public:
  constexpr explicit BarrierWaitResult(bool is_leader) : is_leader_(is_leader) {}
  constexpr bool is_leader() const { return is_leader_; }

 private:
  bool is_leader_;
};

struct BarrierState {
  usize count = 0;          // threads arrived in the current generation
  usize generation_id = 0;  // wraps
};

class Barrier {
 public:
  /// A barrier for parties of `n`; with 0 or 1 every caller leads at once.
  explicit Barrier(usize n) : num_threads_(n) {}
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  /// Blocks until `n` threads have called `wait` in this generation.
  /// Panics with the unwrap message when the barrier's mutex is poisoned.
  BarrierWaitResult wait();

 private:
  Mutex<BarrierState> lock_;
  Condvar cvar_;
  usize num_threads_;
};

}  // namespace kelm::std::sync

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sync::Barrier> {
  static Result fmt(const ::kelm::std::sync::Barrier&, Formatter& f) { return f.pad("Barrier { .. }"); }
};
template <>
struct Debug<::kelm::std::sync::BarrierWaitResult> {
  static Result fmt(const ::kelm::std::sync::BarrierWaitResult& r, Formatter& f) {
    return f.debug_struct("BarrierWaitResult").field("is_leader", r.is_leader()).finish();
  }
};
}  // namespace kelm::core::fmt
