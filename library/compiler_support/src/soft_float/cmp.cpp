/*
 * Compares binary32 and binary64 values through their integer encodings. The three-way forms share
 * compare and differ only in the result they pass for NaN operands, while the unord forms just
 * test for a NaN.
 */
#include <type_traits>

#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/soft_float/format.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

namespace kelm::compiler_support::soft_float {
namespace {

// -1, 0 or 1 for ordered operands; `unordered` when either is a NaN.
template <class F>
i32 compare(F fa, F fb, i32 unordered) {
  using B = Bits<F>;
  using Rep = typename B::Rep;
  using Signed = ::std::make_signed_t<Rep>;
  const Rep a = B::to_rep(fa), b = B::to_rep(fb);
  const Rep a_abs = a & B::ABS, b_abs = b & B::ABS;
  // This test has to come first, since the integer comparison would rank a NaN beyond infinity and
  // find it equal to itself.
  if (a_abs > B::INF || b_abs > B::INF) return unordered;
  // The zeros differ in the sign bit, so the comparison below would place -0 under +0.
  if ((a_abs | b_abs) == 0) return 0;  // +0 and -0
  // Unless both are negative, the encodings order as signed integers; two
  // negative values order in reverse.
  const Signed sa = Signed(a), sb = Signed(b);
  // The AND is negative only when both sign bits are set. For 1.0f and -2.0f, 0x3F800000 and
  // 0xC0000000, it is 0, and the signed order gives 1.
  if ((sa & sb) >= 0) return sa < sb ? -1 : (sa == sb ? 0 : 1);
  // A larger magnitude makes a larger integer even when negative: -2.0f is 0xC0000000, above
  // 0xBF800000 for -1.0f, so comparing them gives -1.
  return sa > sb ? -1 : (sa == sb ? 0 : 1);
}

template <class F>
i32 unordered(F fa, F fb) {
  using B = Bits<F>;
  return (B::is_nan(B::to_rep(fa)) || B::is_nan(B::to_rep(fb))) ? 1 : 0;
}

}  // namespace

// With 1 for a NaN, a caller testing the result against zero finds ==, < and <= false and != true.
i32 eqsf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
i32 nesf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
i32 ltsf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
i32 lesf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
// Here a NaN has to give -1, because 1 would make > and >= hold.
i32 gtsf2(f32 a, f32 b) { return compare<f32>(a, b, -1); }
i32 gesf2(f32 a, f32 b) { return compare<f32>(a, b, -1); }
i32 unordsf2(f32 a, f32 b) { return unordered<f32>(a, b); }
i32 eqdf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
i32 nedf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
i32 ltdf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
i32 ledf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
i32 gtdf2(f64 a, f64 b) { return compare<f64>(a, b, -1); }
i32 gedf2(f64 a, f64 b) { return compare<f64>(a, b, -1); }
i32 unorddf2(f64 a, f64 b) { return unordered<f64>(a, b); }

}  // namespace kelm::compiler_support::soft_float

using namespace kelm;
using namespace kelm::compiler_support::soft_float;

// The NaN results repeat those of the namespaced functions above, so a change to one list has to
// be made in both.
KELM_ABI_INTERNAL i32 __eqsf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
KELM_ABI_INTERNAL i32 __nesf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
KELM_ABI_INTERNAL i32 __ltsf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
KELM_ABI_INTERNAL i32 __lesf2(f32 a, f32 b) { return compare<f32>(a, b, 1); }
KELM_ABI_INTERNAL i32 __gtsf2(f32 a, f32 b) { return compare<f32>(a, b, -1); }
KELM_ABI_INTERNAL i32 __gesf2(f32 a, f32 b) { return compare<f32>(a, b, -1); }
KELM_ABI_INTERNAL i32 __unordsf2(f32 a, f32 b) { return unordered<f32>(a, b); }
KELM_ABI_INTERNAL i32 __eqdf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
KELM_ABI_INTERNAL i32 __nedf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
KELM_ABI_INTERNAL i32 __ltdf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
KELM_ABI_INTERNAL i32 __ledf2(f64 a, f64 b) { return compare<f64>(a, b, 1); }
KELM_ABI_INTERNAL i32 __gtdf2(f64 a, f64 b) { return compare<f64>(a, b, -1); }
KELM_ABI_INTERNAL i32 __gedf2(f64 a, f64 b) { return compare<f64>(a, b, -1); }
KELM_ABI_INTERNAL i32 __unorddf2(f64 a, f64 b) { return unordered<f64>(a, b); }
