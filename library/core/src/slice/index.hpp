// The failure routines of slice indexing.  Each panics with its fixed message
// and the caller's location; none returns.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/panic/location.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::slice::index {

/// "range start index {index} out of range for slice of length {len}"
[[noreturn, gnu::cold, gnu::noinline]] void slice_start_index_len_fail(usize index, usize len, Location loc);
/// "range end index {index} out of range for slice of length {len}"
[[noreturn, gnu::cold, gnu::noinline]] void slice_end_index_len_fail(usize index, usize len, Location loc);
/// "slice index starts at {start} but ends at {end}"
[[noreturn, gnu::cold, gnu::noinline]] void slice_index_order_fail(usize start, usize end, Location loc);
/// "attempted to index slice from after maximum usize"
[[noreturn, gnu::cold, gnu::noinline]] void slice_start_index_overflow_fail(Location loc);
/// "attempted to index slice up to maximum usize"
[[noreturn, gnu::cold, gnu::noinline]] void slice_end_index_overflow_fail(Location loc);
/// "source slice length ({src_len}) does not match destination slice length ({dst_len})"
[[noreturn, gnu::cold, gnu::noinline]] void len_mismatch_fail(usize dst_len, usize src_len, Location loc);

}  // namespace kelm::core::slice::index

#include "core/src/cycle/leave.hpp"
