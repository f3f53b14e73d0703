// The thread calls of the target platform that this host lacks or spells
// differently:
//
// - `pthread_get_stackaddr_np`: the highest address of a thread's stack
//   (stacks grow down from it); `pthread_get_stacksize_np`: its size in
//   bytes, not counting the guard page below it.
// - `pthread_setname_np(name)`: names the calling thread (the target's
//   one-argument form).  The host keeps at most 15 bytes of a name, so a
//   longer name is cut to its first 15 bytes (possibly inside a UTF-8
//   sequence); the name the library keeps in the `Thread` handle stays whole.
//
// The one-argument `pthread_setname_np` cannot share the host's C name,
// which the host's header declares with two arguments, so it lives in this
// namespace; on the target it forwards to libSystem.
#pragma once

#include <pthread.h>
#include <stddef.h>

extern "C" {
void* pthread_get_stackaddr_np(pthread_t thread);
size_t pthread_get_stacksize_np(pthread_t thread);
}

namespace kelm::std::sys::unix::darwin {

#if defined(__APPLE__)
inline int pthread_setname_np(const char* name) { return ::pthread_setname_np(name); }
#else
int pthread_setname_np(const char* name);
#endif

}  // namespace kelm::std::sys::unix::darwin
