// The power-of-ten tables of float parsing (generated: table.cpp).
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::core::num::dec2flt::table {

/// POWERS_F[i] * 2^POWERS_E[i] is 10^(MIN_E + i) rounded to nearest, for
/// 10^-305 to 10^305; every mantissa has its top bit set.
inline constexpr i16 MIN_E = -305;
inline constexpr usize POWERS_LEN = 611;
extern const u64 POWERS_F[611];
extern const i16 POWERS_E[611];

/// 10^q truncated to 128 bits (top bit set) as (high, low) pairs, for q in
/// [POW10_128_MIN_Q, POW10_128_MAX_Q].  10^q lies in [T, T + 1) * 2^(pow10_floor_log2(q) - 127).
inline constexpr i32 POW10_128_MIN_Q = -342;
inline constexpr i32 POW10_128_MAX_Q = 308;
extern const u64 POW10_128[2 * 651];

/// floor(log2(10^q)); exact over the table range (checked by the generator).
constexpr i32 pow10_floor_log2(i32 q) { return (217706 * q) >> 16; }

}  // namespace kelm::core::num::dec2flt::table
