// Owned forms of the platform mutex.  `StaticMutex` lives in static storage
// for the whole process (never typed, never destroyed); `MovableMutex` keeps
// its platform mutex in a heap block, so its owner may move while the
// platform object stays where the OS expects it.
#pragma once

#include <utility>

#include "alloc/src/boxed.hpp"
#include "std/src/sys/unix/mutex.hpp"

namespace kelm::std::sys_common::mutex {

class StaticMutex;

/// Holds a `StaticMutex` until the end of its scope (unwinding included).
class [[nodiscard]] StaticMutexGuard {
 public:
  StaticMutexGuard(const StaticMutexGuard&) = delete;
  StaticMutexGuard& operator=(const StaticMutexGuard&) = delete;
  ~StaticMutexGuard();

 private:
  friend class StaticMutex;
  explicit StaticMutexGuard(sys::unix::mutex::Mutex& m) : lock_(&m) {}
  sys::unix::mutex::Mutex* lock_;
};

class StaticMutex {
 public:
  constexpr StaticMutex() = default;
  StaticMutex(const StaticMutex&) = delete;
  StaticMutex& operator=(const StaticMutex&) = delete;

  /// Blocks until the mutex is held; the guard releases it.  Locking it
  /// again on the same thread deadlocks.
  StaticMutexGuard lock() {
    inner_.lock();
    return StaticMutexGuard(inner_);
  }
  /// For callers that pair lock and unlock themselves (across a fork).
  void raw_lock() { inner_.lock(); }
  void raw_unlock() { inner_.unlock(); }

 private:
  sys::unix::mutex::Mutex inner_;
};

inline StaticMutexGuard::~StaticMutexGuard() { lock_->unlock(); }

class MovableMutex {
 public:
  /// A NORMAL mutex in a fresh heap block; allocation failure aborts
  /// through the allocation-error path.
  MovableMutex() : inner_(Box<sys::unix::mutex::Mutex>::make()) { inner_->init(); }
  MovableMutex(MovableMutex&&) noexcept = default;
  MovableMutex& operator=(MovableMutex&&) = delete;
  MovableMutex(const MovableMutex&) = delete;
  ~MovableMutex() {
    if (inner_.get() != nullptr) inner_->destroy();
  }

  /// The platform mutex, for condition-variable waits.
  sys::unix::mutex::Mutex& raw() const { return *inner_; }
  void raw_lock() const { inner_->lock(); }
  bool try_lock() const { return inner_->try_lock(); }
  void raw_unlock() const { inner_->unlock(); }

 private:
  Box<sys::unix::mutex::Mutex> inner_;
};

}  // namespace kelm::std::sys_common::mutex
