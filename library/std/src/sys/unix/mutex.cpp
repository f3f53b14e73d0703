/*
 * Gives both mutex classes their platform type through one helper; the attribute object matters
 * only while the mutex is being initialized and is destroyed right after.
 */
#include "std/src/sys/unix/mutex.hpp"

namespace kelm::std::sys::unix::mutex {

namespace {
void init_with_type(pthread_mutex_t* m, int type) {
  pthread_mutexattr_t attr;
  (void)::pthread_mutexattr_init(&attr);
  (void)::pthread_mutexattr_settype(&attr, type);
  (void)::pthread_mutex_init(m, &attr);
  (void)::pthread_mutexattr_destroy(&attr);
}
}  // namespace

void Mutex::init() { init_with_type(&inner_, PTHREAD_MUTEX_NORMAL); }
void ReentrantMutex::init() { init_with_type(&inner_, PTHREAD_MUTEX_RECURSIVE); }

}  // namespace kelm::std::sys::unix::mutex
