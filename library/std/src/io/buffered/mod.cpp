/*
 * Cold paths of the buffered adapters: one function builds a `WriteZero` error, the other panics
 * and reports `loc`.
 */
#include "std/src/io/buffered/mod.hpp"

#include "core/src/panicking.hpp"

namespace kelm::std::io::abi {

Error buffered_write_zero() { return Error::new_(ErrorKind::WriteZero, "failed to write the buffered data"); }

void inner_position_underflow(Location loc) {
  ::kelm::core::panicking::panic("the inner stream position is smaller than the buffered bytes", loc);
}

}  // namespace kelm::std::io::abi
