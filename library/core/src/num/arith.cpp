/*
 * Cold zero-divisor panics for div and rem, which pass in their caller's location.
 */
#include "core/src/num/arith.hpp"

namespace kelm::core::num {

void panic_div_by_zero(Location loc) { panicking::panic("attempt to divide by zero", loc); }

void panic_rem_by_zero(Location loc) {
  panicking::panic("attempt to calculate the remainder with a divisor of zero", loc);
}

}  // namespace kelm::core::num
