#include "compiler_support/src/shift.hpp"

#include "compiler_support/src/abi.hpp"

// Shifts of the native 64- and 128-bit types compile to shift instructions
// (a double-register shift for 128 bits) on this target, never to calls.
namespace kelm::compiler_support::shift {

i64 ashldi3(i64 a, i32 count) { return i64(u64(a) << (count & 63)); }
i128 ashlti3(i128 a, i32 count) { return i128(u128(a) << (count & 127)); }
i64 ashrdi3(i64 a, i32 count) { return a >> (count & 63); }
i128 ashrti3(i128 a, i32 count) { return a >> (count & 127); }
i64 lshrdi3(i64 a, i32 count) { return i64(u64(a) >> (count & 63)); }
i128 lshrti3(i128 a, i32 count) { return i128(u128(a) >> (count & 127)); }

}  // namespace kelm::compiler_support::shift

using namespace kelm;

KELM_ABI_EXPORT i64 __ashldi3(i64 a, i32 count) { return i64(u64(a) << (count & 63)); }
KELM_ABI_EXPORT i128 __ashlti3(i128 a, i32 count) { return i128(u128(a) << (count & 127)); }
KELM_ABI_EXPORT i64 __ashrdi3(i64 a, i32 count) { return a >> (count & 63); }
KELM_ABI_EXPORT i128 __ashrti3(i128 a, i32 count) { return a >> (count & 127); }
KELM_ABI_EXPORT i64 __lshrdi3(i64 a, i32 count) { return i64(u64(a) >> (count & 63)); }
KELM_ABI_EXPORT i128 __lshrti3(i128 a, i32 count) { return i128(u128(a) >> (count & 127)); }
