#include "core/src/num/dec2flt/rawfp.hpp"

#include "core/src/num/dec2flt/num.hpp"

namespace kelm::core::num::dec2flt::rawfp {

const f32 F32_POW10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
const f64 F64_POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

f32 RawFloat<f32>::from_int(u64 x) {
  if (x >> 63) {
    // Halve first, keeping the dropped bit as a sticky bit, so that the one
    // rounding of the signed conversion is still the correct one.
    return f32(i64((x >> 1) | (x & 1))) * 2.0f;
  }
  return f32(i64(x));
}

f64 RawFloat<f64>::from_int(u64 x) { return f64(x); }

Fp big_to_fp(const bignum::Big32x40& x) {
  usize end = x.bit_length();
  if (end == 0) panicking::panic("big_to_fp: unexpectedly, input is zero");
  usize start = end > 64 ? end - 64 : 0;
  u64 leading = num::get_bits(x, start, end);
  Fp rounded_down = Fp{leading, i16(start)}.normalize();
  switch (num::compare_with_half_ulp(x, start)) {
    case num::Ordering::Less:
      return rounded_down;
    case num::Ordering::Equal:
      if ((leading & 1) == 0) return rounded_down;
      break;
    case num::Ordering::Greater:
      break;
  }
  if (leading == ~u64(0)) return Fp{u64(1) << 63, i16(start + 1)};
  return Fp{leading + 1, i16(start)}.normalize();
}

}  // namespace kelm::core::num::dec2flt::rawfp
