// The target platform's queries of a thread's stack: its highest address
// (the stack grows down from it) and its size in bytes.
#pragma once

#include <pthread.h>
#include <stddef.h>

extern "C" {
/// The high end of `thread`'s stack.
void* pthread_get_stackaddr_np(pthread_t thread);
/// The size of `thread`'s stack in bytes.
size_t pthread_get_stacksize_np(pthread_t thread);
}
