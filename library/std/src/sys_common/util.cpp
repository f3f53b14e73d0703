/*
 * Formats the runtime's final messages and sends them through `dumb_print`, which discards write
 * errors because nothing is left to report them to; the fatal path then raises the abort signal.
 */
#include "std/src/sys_common/util.hpp"

#include <cstdlib>

#include "core/src/fmt/impls.hpp"
#include "core/src/fmt/rt.hpp"
#include "std/src/sys/unix/stdio.hpp"
#include "std/src/sys_common/thread_info.hpp"

namespace kelm::std::sys_common::util {

void dumb_print(const core::fmt::Arguments& args) {
  sys::unix::stdio::PanicOutput out;
  (void)out.write_fmt(args);
}

void abort(const core::fmt::Arguments& args) {
  dumb_print(KELM_FORMAT_ARGS("fatal runtime error: {}\n", args));
  ::abort();
}

void report_overflow() {
  const Option<::kelm::std::thread::Thread> thread = thread_info::current_thread();
  // A thread without a name and one whose record is already gone are both reported as `<unknown>`.
  const Option<Str> thread_name = thread.is_some() ? thread->name() : Option<Str>(None);
  const Str name = thread_name.is_some() ? *thread_name : Str("<unknown>");
  dumb_print(KELM_FORMAT_ARGS("\nthread '{}' has overflowed its stack\n", name));
}

}  // namespace kelm::std::sys_common::util
