#include "std/src/sys_common/thread.hpp"

#include <atomic>

#include "core/src/num/mod.hpp"
#include "std/src/env.hpp"
#include "std/src/sys/unix/thread.hpp"

namespace kelm::std::sys_common::thread {

namespace {
::std::atomic<usize> MIN{0};
}  // namespace

usize min_stack() {
  const usize cached = MIN.load(::std::memory_order_relaxed);
  if (cached != 0) return cached - 1;
  usize amt = sys::unix::thread::DEFAULT_MIN_STACK_SIZE;
  // Through the environment lock, like every read of the environment.
  const Option<ffi::OsString> value = env::var_os("KELM_MIN_STACK");
  if (value.is_some()) {
    const Option<Str> text = value->as_os_str().to_str();
    if (text.is_some()) {
      auto parsed = ::kelm::core::num::from_str_radix<u64>(*text, 10);
      if (parsed.is_ok()) amt = static_cast<usize>(parsed.value());
    }
  }
  // Concurrent first callers store the same value.
  MIN.store(amt + 1, ::std::memory_order_seq_cst);
  return amt;
}

}  // namespace kelm::std::sys_common::thread
