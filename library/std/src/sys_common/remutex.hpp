// A recursive mutex that owns data: the same thread may lock it again while
// it holds it, so the guard gives shared access only.  No poisoning.
//
// The owner constructs it in place, calls `init` once at its final address,
// and never moves it afterwards (the platform mutex must not move).
#pragma once

#include <utility>

#include "core/src/option.hpp"
#include "std/src/sys/unix/mutex.hpp"

namespace kelm::std::sys_common::remutex {

template <class T>
class ReentrantMutex;

template <class T>
class [[nodiscard]] ReentrantMutexGuard {
 public:
  ReentrantMutexGuard(ReentrantMutexGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  ReentrantMutexGuard(const ReentrantMutexGuard&) = delete;
  ReentrantMutexGuard& operator=(const ReentrantMutexGuard&) = delete;
  ~ReentrantMutexGuard() {
    if (lock_ != nullptr) lock_->inner_.unlock();
  }
  const T& operator*() const { return lock_->data_; }
  const T* operator->() const { return &lock_->data_; }

 private:
  friend class ReentrantMutex<T>;
  explicit ReentrantMutexGuard(const ReentrantMutex<T>& lock) : lock_(&lock) {}
  const ReentrantMutex<T>* lock_;
};

template <class T>
class ReentrantMutex {
 public:
  /// Not usable until `init`.
  template <class... A>
  explicit ReentrantMutex(::std::in_place_t, A&&... a)
      : inner_(sys::unix::mutex::ReentrantMutex::uninitialized()), data_(::std::forward<A>(a)...) {}
  ReentrantMutex(const ReentrantMutex&) = delete;
  ReentrantMutex& operator=(const ReentrantMutex&) = delete;
  ~ReentrantMutex() { inner_.destroy(); }

  /// Makes the mutex usable; once, at its final address.
  void init() { inner_.init(); }
  /// Blocks until held by this thread (at once when it already holds it).
  ReentrantMutexGuard<T> lock() const {
    inner_.lock();
    return ReentrantMutexGuard<T>(*this);
  }
  /// The guard when the mutex is free or already held by this thread.
  Option<ReentrantMutexGuard<T>> try_lock() const {
    if (!inner_.try_lock()) return None;
    return Option<ReentrantMutexGuard<T>>(ReentrantMutexGuard<T>(*this));
  }

 private:
  friend class ReentrantMutexGuard<T>;
  mutable sys::unix::mutex::ReentrantMutex inner_;
  T data_;
};

}  // namespace kelm::std::sys_common::remutex
