// Heap formatting: rendering `Arguments` into a new owned string.
//
//   String s = KELM_FORMAT("{} of {}", done, total);
#pragma once

#include "alloc/src/string.hpp"
#include "core/src/fmt/rt.hpp"

namespace kelm::alloc::fmt {

/// Renders `args` into a new string pre-sized with their estimated
/// capacity.  Panics "a formatting trait implementation returned an error:
/// Error" when an argument's formatter fails.
String format(const core::fmt::Arguments& args);

}  // namespace kelm::alloc::fmt

/// A new `String` with the formatted text.
#define KELM_FORMAT(...) (::kelm::alloc::fmt::format(KELM_FORMAT_ARGS(__VA_ARGS__)))
