/*
 * Instantiates both big integer types and prints digits in hexadecimal.
 */
#include "core/src/num/bignum.hpp"

namespace kelm::core::num::bignum {

template class BigNum<u32, 40>;
template class BigNum<u8, 3>;

::kelm::core::fmt::Result debug_digits(Slice<const u32> digits, u32 digit_bits, ::kelm::core::fmt::Formatter& f) {
  // The slice must not be empty, or top wraps.
  usize top = digits.len() - 1;
  KELM_TRY(KELM_WRITE(f, "{:#x}", digits[top]));
  usize width = digit_bits / 4;
  // With 32-bit digits the width is 8, so {1, 2} prints 0x2_00000001.
  for (usize i = top; i > 0; --i) KELM_TRY(KELM_WRITE(f, "_{:01$x}", digits[i - 1], width));
  return Ok();
}

}  // namespace kelm::core::num::bignum
