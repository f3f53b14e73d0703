// Shifts of 64- and 128-bit words.  The count is meant to be below the width;
// a larger one is taken modulo the width, as the processor's own shifts do.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::compiler_support::shift {

/// Left shifts.
i64 ashldi3(i64 a, i32 count);
i128 ashlti3(i128 a, i32 count);
/// Arithmetic right shifts (the sign bit is copied in).
i64 ashrdi3(i64 a, i32 count);
i128 ashrti3(i128 a, i32 count);
/// Logical right shifts (zeros are shifted in).
i64 lshrdi3(i64 a, i32 count);
i128 lshrti3(i128 a, i32 count);

}  // namespace kelm::compiler_support::shift
