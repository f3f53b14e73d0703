// Allocation-failure injection for tests: include this header in exactly
// one source file of a test executable.  It defines the library's exported
// allocation symbols (`__kelm_alloc`, `__kelm_alloc_zeroed`,
// `__kelm_realloc`); a definition in the executable takes precedence over
// the library's own (ELF symbol interposition), so these see every
// allocation, from the program and from inside the shared library alike,
// and forward to the library's definitions, the next in lookup order.
//
//   alloc_failure::fail_nth(3);   // the third allocation from now fails
//   v.push(x);                    // ... and so on; afterwards allocation works again
//   long n = alloc_failure::count([&] { op(); });  // allocations `op` makes
//
// A failed allocation returns null, as an exhausted allocator does; a failed
// reallocation leaves the old block valid.
#pragma once

#include <dlfcn.h>

#include <atomic>

#include "core/src/primitive.hpp"

namespace kelm::test::alloc_failure {

namespace detail {
/// Allocations until the failing one (0: none armed); the count of all
/// allocation calls since the program started.
inline ::std::atomic<long> countdown{0};
inline ::std::atomic<long> calls{0};

/// Whether this allocation call is the one that fails.
inline bool fails_now() {
  calls.fetch_add(1, ::std::memory_order_relaxed);
  long left = countdown.load(::std::memory_order_relaxed);
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1, ::std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace detail

/// Makes the n-th allocation call from now fail (n >= 1); the ones before
/// and after it succeed.
inline void fail_nth(long n) { detail::countdown.store(n, ::std::memory_order_relaxed); }
/// Cancels a failure that has not happened yet.
inline void disarm() { detail::countdown.store(0, ::std::memory_order_relaxed); }
/// Whether the armed failure is still to come.
inline bool armed() { return detail::countdown.load(::std::memory_order_relaxed) > 0; }

/// The allocation calls (allocations and reallocations) that `f` makes.
template <class F>
long count(F&& f) {
  long before = detail::calls.load(::std::memory_order_relaxed);
  f();
  return detail::calls.load(::std::memory_order_relaxed) - before;
}

}  // namespace kelm::test::alloc_failure

extern "C" void* __kelm_alloc(kelm::usize size, kelm::usize align) {
  using Fn = void* (*)(kelm::usize, kelm::usize);
  static Fn next = kelm::test::alloc_failure::detail::next<Fn>("__kelm_alloc");
  if (kelm::test::alloc_failure::detail::fails_now()) return nullptr;
  return next(size, align);
}
extern "C" void* __kelm_alloc_zeroed(kelm::usize size, kelm::usize align) {
  using Fn = void* (*)(kelm::usize, kelm::usize);
  static Fn next = kelm::test::alloc_failure::detail::next<Fn>("__kelm_alloc_zeroed");
  if (kelm::test::alloc_failure::detail::fails_now()) return nullptr;
  return next(size, align);
}
extern "C" void* __kelm_realloc(void* ptr, kelm::usize old_size, kelm::usize align, kelm::usize new_size) {
  using Fn = void* (*)(void*, kelm::usize, kelm::usize, kelm::usize);
  static Fn next = kelm::test::alloc_failure::detail::next<Fn>("__kelm_realloc");
  if (kelm::test::alloc_failure::detail::fails_now()) return nullptr;
  return next(ptr, old_size, align, new_size);
}
