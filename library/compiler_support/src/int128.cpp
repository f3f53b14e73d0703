/*
 * Adds, subtracts, multiplies and shifts 128-bit integers, either wrapping silently or reporting
 * overflow beside the wrapped value. The checked work sits in file-local helpers that both the C++
 * functions and the C-linkage twins call, so the two sets of names cannot drift apart there; the
 * plain sums and differences are written out in both. Signed sums, differences and left shifts are
 * computed on unsigned words, where wrapping is defined, and converted back. Signed products are
 * left to the mul module.
 */
#include "compiler_support/src/int128.hpp"

#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/mul.hpp"

namespace kelm::compiler_support::int128 {
namespace {

// Bit 127, the sign bit; masking with it reduces the bitwise overflow formulas to the one bit that
// matters.
constexpr u128 SIGN = u128(1) << 127;

// Adding unsigned avoids the undefined behaviour of signed overflow. MAX + 1 gives the bits of
// MIN: the operands' signs agree and the result's differs, so the flag is set.
inline I128Overflow signed_add(i128 a, i128 b) {
  const u128 sum = u128(a) + u128(b);
  // Overflow: equal operand signs and a different result sign.
  const bool overflow = ((~(u128(a) ^ u128(b)) & (u128(a) ^ sum)) & SIGN) != 0;
  return {i128(sum), overflow};
}
inline U128Overflow unsigned_add(u128 a, u128 b) {
  const u128 sum = a + b;
  // A wrapped sum is a + b - 2^128, which is below `a` because b < 2^128; without a wrap the sum
  // is at least `a`. Comparing with one operand is therefore enough.
  return {sum, sum < a};
}
// 0 - MIN yields MIN again: the operands' signs differ and the result's sign is not that of 0, so
// overflow is reported.
inline I128Overflow signed_sub(i128 a, i128 b) {
  const u128 diff = u128(a) - u128(b);
  // Overflow: different operand signs and a result sign unlike the first's.
  const bool overflow = (((u128(a) ^ u128(b)) & (u128(a) ^ diff)) & SIGN) != 0;
  return {i128(diff), overflow};
}
inline U128Overflow unsigned_sub(u128 a, u128 b) { return {a - b, b > a}; }

inline I128Overflow signed_mul(i128 a, i128 b) {
  // Has no initial value, so mulo must assign it on every path.
  bool overflow;
  const i128 product = mul::mulo<i128>(a, b, overflow);
  return {product, overflow};
}

// The low 128 bits of the product from the four 64-bit partial products.
// The true product exceeds 128 bits when both high halves are non-zero, when
// a cross product (high half by low half) exceeds 64 bits, or when adding the
// cross products to the high half of the low product carries.
inline U128Overflow unsigned_mul(u128 a, u128 b) {
  // A shortcut only: the general path below would also give 0 without overflow.
  if (a == 0 || b == 0) return {0, 0};
  const u64 a_lo = u64(a), a_hi = u64(a >> 64);
  const u64 b_lo = u64(b), b_hi = u64(b >> 64);
  // Both cross products carry a weight of 2^64, so only their low halves can land inside the
  // 128-bit result.
  const u128 cross_a = u128(a_hi) * b_lo;
  const u128 cross_b = u128(a_lo) * b_hi;
  const u128 low = u128(a_lo) * b_lo;
  bool overflow = (a_hi != 0 && b_hi != 0) || (cross_a >> 64) != 0 || (cross_b >> 64) != 0;
  // Three terms below 2^64 are summed in 128 bits, so the carry is kept above bit 63. For a =
  // 0x5555555555555555FFFFFFFFFFFFFFFF and b = 3, cross_a is 2^64 - 1 and the low product's high
  // half is 2; the sum 2^64 + 1 reveals an overflow that the tests on the cross products miss.
  const u128 high = (low >> 64) + u64(cross_a) + u64(cross_b);
  overflow = overflow || (high >> 64) != 0;
  // The shift drops the carry, and the product of the two high halves would only add multiples of
  // 2^128, so the value is the correct wrapped product even on overflow.
  return {(high << 64) | u64(low), overflow};
}

// Shifting by 128 or more is undefined, hence the mask. Cutting the count to 32 bits loses nothing
// the mask would keep, but the overflow test must see the full count: 130 shifts by 2 and 2^32
// shifts by 0, both flagged.
inline I128Overflow signed_shl(i128 a, u128 count) {
  return {i128(u128(a) << (u32(count) & 127)), count >= 128};
}
inline U128Overflow unsigned_shl(u128 a, u128 count) { return {a << (u32(count) & 127), count >= 128}; }
// Shifts the signed value itself so that the sign bit is copied in: -8 by 1 gives -4.
inline I128Overflow signed_shr(i128 a, u128 count) { return {a >> (u32(count) & 127), count >= 128}; }
inline U128Overflow unsigned_shr(u128 a, u128 count) { return {a >> (u32(count) & 127), count >= 128}; }

}  // namespace

i128 i128_add(i128 a, i128 b) { return i128(u128(a) + u128(b)); }
u128 u128_add(u128 a, u128 b) { return a + b; }
i128 i128_sub(i128 a, i128 b) { return i128(u128(a) - u128(b)); }
u128 u128_sub(u128 a, u128 b) { return a - b; }
I128Overflow i128_addo(i128 a, i128 b) { return signed_add(a, b); }
U128Overflow u128_addo(u128 a, u128 b) { return unsigned_add(a, b); }
I128Overflow i128_subo(i128 a, i128 b) { return signed_sub(a, b); }
U128Overflow u128_subo(u128 a, u128 b) { return unsigned_sub(a, b); }
I128Overflow i128_mulo(i128 a, i128 b) { return signed_mul(a, b); }
U128Overflow u128_mulo(u128 a, u128 b) { return unsigned_mul(a, b); }
I128Overflow i128_shlo(i128 a, u128 count) { return signed_shl(a, count); }
U128Overflow u128_shlo(u128 a, u128 count) { return unsigned_shl(a, count); }
I128Overflow i128_shro(i128 a, u128 count) { return signed_shr(a, count); }
U128Overflow u128_shro(u128 a, u128 count) { return unsigned_shr(a, count); }

}  // namespace kelm::compiler_support::int128

