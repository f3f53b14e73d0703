// The per-thread list of destructors of fast thread-local keys, run once
// when the thread exits.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::thread_local_dtor {

/// Runs `dtor(t)` when the calling thread exits.  Destructors run in
/// registration order; one registered while they run goes into a further
/// pass.
void register_dtor(u8* t, void (*dtor)(u8*));

}  // namespace kelm::std::sys::unix::thread_local_dtor
