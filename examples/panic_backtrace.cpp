// A program whose main function panics three calls deep.  Run it with
// KELM_BACKTRACE=1 for the short backtrace, KELM_BACKTRACE=full for every
// frame with addresses.
//
//   $ KELM_BACKTRACE=1 ./panic_backtrace
//   thread 'main' panicked at 'the gauge read 3, past its limit', examples/panic_backtrace.cpp:...
//   stack backtrace:
//      0: kelm::core::panicking::panic_fmt(kelm::core::fmt::Arguments const&, kelm::core::panic::Location)
//                at ./library/std/src/panicking.cpp:...
//      1: (anonymous namespace)::read_gauge(int) [clone .cold]
//                at ./examples/panic_backtrace.cpp:...
#include "core/src/macros.hpp"
#include "entry.hpp"

namespace {

[[gnu::noinline]] int read_gauge(int level) {
  if (level > 2) KELM_PANIC("the gauge read {}, past its limit", level);
  return level;
}

[[gnu::noinline]] int check_pressure(int level) { return read_gauge(level + 1) + 1; }

[[gnu::noinline]] int run_shift(int level) { return check_pressure(level + 1) * 2; }

}  // namespace

static int run(int argc, char**) {
  // Kept, so that no call of the chain becomes a tail call that would
  // leave its caller's frame out of the backtrace.
  volatile int reading = run_shift(argc);
  return reading > 0 ? 0 : 1;
}

// The runtime's entry runs `run` inside the outer backtrace marker; the
// panic that reaches it makes the exit code 101.
int main(int argc, char** argv) { return examples::start(run, argc, argv); }
