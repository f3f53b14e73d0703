#include "std/src/rt.hpp"

#include <pthread.h>

#include "std/src/io/stdio.hpp"
#include "std/src/panic.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/stack_overflow.hpp"

namespace kelm::std::rt {

namespace {

pthread_once_t CLEANUP = PTHREAD_ONCE_INIT;

void run_cleanup() {
  // The process arguments are read from the platform when asked for, so
  // there is nothing of them to release.
  sys::unix::stack_overflow::cleanup();
  // The exit hooks: standard output's flush is the library's only one.
  io::cleanup();
}

}  // namespace

void cleanup() { pthread_once(&CLEANUP, run_cleanup); }

isize lang_start_internal(MainFn main, isize argc, const u8* const* argv) {
  (void)argc;
  (void)argv;
  sys::unix::init();
  sys::unix::stack_overflow::set_current_guard(sys::unix::stack_overflow::thread_guard_range());
  sys::unix::stack_overflow::init();

  auto outcome = panic::catch_unwind([&]() -> i32 { return main.call(main.data); });
  cleanup();
  if (outcome.is_ok()) return outcome.value();
  return 101;  // the payload is dropped with `outcome`
}

}  // namespace kelm::std::rt
