/*
 * Gives the division templates of the header callable names, once as C++ functions and once as
 * C-linkage twins. A wrapper picks the word width and whether a remainder is wanted, and the
 * templates do the arithmetic. The twins instantiate the templates themselves instead of
 * forwarding to the C++ functions, so a change to the algorithm belongs in the header, while a
 * change to one wrapper must be repeated in its twin.
 */
#include "compiler_support/src/div.hpp"

#include "compiler_support/src/abi.hpp"

namespace kelm::compiler_support::div {

// The templates run straight on into a division after calling this, so it must not return.
void divide_by_zero() { __builtin_trap(); }

// The null remainder is a constant once the template is inlined, so the stores guarded by `if
// (rem)` can drop out.
u32 udivsi3(u32 n, u32 d) { return udivmod<u32>(n, d, nullptr); }
u64 udivdi3(u64 n, u64 d) { return udivmod<u64>(n, d, nullptr); }
u128 udivti3(u128 n, u128 d) { return udivmod<u128>(n, d, nullptr); }
u32 umodsi3(u32 n, u32 d) {
  // Needs no initial value: with a non-null pointer every path of udivmod that returns has stored
  // the remainder, and a zero divisor traps first.
  u32 r;
  udivmod<u32>(n, d, &r);
  return r;
}
u64 umoddi3(u64 n, u64 d) {
  u64 r;
  udivmod<u64>(n, d, &r);
  return r;
}
u128 umodti3(u128 n, u128 d) {
  u128 r;
  udivmod<u128>(n, d, &r);
  return r;
}
u32 udivmodsi4(u32 n, u32 d, u32* rem) { return udivmod<u32>(n, d, rem); }
u64 udivmoddi4(u64 n, u64 d, u64* rem) { return udivmod<u64>(n, d, rem); }
u128 udivmodti4(u128 n, u128 d, u128* rem) { return udivmod<u128>(n, d, rem); }

// Works on magnitudes and then restores the sign: -7 / 2 divides 7 by 2 to get 3 and returns -3.
i32 divsi3(i32 a, i32 b) { return sdivmod<i32>(a, b, nullptr); }
i64 divdi3(i64 a, i64 b) { return sdivmod<i64>(a, b, nullptr); }
i128 divti3(i128 a, i128 b) { return sdivmod<i128>(a, b, nullptr); }
// The sign follows the dividend alone: -7 by 2 gives -1, but 7 by -2 gives 1. MIN by -1 gives 0
// without trapping, since the magnitudes 2^31 and 1 are divided as unsigned words.
i32 modsi3(i32 a, i32 b) {
  i32 r;
  sdivmod<i32>(a, b, &r);
  return r;
}
i64 moddi3(i64 a, i64 b) {
  i64 r;
  sdivmod<i64>(a, b, &r);
  return r;
}
i128 modti3(i128 a, i128 b) {
  i128 r;
  sdivmod<i128>(a, b, &r);
  return r;
}
i32 divmodsi4(i32 a, i32 b, i32* rem) { return sdivmod<i32>(a, b, rem); }
i64 divmoddi4(i64 a, i64 b, i64* rem) { return sdivmod<i64>(a, b, rem); }

}  // namespace kelm::compiler_support::div

using namespace kelm;
using compiler_support::div::sdivmod;
using compiler_support::div::udivmod;

// The 32-bit twins are hidden and the wider ones exported, __divmoddi4 excepted; the macro has to
// agree with the library's export list.
KELM_ABI_INTERNAL u32 __udivsi3(u32 n, u32 d) { return udivmod<u32>(n, d, nullptr); }
KELM_ABI_EXPORT u64 __udivdi3(u64 n, u64 d) { return udivmod<u64>(n, d, nullptr); }
KELM_ABI_EXPORT u128 __udivti3(u128 n, u128 d) { return udivmod<u128>(n, d, nullptr); }
KELM_ABI_INTERNAL u32 __umodsi3(u32 n, u32 d) {
  u32 r;
  udivmod<u32>(n, d, &r);
  return r;
}
KELM_ABI_EXPORT u64 __umoddi3(u64 n, u64 d) {
  u64 r;
  udivmod<u64>(n, d, &r);
  return r;
}
KELM_ABI_EXPORT u128 __umodti3(u128 n, u128 d) {
  u128 r;
  udivmod<u128>(n, d, &r);
  return r;
}
KELM_ABI_INTERNAL u32 __udivmodsi4(u32 n, u32 d, u32* rem) { return udivmod<u32>(n, d, rem); }
KELM_ABI_EXPORT u64 __udivmoddi4(u64 n, u64 d, u64* rem) { return udivmod<u64>(n, d, rem); }
KELM_ABI_EXPORT u128 __udivmodti4(u128 n, u128 d, u128* rem) { return udivmod<u128>(n, d, rem); }

KELM_ABI_INTERNAL i32 __divsi3(i32 a, i32 b) { return sdivmod<i32>(a, b, nullptr); }
KELM_ABI_EXPORT i64 __divdi3(i64 a, i64 b) { return sdivmod<i64>(a, b, nullptr); }
KELM_ABI_EXPORT i128 __divti3(i128 a, i128 b) { return sdivmod<i128>(a, b, nullptr); }
KELM_ABI_INTERNAL i32 __modsi3(i32 a, i32 b) {
  i32 r;
  sdivmod<i32>(a, b, &r);
  return r;
}
KELM_ABI_EXPORT i64 __moddi3(i64 a, i64 b) {
  i64 r;
  sdivmod<i64>(a, b, &r);
  return r;
}
KELM_ABI_EXPORT i128 __modti3(i128 a, i128 b) {
  i128 r;
  sdivmod<i128>(a, b, &r);
  return r;
}
KELM_ABI_INTERNAL i32 __divmodsi4(i32 a, i32 b, i32* rem) { return sdivmod<i32>(a, b, rem); }
// Hidden, unlike the other 64-bit twins here, so programs cannot link to it.
KELM_ABI_INTERNAL i64 __divmoddi4(i64 a, i64 b, i64* rem) { return sdivmod<i64>(a, b, rem); }
