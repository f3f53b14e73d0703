#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

namespace kelm::compiler_support::soft_float {
namespace {

// Square-and-multiply over the bits of |exp|, with the hardware's rounded
// multiplications: every intermediate product is rounded, as the order of
// operations here defines.
template <class F>
F powi(F base, i32 exp) {
  u32 n = exp < 0 ? 0u - u32(exp) : u32(exp);
  F result = (n & 1) != 0 ? base : F(1);
  while ((n >>= 1) != 0) {
    base = base * base;
    if ((n & 1) != 0) result = result * base;
  }
  return exp < 0 ? F(1) / result : result;
}

}  // namespace

f32 powisf2(f32 base, i32 exp) { return powi<f32>(base, exp); }
f64 powidf2(f64 base, i32 exp) { return powi<f64>(base, exp); }

}  // namespace kelm::compiler_support::soft_float

using namespace kelm;
using namespace kelm::compiler_support::soft_float;

KELM_ABI_EXPORT f32 __powisf2(f32 base, i32 exp) { return powi<f32>(base, exp); }
KELM_ABI_EXPORT f64 __powidf2(f64 base, i32 exp) { return powi<f64>(base, exp); }
