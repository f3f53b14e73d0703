#include "std/src/panicking/panic_count.hpp"

#include "std/src/thread/local.hpp"

namespace kelm::std::panicking::panic_count {

::std::atomic<usize> GLOBAL_PANIC_COUNT{0};

namespace {
// A key without destructor: it stays usable while the thread's destructors
// run, so a destructor may still panic and be counted.
KELM_THREAD_LOCAL(usize, LOCAL_PANIC_COUNT, 0);

// Never fails: the key has no destructor.
usize& local() {
  return *LOCAL_PANIC_COUNT.with([](usize& count) { return &count; });
}
}  // namespace

usize increase() {
  GLOBAL_PANIC_COUNT.fetch_add(1, ::std::memory_order_seq_cst);
  return ++local();
}

usize decrease() {
  GLOBAL_PANIC_COUNT.fetch_sub(1, ::std::memory_order_seq_cst);
  return --local();
}

usize get() { return local(); }

bool is_zero_slow_path() { return local() == 0; }

}  // namespace kelm::std::panicking::panic_count
