/*
 * Builds one big integer from the digit runs of a decimal literal, and reads big integers back as
 * machine words or compares their low bits for rounding.
 */
#include "core/src/num/dec2flt/num.hpp"

#include "core/src/macros.hpp"

namespace kelm::core::num::dec2flt::num {

Big32x40 digits_to_big(Slice<const u8> integral, Slice<const u8> fractional) {
  Big32x40 f = Big32x40::from_small(0);
  for (u8 c : integral) f.mul_small(10).add_small(u32(c - '0'));
  for (u8 c : fractional) f.mul_small(10).add_small(u32(c - '0'));
  return f;
}

u64 to_u64(const Big32x40& x) {
  KELM_ASSERT(x.bit_length() < 64);
  Slice<const u32> d = x.digits();
  if (d.len() < 2) return d.is_empty() ? 0 : u64(d[0]);
  return u64(d[1]) << 32 | u64(d[0]);
}

u64 get_bits(const Big32x40& x, usize start, usize end) {
  KELM_ASSERT(end - start <= 64);
  u64 result = 0;
  for (usize i = end; i > start; --i) result = result << 1 | u64(x.get_bit(i - 1));
  return result;
}

Ordering compare_with_half_ulp(const Big32x40& x, usize ones_place) {
  // With no bits below ones_place nothing is dropped, and half_bit would wrap.
  if (ones_place == 0) return Ordering::Less;
  usize half_bit = ones_place - 1;
  if (!x.get_bit(half_bit)) return Ordering::Less;
  // The half bit alone is a tie: x = 12 with ones_place 3 gives Equal, x = 13 gives Greater.
  for (usize i = 0; i < half_bit; ++i)
    if (x.get_bit(i)) return Ordering::Greater;
  return Ordering::Equal;
}

}  // namespace kelm::core::num::dec2flt::num
