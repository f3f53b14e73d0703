/*
 * Raises the out-of-range panic shared by both slice types' `advance`.
 */
#include "std/src/io/io_slice.hpp"

namespace kelm::std::io::abi {

void advance_past_end(Location loc) { ::kelm::core::panicking::panic("advancing IoSlice beyond its length", loc); }

}  // namespace kelm::std::io::abi
