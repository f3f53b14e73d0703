#include "std/src/sys_common/backtrace.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kelm::std::sys_common::backtrace {

KelmBacktrace kelm_backtrace_env() {
  // 0: not read yet; 1: runtime disabled; 2: print short; 3: print full.
  static ::std::atomic<usize> ENABLED{0};
  switch (ENABLED.load(::std::memory_order_seq_cst)) {
    case 1: return {KelmBacktrace::Kind::RuntimeDisabled, PrintFmt::Short};
    case 2: return {KelmBacktrace::Kind::Print, PrintFmt::Short};
    case 3: return {KelmBacktrace::Kind::Print, PrintFmt::Full};
    default: break;
  }
  const char* value = ::getenv("KELM_BACKTRACE");
  KelmBacktrace choice;
  usize cached;
  if (value == nullptr || ::std::strcmp(value, "0") == 0) {
    choice = {KelmBacktrace::Kind::RuntimeDisabled, PrintFmt::Short};
    cached = 1;
  } else if (::std::strcmp(value, "full") == 0) {
    choice = {KelmBacktrace::Kind::Print, PrintFmt::Full};
    cached = 3;
  } else {
    choice = {KelmBacktrace::Kind::Print, PrintFmt::Short};
    cached = 2;
  }
  ENABLED.store(cached, ::std::memory_order_seq_cst);
  return choice;
}

}  // namespace kelm::std::sys_common::backtrace
