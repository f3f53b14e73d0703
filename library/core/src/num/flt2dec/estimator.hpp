// The estimate of the decimal exponent that digit generation starts from.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::core::num::flt2dec::estimator {

/// k with 10^(k-1) < mant * 2^exp <= 10^(k+1): at most one too small.
/// 1292913986 is floor(2^32 * log10 2).
constexpr i16 estimate_scaling_factor(u64 mant, i16 exp) {
  i64 nbits = mant == 1 ? 0 : 64 - (i64(__builtin_clzll(mant - 1)));
  return i16(((nbits + exp) * 1292913986) >> 32);
}

}  // namespace kelm::core::num::flt2dec::estimator
