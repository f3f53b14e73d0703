#include "compiler_support/src/abi.hpp"
#include "compiler_support/src/soft_float/format.hpp"
#include "compiler_support/src/soft_float/mod.hpp"

// Conversions are written on the encodings: in C++ a conversion between a
// float and a 128-bit integer would itself call one of these routines.
namespace kelm::compiler_support::soft_float {
namespace {

// The unsigned twin of a signed word (the standard trait leaves the 128-bit
// word undefined in strict C++).
template <class S>
struct Unsigned;
template <>
struct Unsigned<i32> {
  using Type = u32;
};
template <>
struct Unsigned<i64> {
  using Type = u64;
};
template <>
struct Unsigned<i128> {
  using Type = u128;
};

// The float nearest to the non-zero magnitude `m`, ties to even.
template <class F, class U>
typename Bits<F>::Rep from_magnitude(U m) {
  using B = Bits<F>;
  using Rep = typename B::Rep;
  constexpr u32 WIDTH = sizeof(U) * 8;
  const u32 lead = WIDTH - 1 - count::leading_zeros_nonzero(m);
  // The leading one of the significand adds the one missing from the
  // exponent field; a rounding carry moves into the exponent.
  const Rep exp_field = Rep(lead + B::BIAS - 1) << B::SIG_BITS;
  if (lead <= B::SIG_BITS) return exp_field + (Rep(m) << (B::SIG_BITS - lead));
  const u32 shift = lead - B::SIG_BITS;
  const Rep sig = Rep(m >> shift);
  const U rest = m & ((U(1) << shift) - 1);
  const U half = U(1) << (shift - 1);
  Rep result = exp_field + sig;
  if (rest > half || (rest == half && (sig & 1) != 0)) result += 1;
  return result;
}

template <class F, class U>
F from_unsigned(U a) {
  using B = Bits<F>;
  return B::from_rep(a == 0 ? 0 : from_magnitude<F, U>(a));
}

template <class F, class S>
F from_signed(S a) {
  using B = Bits<F>;
  using U = typename Unsigned<S>::Type;
  if (a == 0) return B::from_rep(0);
  const U mag = a < 0 ? U(0) - U(a) : U(a);
  return B::from_rep((a < 0 ? B::SIGN : 0) | from_magnitude<F, U>(mag));
}

// Truncation toward zero of a float into the unsigned word U, with
// `value_bits` the number of bits the target may use for the magnitude (the
// width, less one for signed targets).  `saturated` tells the caller that
// the magnitude was too large (or the value infinite or NaN).
template <class F, class U>
U truncate_magnitude(typename Bits<F>::Rep abs, u32 value_bits, bool& saturated) {
  using B = Bits<F>;
  saturated = false;
  const i32 exp = i32(abs >> B::SIG_BITS) - B::BIAS;
  if (exp < 0) return 0;  // below 1, zero and subnormals included
  if (exp >= i32(value_bits)) {
    saturated = true;
    return 0;
  }
  const auto sig = (abs & B::SIG_MASK) | B::IMPLICIT;
  // A left shift happens only for targets wider than the significand.
  return exp < i32(B::SIG_BITS) ? U(sig >> (B::SIG_BITS - u32(exp))) : U(sig) << (u32(exp) - B::SIG_BITS);
}

template <class F, class S, class U>
S to_signed(F a) {
  using B = Bits<F>;
  constexpr u32 WIDTH = sizeof(U) * 8;
  constexpr U MIN = U(1) << (WIDTH - 1);
  const auto rep = B::to_rep(a);
  const bool negative = (rep & B::SIGN) != 0;
  bool saturated;
  const U mag = truncate_magnitude<F, U>(rep & B::ABS, WIDTH - 1, saturated);
  if (saturated) return S(negative ? MIN : MIN - 1);
  return S(negative ? U(0) - mag : mag);
}

template <class F, class U>
U to_unsigned(F a) {
  using B = Bits<F>;
  const auto rep = B::to_rep(a);
  if ((rep & B::SIGN) != 0) return 0;
  bool saturated;
  const U mag = truncate_magnitude<F, U>(rep, sizeof(U) * 8, saturated);
  return saturated ? ~U(0) : mag;
}

}  // namespace

f32 floatsisf(i32 a) { return from_signed<f32, i32>(a); }
f64 floatsidf(i32 a) { return from_signed<f64, i32>(a); }
f32 floatdisf(i64 a) { return from_signed<f32, i64>(a); }
f64 floatdidf(i64 a) { return from_signed<f64, i64>(a); }
f32 floattisf(i128 a) { return from_signed<f32, i128>(a); }
f64 floattidf(i128 a) { return from_signed<f64, i128>(a); }
f32 floatunsisf(u32 a) { return from_unsigned<f32, u32>(a); }
f64 floatunsidf(u32 a) { return from_unsigned<f64, u32>(a); }
f32 floatundisf(u64 a) { return from_unsigned<f32, u64>(a); }
f64 floatundidf(u64 a) { return from_unsigned<f64, u64>(a); }
f32 floatuntisf(u128 a) { return from_unsigned<f32, u128>(a); }
f64 floatuntidf(u128 a) { return from_unsigned<f64, u128>(a); }

i32 fixsfsi(f32 a) { return to_signed<f32, i32, u32>(a); }
i64 fixsfdi(f32 a) { return to_signed<f32, i64, u64>(a); }
i128 fixsfti(f32 a) { return to_signed<f32, i128, u128>(a); }
i32 fixdfsi(f64 a) { return to_signed<f64, i32, u32>(a); }
i64 fixdfdi(f64 a) { return to_signed<f64, i64, u64>(a); }
i128 fixdfti(f64 a) { return to_signed<f64, i128, u128>(a); }
u32 fixunssfsi(f32 a) { return to_unsigned<f32, u32>(a); }
u64 fixunssfdi(f32 a) { return to_unsigned<f32, u64>(a); }
u128 fixunssfti(f32 a) { return to_unsigned<f32, u128>(a); }
u32 fixunsdfsi(f64 a) { return to_unsigned<f64, u32>(a); }
u64 fixunsdfdi(f64 a) { return to_unsigned<f64, u64>(a); }
u128 fixunsdfti(f64 a) { return to_unsigned<f64, u128>(a); }

}  // namespace kelm::compiler_support::soft_float

