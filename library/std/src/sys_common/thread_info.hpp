// The per-thread record: the calling thread's `Thread` handle and the range
// of its stack guard page, kept in a thread-local cell until the thread's
// thread-local values are destroyed.
#pragma once

#include "core/src/option.hpp"
#include "std/src/sys/unix/thread.hpp"
#include "std/src/thread/mod.hpp"

namespace kelm::std::sys_common::thread_info {

struct ThreadInfo {
  Option<sys::unix::thread::guard::Guard> stack_guard;
  ::kelm::std::thread::Thread thread;
};

/// The calling thread's handle; one without a name is created on first use
/// by threads the library did not start.  None once the record is gone.
Option<::kelm::std::thread::Thread> current_thread();
/// The calling thread's guard range, when recorded.
Option<sys::unix::thread::guard::Guard> stack_guard();
/// As `stack_guard`, but None where the range is still to be looked up:
/// for the stack-overflow handler, which must not make the lookup.  (Such a
/// thread started before the handler existed, so it has no alternate stack
/// and an overflow there never reaches the handler; only other faults do.)
Option<sys::unix::thread::guard::Guard> recorded_stack_guard();
/// Records the calling thread's guard and handle.  Panics "assertion
/// failed: c.borrow().is_none()" when a record exists already.
void set(Option<sys::unix::thread::guard::Guard> stack_guard, ::kelm::std::thread::Thread thread,
         Location loc = Location::caller());
/// As `set` with the guard range of `guard::current`, looked up on this
/// thread's first `stack_guard` call instead of now (the lookup costs the
/// platform a system call and allocations, and is not async-signal-safe,
/// so the signal handler asks `recorded_stack_guard`).  For threads started
/// while the stack-overflow handler is not installed.
void set_guard_on_demand(::kelm::std::thread::Thread thread, Location loc = Location::caller());

}  // namespace kelm::std::sys_common::thread_info
