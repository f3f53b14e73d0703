// The platform mutexes.  `Mutex` starts as the platform's static image (so
// it can live in a static) and becomes a NORMAL mutex through `init`;
// `ReentrantMutex` is RECURSIVE and usable only after `init`.  Neither may
// move once it has been used; the owners in sys_common guarantee that.
#pragma once

#include <pthread.h>

#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::mutex {

class Mutex {
 public:
  /// The static image: usable at once with the platform's default type.
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  /// Makes this a NORMAL mutex (relocking deadlocks instead of erroring);
  /// only for a mutex that is neither locked nor static.
  void init();
  void lock() { (void)::pthread_mutex_lock(&inner_); }
  /// True when the lock was free and is now held.
  bool try_lock() { return ::pthread_mutex_trylock(&inner_) == 0; }
  void unlock() { (void)::pthread_mutex_unlock(&inner_); }
  /// Releases the platform object; the mutex must not be locked.
  void destroy() { (void)::pthread_mutex_destroy(&inner_); }
  pthread_mutex_t* raw() { return &inner_; }

 private:
  pthread_mutex_t inner_ = PTHREAD_MUTEX_INITIALIZER;
};

class ReentrantMutex {
 public:
  /// Unusable until `init`; content unspecified.
  static ReentrantMutex uninitialized() { return ReentrantMutex(); }
  ReentrantMutex(const ReentrantMutex&) = delete;
  ReentrantMutex& operator=(const ReentrantMutex&) = delete;
  ReentrantMutex(ReentrantMutex&&) = delete;

  /// Makes this a RECURSIVE mutex at its final address.
  void init();
  void lock() { (void)::pthread_mutex_lock(&inner_); }
  bool try_lock() { return ::pthread_mutex_trylock(&inner_) == 0; }
  void unlock() { (void)::pthread_mutex_unlock(&inner_); }
  void destroy() { (void)::pthread_mutex_destroy(&inner_); }

 private:
  ReentrantMutex() = default;
  pthread_mutex_t inner_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace kelm::std::sys::unix::mutex
