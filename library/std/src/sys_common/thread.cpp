#include "std/src/sys_common/thread.hpp"

#include <atomic>
#include <cstdlib>

#include "core/src/num/mod.hpp"
#include "core/src/str/converts.hpp"
#include "std/src/sys/unix/thread.hpp"

namespace kelm::std::sys_common::thread {

namespace {
::std::atomic<usize> MIN{0};
}  // namespace

usize min_stack() {
  const usize cached = MIN.load(::std::memory_order_relaxed);
  if (cached != 0) return cached - 1;
  usize amt = sys::unix::thread::DEFAULT_MIN_STACK_SIZE;
  // Read once per process, before any thread the library spawns can change
  // the environment under it.
  if (const char* value = ::getenv("KELM_MIN_STACK")) {
    auto text = ::kelm::core::str::converts::from_utf8(
        Slice<const u8>(reinterpret_cast<const u8*>(value), __builtin_strlen(value)));
    if (text.is_ok()) {
      auto parsed = ::kelm::core::num::from_str_radix<u64>(text.value(), 10);
      if (parsed.is_ok()) amt = static_cast<usize>(parsed.value());
    }
  }
  // Concurrent first callers store the same value.
  MIN.store(amt + 1, ::std::memory_order_seq_cst);
  return amt;
}

}  // namespace kelm::std::sys_common::thread
