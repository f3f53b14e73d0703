/*
 * Raises the panics for broken index contracts, each naming the bad index, the length and the
 * location passed in.
 */
#include "alloc/src/vec.hpp"

#include "core/src/fmt/rt.hpp"

namespace kelm::alloc::vec::abi {

void swap_remove_fail(usize index, usize len, Location loc) {
  core::panicking::panic_fmt(KELM_FORMAT_ARGS("swap_remove index (is {}) should be < len (is {})", index, len), loc);
}
// An index equal to the length is allowed, since that appends: with length 3, index 4 gives
// "insertion index (is 4) should be <= len (is 3)".
void insert_fail(usize index, usize len, Location loc) {
  core::panicking::panic_fmt(KELM_FORMAT_ARGS("insertion index (is {}) should be <= len (is {})", index, len), loc);
}
void remove_fail(usize index, usize len, Location loc) {
  core::panicking::panic_fmt(KELM_FORMAT_ARGS("removal index (is {}) should be < len (is {})", index, len), loc);
}
void split_off_fail(usize at, usize len, Location loc) {
  core::panicking::panic_fmt(KELM_FORMAT_ARGS("`at` split index (is {}) should be <= len (is {})", at, len), loc);
}

}  // namespace kelm::alloc::vec::abi
