#include "core/src/num/dec2flt/algorithm.hpp"

#include "core/src/macros.hpp"
#include "core/src/num/dec2flt/table.hpp"

namespace kelm::core::num::dec2flt::algorithm {

Fp power_of_ten(i16 e) {
  KELM_ASSERT(e >= table::MIN_E, "assertion failed: e >= table::MIN_E");
  usize i = usize(i32(e) - table::MIN_E);
  u64 f = Slice<const u64>(table::POWERS_F)[i];
  return Fp{f, table::POWERS_E[i]};
}

void make_ratio(bignum::Big32x40& x, bignum::Big32x40& y, i32 e, i16 k) {
  usize e_abs = usize(e < 0 ? -e : e);
  usize k_abs = usize(k < 0 ? -i32(k) : i32(k));
  if (e >= 0) {
    if (k >= 0) {
      // x * 10^e / (y * 2^k) = x * 5^e * 2^(e - common) / (y * 2^(k - common))
      usize common = e_abs < k_abs ? e_abs : k_abs;
      x.mul_pow5(e_abs).mul_pow2(e_abs - common);
      y.mul_pow2(k_abs - common);
    } else {
      x.mul_pow5(e_abs).mul_pow2(e_abs + k_abs);
    }
  } else {
    if (k >= 0) {
      y.mul_pow5(e_abs).mul_pow2(k_abs + e_abs);
    } else {
      usize common = e_abs < k_abs ? e_abs : k_abs;
      x.mul_pow2(k_abs - common);
      y.mul_pow5(e_abs).mul_pow2(e_abs - common);
    }
  }
}

namespace {

// Compares digits * 10^q with m * 2^e exactly.  `scaled` is digits *
// 5^max(q, 0) and `pow5` is 5^max(-q, 0), computed once per conversion.
int compare_exact(const BigDecimal& scaled, const BigDecimal& pow5, i32 q, u64 m, i32 e) {
  BigDecimal a = scaled;
  BigDecimal b = pow5;
  const u32 md[2] = {u32(m), u32(m >> 32)};
  b.mul_digits(Slice<const u32>(md, m >> 32 ? 2 : 1));
  // digits * 10^q * 5^-min(q,0) = a * 2^q against b * 2^e.
  i32 s = q - e;
  if (s >= 0)
    a.mul_pow2(usize(s));
  else
    b.mul_pow2(usize(-s));
  return compare(a, b);
}

}  // namespace

u64 exact_round(const FloatFormat& fmt, const BigDecimal& digits, i32 q, u64 guess) {
  u64 hidden = u64(1) << fmt.explicit_bits;
  u64 inf_bits = u64(fmt.max_biased) << fmt.explicit_bits;
  BigDecimal scaled = digits;
  BigDecimal pow5 = BigDecimal::from_small(1);
  if (q >= 0)
    scaled.mul_pow5(usize(q));
  else
    pow5.mul_pow5(usize(-q));

  u64 z = guess >= inf_bits ? inf_bits - 1 : guess;
  // Each step moves one unit towards the answer and never turns back, since
  // the upper halfway point of z is the lower one of z + 1.
  for (;;) {
    u32 biased = u32(z >> fmt.explicit_bits);
    u64 frac = z & (hidden - 1);
    u64 m = biased == 0 ? frac : frac | hidden;
    i32 e = (biased == 0 ? 1 : i32(biased)) - fmt.bias - i32(fmt.explicit_bits);
    int c = compare_exact(scaled, pow5, q, 2 * m + 1, e - 1);
    if (c > 0) {
      if (z + 1 == inf_bits) return inf_bits;
      ++z;
      continue;
    }
    if (c == 0) return (m & 1) == 0 ? z : z + 1;
    if (z == 0) return 0;
    // Above a power of two the gap below is half the gap above.
    if (frac == 0 && biased > 1)
      c = compare_exact(scaled, pow5, q, 4 * m - 1, e - 2);
    else
      c = compare_exact(scaled, pow5, q, 2 * m - 1, e - 1);
    if (c < 0) {
      --z;
      continue;
    }
    if (c == 0) return (m & 1) == 0 ? z : z - 1;
    return z;
  }
}

}  // namespace kelm::core::num::dec2flt::algorithm
