// Provisional panic handler: prints the panic and aborts.  The panic
// machinery (hook, counts, unwinding) replaces this file.
#include <cstdlib>

#include "core/src/fmt/rt.hpp"
#include "core/src/panic/panic_info.hpp"
#include "std/src/sys/unix/stdio.hpp"

extern "C" void kelm_begin_unwind(const kelm::core::panic::PanicInfo* info) {
  kelm::std::sys::unix::stdio::PanicOutput out;
  (void)out.write_fmt(KELM_FORMAT_ARGS("thread '<unnamed>' {}\n", *info));
  ::abort();
}
