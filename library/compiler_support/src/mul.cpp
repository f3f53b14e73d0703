/*
 * Signed multiplication of 32-, 64- and 128-bit words, either wrapping or with an overflow flag.
 * The flagged forms share mulo_flag, which turns the bool of mulo into the i32 that callers read,
 * and the exported symbols repeat the namespaced bodies instead of calling them.
 */
#include "compiler_support/src/mul.hpp"

#include "compiler_support/src/abi.hpp"

namespace kelm::compiler_support::mul {
namespace {

// `*overflow` is written on each call, so it must point to valid storage; for i32, 65536 * 65536
// returns 0 and sets it to 1.
template <class S>
inline S mulo_flag(S a, S b, i32* overflow) {
  bool o;
  const S product = mulo<S>(a, b, o);
  *overflow = o ? 1 : 0;
  return product;
}

}  // namespace

// Multiplying as unsigned avoids the undefined behaviour of signed overflow and gives the same low
// bits.
i64 muldi3(i64 a, i64 b) { return i64(wrapping_mul(u64(a), u64(b))); }
i128 multi3(i128 a, i128 b) { return i128(wrapping_mul(u128(a), u128(b))); }
i32 mulosi4(i32 a, i32 b, i32* overflow) { return mulo_flag<i32>(a, b, overflow); }
i64 mulodi4(i64 a, i64 b, i32* overflow) { return mulo_flag<i64>(a, b, overflow); }
i128 muloti4(i128 a, i128 b, i32* overflow) { return mulo_flag<i128>(a, b, overflow); }

}  // namespace kelm::compiler_support::mul

using namespace kelm;
using namespace kelm::compiler_support::mul;

KELM_ABI_EXPORT i64 __muldi3(i64 a, i64 b) { return i64(u64(a) * u64(b)); }
KELM_ABI_EXPORT i128 __multi3(i128 a, i128 b) { return i128(wrapping_mul(u128(a), u128(b))); }
KELM_ABI_EXPORT i32 __mulosi4(i32 a, i32 b, i32* overflow) { return mulo_flag<i32>(a, b, overflow); }
KELM_ABI_EXPORT i64 __mulodi4(i64 a, i64 b, i32* overflow) { return mulo_flag<i64>(a, b, overflow); }
KELM_ABI_EXPORT i128 __muloti4(i128 a, i128 b, i32* overflow) { return mulo_flag<i128>(a, b, overflow); }
