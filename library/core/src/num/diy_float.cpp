/*
 * Holds the out-of-line panic paths of Fp::normalize_to and the Debug output of Fp, which prints f
 * and e as fields.
 */
#include "core/src/num/diy_float.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/macros.hpp"

namespace kelm::core::num::diy_float {

void Fp::fail_negative_shift(Location loc) { panicking::panic("assertion failed: edelta >= 0", loc); }

// left is the mantissa after shifting up and back, right the mantissa before it.
void Fp::fail_lost_bits(u64 left, u64 right, Location loc) {
  panicking::assert_failed(panicking::AssertKind::Eq, left, right, nullptr, loc);
}

}  // namespace kelm::core::num::diy_float

namespace kelm::core::fmt {
Result Debug<::kelm::core::num::diy_float::Fp>::fmt(const ::kelm::core::num::diy_float::Fp& v, Formatter& f) {
  return f.debug_struct("Fp").field("f", v.f).field("e", v.e).finish();
}
}  // namespace kelm::core::fmt
