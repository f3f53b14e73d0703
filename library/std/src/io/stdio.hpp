// The print entry points behind KELM_PRINT and friends.
//
// Until the standard streams with their locks and line buffering exist,
// these write each formatted call unbuffered to descriptor 1 or 2.
#pragma once

#include "core/src/fmt/mod.hpp"

namespace kelm::std::io {

/// Writes `args` to standard output; panics "failed printing to stdout" when
/// the write fails.
void _print(const core::fmt::Arguments& args);
/// Writes `args` to standard error; panics "failed printing to stderr".
void _eprint(const core::fmt::Arguments& args);

}  // namespace kelm::std::io
