/*
 * Adds and subtracts binary32 and binary64 values on their integer encodings. Subtraction flips
 * the sign of b and joins add, which settles zeros, infinities and NaNs first, then aligns the
 * smaller magnitude to the larger, combines the significands and leaves rounding and encoding to
 * round_pack.
 */
#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/soft_float/format.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

namespace kelm::compiler_support::soft_float {
namespace {

template <class F>
F add(F fa, F fb) {
  using B = Bits<F>;
  using Rep = typename B::Rep;
  Rep a = B::to_rep(fa), b = B::to_rep(fb);
  Rep a_abs = a & B::ABS, b_abs = b & B::ABS;

  // Zeros, infinities and NaNs: the magnitudes wrap below 1 for zero.
  if (Rep(a_abs - 1) >= B::INF - 1 || Rep(b_abs - 1) >= B::INF - 1) {
    if (a_abs > B::INF || b_abs > B::INF) return B::from_rep(B::propagate_nan(a, b));
    // Infinities of opposite sign have no sum and give the default NaN.
    if (a_abs == B::INF) return B::from_rep((b_abs == B::INF && (a ^ b) == B::SIGN) ? B::DEFAULT_NAN : a);
    if (b_abs == B::INF) return fb;
    // The AND of two zeros is -0 only when both are -0.
    if (a_abs == 0) return B::from_rep(b_abs == 0 ? (a & b) : b);
    return fa;  // b is a zero
  }

  // With the larger magnitude first, the result takes the sign of a, the exponent difference is
  // not negative and the subtraction of significands cannot wrap.
  if (b_abs > a_abs) {
    const Rep t = a;
    a = b;
    b = t;
    a_abs = a & B::ABS;
    b_abs = b & B::ABS;
  }
  i32 a_exp, b_exp;
  Rep a_sig, b_sig;
  B::unpack(a_abs, a_exp, a_sig);
  B::unpack(b_abs, b_exp, b_sig);
  // Three bits below the unit: guard, round and sticky.
  a_sig <<= 3;
  b_sig <<= 3;
  const u32 align = u32(a_exp - b_exp);
  if (align != 0) {
    // Lost bits are folded into bit 0: 0b10100 shifted by 3 becomes 0b11. Shifting by the full
    // width or more is undefined, so there the non-zero b_sig shrinks to the sticky bit alone.
    b_sig = align < B::BITS ? (b_sig >> align) | Rep((b_sig << (B::BITS - align)) != 0) : Rep(1);
  }

  if (((a ^ b) & B::SIGN) != 0) {
    a_sig -= b_sig;
    if (a_sig == 0) return B::from_rep(0);  // exact cancellation is +0
    const u32 top = B::SIG_BITS + 3;
    const u32 lead = B::BITS - 1 - count::leading_zeros_nonzero(a_sig);
    // Cancellation can clear leading bits; exp may drop below 1 here, which round_pack encodes as
    // a subnormal.
    if (lead < top) {
      a_sig <<= top - lead;
      a_exp -= i32(top - lead);
    }
  } else {
    a_sig += b_sig;
    // A carry moved the leading one up to bit SIG_BITS + 4; the bit shifted out stays in the
    // sticky bit.
    if ((a_sig & (B::IMPLICIT << 4)) != 0) {
      a_sig = (a_sig >> 1) | (a_sig & 1);
      a_exp += 1;
    }
  }
  return B::from_rep(B::round_pack(a & B::SIGN, a_exp, a_sig));
}

template <class F>
F sub(F a, F b) {
  using B = Bits<F>;
  // a - b is a + (-b), except that a NaN b keeps its own sign.
  const auto b_rep = B::to_rep(b);
  return add<F>(a, B::is_nan(b_rep) ? b : B::from_rep(b_rep ^ B::SIGN));
}

}  // namespace

f32 addsf3(f32 a, f32 b) { return add<f32>(a, b); }
f64 adddf3(f64 a, f64 b) { return add<f64>(a, b); }
f32 subsf3(f32 a, f32 b) { return sub<f32>(a, b); }
f64 subdf3(f64 a, f64 b) { return sub<f64>(a, b); }

}  // namespace kelm::compiler_support::soft_float

using namespace kelm;
using namespace kelm::compiler_support::soft_float;

KELM_ABI_INTERNAL f32 __addsf3(f32 a, f32 b) { return add<f32>(a, b); }
KELM_ABI_INTERNAL f64 __adddf3(f64 a, f64 b) { return add<f64>(a, b); }
KELM_ABI_INTERNAL f32 __subsf3(f32 a, f32 b) { return sub<f32>(a, b); }
KELM_ABI_INTERNAL f64 __subdf3(f64 a, f64 b) { return sub<f64>(a, b); }