using namespace kelm;
using namespace kelm::compiler_support::soft_float;

KELM_ABI_INTERNAL f32 __floatsisf(i32 a) { return from_signed<f32, i32>(a); }
KELM_ABI_INTERNAL f64 __floatsidf(i32 a) { return from_signed<f64, i32>(a); }
KELM_ABI_INTERNAL f32 __floatdisf(i64 a) { return from_signed<f32, i64>(a); }
KELM_ABI_EXPORT f64 __floatdidf(i64 a) { return from_signed<f64, i64>(a); }
KELM_ABI_EXPORT f32 __floattisf(i128 a) { return from_signed<f32, i128>(a); }
KELM_ABI_EXPORT f64 __floattidf(i128 a) { return from_signed<f64, i128>(a); }
KELM_ABI_INTERNAL f32 __floatunsisf(u32 a) { return from_unsigned<f32, u32>(a); }
KELM_ABI_INTERNAL f64 __floatunsidf(u32 a) { return from_unsigned<f64, u32>(a); }
KELM_ABI_INTERNAL f32 __floatundisf(u64 a) { return from_unsigned<f32, u64>(a); }
KELM_ABI_INTERNAL f64 __floatundidf(u64 a) { return from_unsigned<f64, u64>(a); }
KELM_ABI_EXPORT f32 __floatuntisf(u128 a) { return from_unsigned<f32, u128>(a); }
KELM_ABI_EXPORT f64 __floatuntidf(u128 a) { return from_unsigned<f64, u128>(a); }

KELM_ABI_INTERNAL i32 __fixsfsi(f32 a) { return to_signed<f32, i32, u32>(a); }
KELM_ABI_EXPORT i64 __fixsfdi(f32 a) { return to_signed<f32, i64, u64>(a); }
KELM_ABI_EXPORT i128 __fixsfti(f32 a) { return to_signed<f32, i128, u128>(a); }
KELM_ABI_INTERNAL i32 __fixdfsi(f64 a) { return to_signed<f64, i32, u32>(a); }
KELM_ABI_EXPORT i64 __fixdfdi(f64 a) { return to_signed<f64, i64, u64>(a); }
KELM_ABI_EXPORT i128 __fixdfti(f64 a) { return to_signed<f64, i128, u128>(a); }
KELM_ABI_EXPORT u32 __fixunssfsi(f32 a) { return to_unsigned<f32, u32>(a); }
KELM_ABI_EXPORT u64 __fixunssfdi(f32 a) { return to_unsigned<f32, u64>(a); }
KELM_ABI_EXPORT u128 __fixunssfti(f32 a) { return to_unsigned<f32, u128>(a); }
KELM_ABI_EXPORT u32 __fixunsdfsi(f64 a) { return to_unsigned<f64, u32>(a); }
KELM_ABI_EXPORT u64 __fixunsdfdi(f64 a) { return to_unsigned<f64, u64>(a); }
KELM_ABI_EXPORT u128 __fixunsdfti(f64 a) { return to_unsigned<f64, u128>(a); }
