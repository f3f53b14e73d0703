// A program whose main function panics three calls deep.  Run it with
// KELM_BACKTRACE=1 for the short backtrace, KELM_BACKTRACE=full for every
// frame with addresses.
//
//   $ KELM_BACKTRACE=1 ./panic_backtrace
//   thread '<unnamed>' panicked at 'the gauge read 3, past its limit', examples/panic_backtrace.cpp:...
//   stack backtrace:
//      0: kelm_begin_unwind
//      ...
//      N: read_gauge(int)
//                at ./examples/panic_backtrace.cpp:...
#include "core/src/macros.hpp"
#include "std/src/panic.hpp"
#include "std/src/sys_common/backtrace.hpp"

namespace {

[[gnu::noinline]] int read_gauge(int level) {
  if (level > 2) KELM_PANIC("the gauge read {}, past its limit", level);
  return level;
}

[[gnu::noinline]] int check_pressure(int level) { return read_gauge(level + 1) + 1; }

[[gnu::noinline]] int run_shift(int level) { return check_pressure(level + 1) * 2; }

}  // namespace

int main(int argc, char**) {
  // As program start-up does for compiled programs: the program's code runs
  // inside the outer marker, and a panic that reaches it exits with 101.
  auto result = kelm::std::panic::catch_unwind(
      [&] { return kelm::std::sys_common::backtrace::__kelm_begin_short_backtrace([&] { return run_shift(argc); }); });
  return result.is_ok() ? 0 : 101;
}
