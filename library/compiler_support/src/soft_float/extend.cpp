#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/soft_float/format.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

namespace kelm::compiler_support::soft_float {
namespace {

f64 extend(f32 value) {
  using S = Bits<f32>;
  using D = Bits<f64>;
  constexpr u32 SIG_SHIFT = D::SIG_BITS - S::SIG_BITS;
  constexpr i32 EXP_SHIFT = D::BIAS - S::BIAS;
  const u32 a = S::to_rep(value);
  const u64 sign = u64(a & S::SIGN) << 32;
  const u32 abs = a & S::ABS;
  if (abs == 0) return D::from_rep(sign);
  if (abs >= S::INF) {
    // Infinities keep a zero payload; NaNs keep theirs and are quieted.
    const u64 payload = u64(abs & S::SIG_MASK) << SIG_SHIFT;
    return D::from_rep(sign | D::INF | payload | (abs > S::INF ? D::QUIET : 0));
  }
  // Every binary32 value, subnormals included, is a normal binary64.
  i32 exp;
  u32 sig;
  S::unpack(abs, exp, sig);
  return D::from_rep(sign | (u64(exp + EXP_SHIFT) << D::SIG_BITS) | (u64(sig & S::SIG_MASK) << SIG_SHIFT));
}

}  // namespace

f64 extendsfdf2(f32 a) { return extend(a); }

}  // namespace kelm::compiler_support::soft_float

KELM_ABI_INTERNAL kelm::f64 __extendsfdf2(kelm::f32 a) { return kelm::compiler_support::soft_float::extend(a); }
