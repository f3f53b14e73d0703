/*
 * Cold panic paths for `RefCell` borrows: each passes its error, as a pointer plus matching
 * `Debug` function, to `unwrap_failed` with the caller's location.
 */
#include "core/src/cell.hpp"

namespace kelm::core::cell::abi {

void panic_already_borrowed(Location loc) {
  BorrowMutError err;
  result::unwrap_failed("already borrowed", &err, &result::erased_debug<BorrowMutError>, loc);
}

void panic_already_mutably_borrowed(Location loc) {
  BorrowError err;
  result::unwrap_failed("already mutably borrowed", &err, &result::erased_debug<BorrowError>, loc);
}

}  // namespace kelm::core::cell::abi
