/*
 * Keeps the cold bad-radix panic out of line, so each `from_str_radix` instantiation only calls
 * it.
 */
#include "core/src/num/mod.hpp"

#include "core/src/fmt/rt.hpp"
#include "core/src/panicking.hpp"

namespace kelm::core::num {

void from_str_radix_panic(u32 radix) {
  // Every integer type reports this one constant site; radix 37 ends the message with "found 37".
  panicking::panic_fmt(KELM_FORMAT_ARGS("from_str_radix_int: must lie in the range `[2, 36]` - found {}", radix),
                       Location::internal_constructor("library/core/src/num/mod", 814, 5));
}

}  // namespace kelm::core::num
