/*
 * Divides binary32 and binary64 values on their encodings. div settles NaNs, infinities and zeros,
 * then passes the normalised significands to the quotient overload for their word size, which
 * returns the truncated quotient and whether a remainder was left; round_pack rounds and encodes
 * them.
 */
#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/div.hpp"
#include "compiler_support/src/soft_float/format.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

namespace kelm::compiler_support::soft_float {
namespace {

inline u32 quotient(u32 a_sig, u32 b_sig, u32 shift, bool& inexact) {
  // a_sig is below 2^24 and shift at most 27, so n stays below 2^51.
  const u64 n = u64(a_sig) << shift;
  inexact = n % b_sig != 0;
  return u32(n / b_sig);
}
inline u64 quotient(u64 a_sig, u64 b_sig, u32 shift, bool& inexact) {
  const u128 n = u128(a_sig) << shift;
  u64 rem;
  // The high word is below 2^45 and b_sig at least 2^52, so the quotient fits 64 bits.
  const u64 q = compiler_support::div::detail::divide_wide(u64(n >> 64), u64(n), b_sig, rem);
  inexact = rem != 0;
  return q;
}

template <class F>
F div(F fa, F fb) {
  using B = Bits<F>;
  using Rep = typename B::Rep;
  const Rep a = B::to_rep(fa), b = B::to_rep(fb);
  const Rep a_abs = a & B::ABS, b_abs = b & B::ABS;
  const Rep sign = (a ^ b) & B::SIGN;

  // Subtracting 1 wraps a zero to the largest word, so one comparison per operand catches zeros,
  // infinities and NaNs.
  if (Rep(a_abs - 1) >= B::INF - 1 || Rep(b_abs - 1) >= B::INF - 1) {
    if (a_abs > B::INF || b_abs > B::INF) return B::from_rep(B::propagate_nan(a, b));
    if (a_abs == B::INF) return B::from_rep(b_abs == B::INF ? B::DEFAULT_NAN : (sign | B::INF));
    if (b_abs == B::INF) return B::from_rep(sign);
    if (a_abs == 0) return B::from_rep(b_abs == 0 ? B::DEFAULT_NAN : sign);
    return B::from_rep(sign | B::INF);  // a finite non-zero over zero
  }

  i32 a_exp, b_exp;
  Rep a_sig, b_sig;
  B::unpack(a_abs, a_exp, a_sig);
  B::unpack(b_abs, b_exp, b_sig);
  // The subtraction cancels the two biases, so one is added back.
  i32 exp = a_exp - b_exp + B::BIAS;
  // With a_sig >= b_sig the quotient of the significands lies in [1, 2);
  // shifted by SIG_BITS + 3 it has its leading one at bit SIG_BITS + 3,
  // and the remainder decides the sticky bit.
  u32 shift = B::SIG_BITS + 3;
  // For 1.0f / 1.5f the ratio is 2/3; the extra shift doubles it to 4/3 and exp drops from 127 to
  // 126.
  if (a_sig < b_sig) {
    shift += 1;
    exp -= 1;
  }
  bool inexact;
  const Rep q = quotient(a_sig, b_sig, shift, inexact);
  // Without the inexact bit, a quotient just above a halfway point would round as a tie.
  return B::from_rep(B::round_pack(sign, exp, q | Rep(inexact)));
}

}  // namespace

f32 divsf3(f32 a, f32 b) { return div<f32>(a, b); }
f64 divdf3(f64 a, f64 b) { return div<f64>(a, b); }

}  // namespace kelm::compiler_support::soft_float

using namespace kelm;
using namespace kelm::compiler_support::soft_float;

KELM_ABI_INTERNAL f32 __divsf3(f32 a, f32 b) { return div<f32>(a, b); }
KELM_ABI_INTERNAL f64 __divdf3(f64 a, f64 b) { return div<f64>(a, b); }
