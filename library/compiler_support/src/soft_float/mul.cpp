#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/soft_float/format.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

namespace kelm::compiler_support::soft_float {
namespace {

template <class F>
F mul(F fa, F fb) {
  using B = Bits<F>;
  using Rep = typename B::Rep;
  using Wide = typename B::Wide;
  const Rep a = B::to_rep(fa), b = B::to_rep(fb);
  const Rep a_abs = a & B::ABS, b_abs = b & B::ABS;
  const Rep sign = (a ^ b) & B::SIGN;

  if (Rep(a_abs - 1) >= B::INF - 1 || Rep(b_abs - 1) >= B::INF - 1) {
    if (a_abs > B::INF || b_abs > B::INF) return B::from_rep(B::propagate_nan(a, b));
    if (a_abs == B::INF || b_abs == B::INF)
      return B::from_rep((a_abs == 0 || b_abs == 0) ? B::DEFAULT_NAN : (sign | B::INF));
    return B::from_rep(sign);  // a zero operand
  }

  i32 a_exp, b_exp;
  Rep a_sig, b_sig;
  B::unpack(a_abs, a_exp, a_sig);
  B::unpack(b_abs, b_exp, b_sig);
  // The product of two significands in [1, 2) lies in [1, 4): its leading
  // one is at bit 2 * SIG_BITS or the next.
  const Wide product = Wide(a_sig) * b_sig;
  i32 exp = a_exp + b_exp - B::BIAS;
  u32 lead = 2 * B::SIG_BITS;
  if ((product >> (lead + 1)) != 0) {
    lead += 1;
    exp += 1;
  }
  // Keep the significand and three bits below it, folding the rest into
  // the sticky bit.
  const u32 drop = lead - (B::SIG_BITS + 3);
  const Rep sig = Rep(product >> drop) | Rep((product & ((Wide(1) << drop) - 1)) != 0);
  return B::from_rep(B::round_pack(sign, exp, sig));
}

}  // namespace

f32 mulsf3(f32 a, f32 b) { return mul<f32>(a, b); }
f64 muldf3(f64 a, f64 b) { return mul<f64>(a, b); }

}  // namespace kelm::compiler_support::soft_float

using namespace kelm;
using namespace kelm::compiler_support::soft_float;

KELM_ABI_INTERNAL f32 __mulsf3(f32 a, f32 b) { return mul<f32>(a, b); }
KELM_ABI_INTERNAL f64 __muldf3(f64 a, f64 b) { return mul<f64>(a, b); }
