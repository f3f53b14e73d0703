/*
 * Counts the leading zero bits of a 32-bit word, answering 32 for zero up front because the
 * builtin's result for zero is undefined.
 */
#include "compiler_support/src/count.hpp"

#include "compiler_support/src/abi.hpp"

namespace kelm::compiler_support::count {

i32 clzsi2(u32 a) { return a == 0 ? 32 : i32(leading_zeros_nonzero(a)); }

}  // namespace kelm::compiler_support::count

KELM_ABI_INTERNAL kelm::i32 __clzsi2(kelm::u32 a) { return a == 0 ? 32 : __builtin_clz(a); }
