#include "std/src/rt.hpp"

#include "alloc/src/string.hpp"
#include "std/src/panic.hpp"
#include "std/src/sync/once.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/stack_overflow.hpp"
#include "std/src/sys/unix/thread.hpp"
#include "std/src/sys_common/at_exit_imp.hpp"
#include "std/src/sys_common/thread_info.hpp"
#include "std/src/thread/mod.hpp"

namespace kelm::std::rt {

namespace {

sync::Once CLEANUP;

}  // namespace

void cleanup() {
  CLEANUP.call_once([] {
    // The process arguments are read from the platform when asked for, so
    // there is nothing of them to release.
    sys::unix::stack_overflow::cleanup();
    // The exit hooks, standard output's flush among them.
    sys_common::at_exit_imp::cleanup();
  });
}

isize lang_start_internal(MainFn main, isize argc, const u8* const* argv) {
  (void)argc;
  (void)argv;
  sys::unix::init();
  const Option<sys::unix::thread::guard::Guard> guard = sys::unix::thread::guard::init();
  sys::unix::stack_overflow::init();
  sys_common::thread_info::set(guard, thread::Thread::new_(Some(::kelm::alloc::string::String::from("main"))));

  auto outcome = panic::catch_unwind([&]() -> i32 { return main.call(main.data); });
  cleanup();
  if (outcome.is_ok()) return outcome.value();
  return 101;  // the payload is dropped with `outcome`
}

}  // namespace kelm::std::rt
