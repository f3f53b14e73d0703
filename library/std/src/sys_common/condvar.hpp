// A condition variable that owns its platform object in a heap block, so
// the owner may move.  Waits take the `MovableMutex` the caller holds.
#pragma once

#include "alloc/src/boxed.hpp"
#include "core/src/time.hpp"
#include "std/src/sys/unix/condvar.hpp"
#include "std/src/sys_common/mutex.hpp"

namespace kelm::std::sys_common::condvar {

class Condvar {
 public:
  Condvar() : inner_(Box<sys::unix::condvar::Condvar>::make()) { inner_->init(); }
  Condvar(Condvar&&) noexcept = default;
  Condvar& operator=(Condvar&&) = delete;
  Condvar(const Condvar&) = delete;
  ~Condvar() {
    if (inner_.get() != nullptr) inner_->destroy();
  }

  void notify_one() const { inner_->notify_one(); }
  void notify_all() const { inner_->notify_all(); }
  /// `mutex` is held by the caller; released while asleep, held again on return.
  void wait(const mutex::MovableMutex& mutex) const { inner_->wait(mutex.raw()); }
  /// As `wait`, for at most `dur`; true when woken before `dur` passed.
  bool wait_timeout(const mutex::MovableMutex& mutex, ::kelm::core::time::Duration dur) const {
    return inner_->wait_timeout(mutex.raw(), dur);
  }

 private:
  Box<sys::unix::condvar::Condvar> inner_;
};

}  // namespace kelm::std::sys_common::condvar
