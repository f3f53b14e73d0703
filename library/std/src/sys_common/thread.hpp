// The default stack size of spawned threads.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::std::sys_common::thread {

/// `KELM_MIN_STACK` when it is set to a decimal u64, else 2 MiB; read once
/// per process and cached.
usize min_stack();

}  // namespace kelm::std::sys_common::thread
