// Processes: ending this one.
//
//   process::exit(2);    // runs the runtime's cleanup, then exits with 2
//   process::abort();    // ends at once, with SIGABRT
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::std::process {

/// Runs the runtime's one-time cleanup (flushing standard output among the
/// exit hooks), then ends the process with `code`.  Destructors of the
/// calling thread's frames do not run.
[[noreturn]] void exit(i32 code);

/// Ends the process at once through the platform's `abort`: no cleanup,
/// no exit hooks.
[[noreturn]] void abort();

}  // namespace kelm::std::process
