// Byte search for the standard layer: forwards through the platform's
// `memchr`, backwards through the core routine (the platform's backward
// search is not used).
#pragma once

#include "core/src/slice/memchr.hpp"

namespace kelm::std::sys::unix::memchr {

/// The first index of `x` in `haystack`, or nothing.
Option<usize> memchr(u8 x, Slice<const u8> haystack);
/// The last index of `x` in `haystack`, or nothing.
inline Option<usize> memrchr(u8 x, Slice<const u8> haystack) { return core::slice::memchr::memrchr(x, haystack); }

}  // namespace kelm::std::sys::unix::memchr
