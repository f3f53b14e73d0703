#include "core/src/num/diy_float.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/macros.hpp"

namespace kelm::core::num::diy_float {

Fp Fp::normalize_to(i16 e) const {
  i16 edelta = i16(this->e - e);
  if (edelta < 0) [[unlikely]]
    panicking::panic("assertion failed: edelta >= 0");
  // A shift of 64 or more loses every bit of a non-zero mantissa; compute it
  // without the undefined full-width shift.
  u64 shifted = edelta >= 64 ? 0 : f << edelta;
  u64 back = edelta >= 64 ? 0 : shifted >> edelta;
  KELM_ASSERT_EQ(back, f);
  return Fp{shifted, e};
}

}  // namespace kelm::core::num::diy_float

namespace kelm::core::fmt {
Result Debug<::kelm::core::num::diy_float::Fp>::fmt(const ::kelm::core::num::diy_float::Fp& v, Formatter& f) {
  return f.debug_struct("Fp").field("f", v.f).field("e", v.e).finish();
}
}  // namespace kelm::core::fmt
