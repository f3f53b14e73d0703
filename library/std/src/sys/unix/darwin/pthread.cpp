// Stand-ins over the host's `pthread_getattr_np`, which reports the lowest
// address of the usable stack and its size (the guard page lies below).
#include "std/src/sys/unix/darwin/pthread.hpp"

#if !defined(__APPLE__)

#include <cstring>

namespace {
struct Stack {
  char* low;
  size_t size;
};
// The calling thread's stack, once known.  The two questions come in pairs
// (top, then size) at every thread start, and each costs the host a whole
// attribute query with a system call (it fills in the CPU affinity too),
// where the target reads two fields.  A thread's stack never moves.
constinit thread_local Stack SELF = {nullptr, 0};

Stack stack_of(pthread_t thread) {
  const bool self = ::pthread_equal(thread, ::pthread_self()) != 0;
  if (self && SELF.low != nullptr) return SELF;
  Stack s = {nullptr, 0};
  pthread_attr_t attr;
  if (::pthread_getattr_np(thread, &attr) != 0) return s;
  void* addr = nullptr;
  size_t size = 0;
  if (::pthread_attr_getstack(&attr, &addr, &size) == 0) s = {static_cast<char*>(addr), size};
  (void)::pthread_attr_destroy(&attr);
  if (self) SELF = s;
  return s;
}
}  // namespace

extern "C" void* pthread_get_stackaddr_np(pthread_t thread) {
  const Stack s = stack_of(thread);
  return s.low + s.size;
}

extern "C" size_t pthread_get_stacksize_np(pthread_t thread) { return stack_of(thread).size; }

namespace kelm::std::sys::unix::darwin {

int pthread_setname_np(const char* name) {
  // The host refuses names of 16 bytes or more (with ERANGE); keep 15.
  char buf[16];
  const size_t len = ::strnlen(name, 15);
  ::memcpy(buf, name, len);
  buf[len] = '\0';
  return ::pthread_setname_np(::pthread_self(), buf);
}

}  // namespace kelm::std::sys::unix::darwin

#endif
