/*
 * Thin wrappers over the pthread key calls, in which only a failed creation is reported, as a
 * panic.
 */
#include "std/src/sys/unix/thread_local_key.hpp"

#include "core/src/macros.hpp"

namespace kelm::std::sys::unix::thread_local_key {

Key create(Dtor dtor, Location loc) {
  Key key;
  int r = ::pthread_key_create(&key, dtor);
  // Passing loc on makes the panic name the place that asked for the key.
  if (r != 0) [[unlikely]]
    core::panicking::assert_failed(core::panicking::AssertKind::Eq, r, 0, nullptr, loc);
  return key;
}

void set(Key key, void* value) {
  int r = ::pthread_setspecific(key, value);
  (void)r;  // fails only for a key that was never created
}

void* get(Key key) { return ::pthread_getspecific(key); }

void destroy(Key key) { (void)::pthread_key_delete(key); }

}  // namespace kelm::std::sys::unix::thread_local_key
