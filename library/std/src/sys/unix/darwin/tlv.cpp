// On the target this is libSystem's own function.  Elsewhere it is the C
// library's per-thread exit registration, tied to this library's image so
// that the image stays loaded until the function has run.
#include "std/src/sys/unix/darwin/tlv.hpp"

#if !defined(__APPLE__)

extern "C" int __cxa_thread_atexit_impl(void (*func)(void*), void* obj, void* dso_symbol);
extern "C" void* __dso_handle;

extern "C" void _tlv_atexit(void (*termfunc)(void* obj), void* obj) {
  (void)__cxa_thread_atexit_impl(termfunc, obj, &__dso_handle);
}

#endif
