// Descriptor calls of the target platform that have no portable name.
//
// `close$NOCANCEL` is the `close` that is never a thread-cancellation point
// and never leaves the descriptor open when it fails: the descriptor is
// released whatever the result, so a failed close must never be retried.
#pragma once

#if defined(__APPLE__)
#define KELM_DARWIN_SYMBOL(name) __asm__("_" name)
#else
#define KELM_DARWIN_SYMBOL(name) __asm__(name)
#endif

extern "C" int close_nocancel(int fd) KELM_DARWIN_SYMBOL("close$NOCANCEL");
