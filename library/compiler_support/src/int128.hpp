// Wrapping and checked arithmetic on 128-bit integers.
//
// The checked forms return a record through a hidden result pointer: the
// wrapped value (low 64 bits, then high 64 bits) followed by one byte that is
// 1 when the operation overflowed and 0 otherwise.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::compiler_support::int128 {

struct I128Overflow {
  i128 value;
  u8 overflow;
};
struct U128Overflow {
  u128 value;
  u8 overflow;
};

/// Wrapped sums and differences.
i128 i128_add(i128 a, i128 b);
u128 u128_add(u128 a, u128 b);
i128 i128_sub(i128 a, i128 b);
u128 u128_sub(u128 a, u128 b);

/// Checked sums, differences and products.
I128Overflow i128_addo(i128 a, i128 b);
U128Overflow u128_addo(u128 a, u128 b);
I128Overflow i128_subo(i128 a, i128 b);
U128Overflow u128_subo(u128 a, u128 b);
I128Overflow i128_mulo(i128 a, i128 b);
U128Overflow u128_mulo(u128 a, u128 b);
/// Shifts by `count` modulo 128 (right shifts of signed values are
/// arithmetic); the overflow byte tells whether `count` was 128 or more.
I128Overflow i128_shlo(i128 a, u128 count);
U128Overflow u128_shlo(u128 a, u128 count);
I128Overflow i128_shro(i128 a, u128 count);
U128Overflow u128_shro(u128 a, u128 count);

}  // namespace kelm::compiler_support::int128
