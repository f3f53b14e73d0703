// The runtime's last words: written straight to standard error, without
// locks or buffers, because they may be written from any state.
#pragma once

#include "core/src/fmt/mod.hpp"

namespace kelm::std::sys_common::util {

/// Formats `args` to descriptor 2; every error is ignored.
void dumb_print(const core::fmt::Arguments& args);
/// "fatal runtime error: {args}\n", then the abort signal.
[[noreturn, gnu::cold, gnu::noinline]] void abort(const core::fmt::Arguments& args);
/// "\nthread '{name}' has overflowed its stack\n" (the stack-overflow
/// signal handler's report).
void report_overflow();

}  // namespace kelm::std::sys_common::util
