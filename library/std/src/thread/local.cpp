/*
 * Raises the panic for a failed thread-local access, passing the error to `unwrap_failed` with its
 * type-erased debug formatter.
 */
#include "std/src/thread/local.hpp"

namespace kelm::std::thread::local::abi {

void access_failed(Location loc) {
  const AccessError error;
  core::result::unwrap_failed("cannot access a Thread Local Storage value during or after destruction", &error,
                              &core::result::erased_debug<AccessError>, loc);
}

}  // namespace kelm::std::thread::local::abi