using namespace kelm;
using namespace kelm::compiler_support::int128;

// The twins from here on are all hidden and serve calls from inside the library.
KELM_ABI_INTERNAL i128 __kelm_i128_add(i128 a, i128 b) { return i128(u128(a) + u128(b)); }
KELM_ABI_INTERNAL u128 __kelm_u128_add(u128 a, u128 b) { return a + b; }
KELM_ABI_INTERNAL i128 __kelm_i128_sub(i128 a, i128 b) { return i128(u128(a) - u128(b)); }
KELM_ABI_INTERNAL u128 __kelm_u128_sub(u128 a, u128 b) { return a - b; }
KELM_ABI_INTERNAL I128Overflow __kelm_i128_addo(i128 a, i128 b) { return signed_add(a, b); }
KELM_ABI_INTERNAL U128Overflow __kelm_u128_addo(u128 a, u128 b) { return unsigned_add(a, b); }
KELM_ABI_INTERNAL I128Overflow __kelm_i128_subo(i128 a, i128 b) { return signed_sub(a, b); }
KELM_ABI_INTERNAL U128Overflow __kelm_u128_subo(u128 a, u128 b) { return unsigned_sub(a, b); }
KELM_ABI_INTERNAL I128Overflow __kelm_i128_mulo(i128 a, i128 b) { return signed_mul(a, b); }
KELM_ABI_INTERNAL U128Overflow __kelm_u128_mulo(u128 a, u128 b) { return unsigned_mul(a, b); }
// The count stays 128 bits wide in the signature because its high bits decide the overflow byte.
KELM_ABI_INTERNAL I128Overflow __kelm_i128_shlo(i128 a, u128 count) { return signed_shl(a, count); }
KELM_ABI_INTERNAL U128Overflow __kelm_u128_shlo(u128 a, u128 count) { return unsigned_shl(a, count); }
KELM_ABI_INTERNAL I128Overflow __kelm_i128_shro(i128 a, u128 count) { return signed_shr(a, count); }
KELM_ABI_INTERNAL U128Overflow __kelm_u128_shro(u128 a, u128 count) { return unsigned_shr(a, count); }
