// Keys of the platform's per-thread key facility (POSIX thread-specific data).
#pragma once

#include <pthread.h>

#include "core/src/panic/location.hpp"
#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::thread_local_key {

using Key = pthread_key_t;
using Dtor = void (*)(void*);

/// A new key; panics (an equality assertion) when the platform refuses one.
Key create(Dtor dtor, Location loc = Location::caller());
/// Writes / reads the calling thread's value of `key`.
void set(Key key, void* value);
void* get(Key key);
void destroy(Key key);
/// Whether racing creators need a lock; the compare-and-swap of
/// `StaticKey` suffices here.
constexpr bool requires_synchronized_create() { return false; }

}  // namespace kelm::std::sys::unix::thread_local_key
