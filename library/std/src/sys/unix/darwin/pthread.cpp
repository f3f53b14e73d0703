// Over the thread attributes of the running thread: the C library reports
// the low end and the size, from which the high end follows.
#include "std/src/sys/unix/darwin/pthread.hpp"

namespace {
bool stack_of(pthread_t thread, void** low, size_t* size) {
  pthread_attr_t attr;
  if (pthread_getattr_np(thread, &attr) != 0) return false;
  const bool ok = pthread_attr_getstack(&attr, low, size) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}
}  // namespace

extern "C" void* pthread_get_stackaddr_np(pthread_t thread) {
  void* low = nullptr;
  size_t size = 0;
  if (!stack_of(thread, &low, &size)) return nullptr;
  return static_cast<char*>(low) + size;
}

extern "C" size_t pthread_get_stacksize_np(pthread_t thread) {
  void* low = nullptr;
  size_t size = 0;
  if (!stack_of(thread, &low, &size)) return 0;
  return size;
}
