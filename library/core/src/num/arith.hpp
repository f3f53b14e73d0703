// Division and remainder as the library computes them.  Arithmetic in the
// library wraps; only a zero divisor is a broken contract and panics.
//
//   div(7, 2) == 3      div(INT_MIN, -1) == INT_MIN (wraps)
//   rem(7, 0)           panics "attempt to calculate the remainder with a divisor of zero"
#pragma once

#include "core/src/num/integer.hpp"
#include "core/src/panicking.hpp"

namespace kelm::core::num {

/// "attempt to divide by zero"
[[noreturn, gnu::cold, gnu::noinline]] void panic_div_by_zero(Location loc);
/// "attempt to calculate the remainder with a divisor of zero"
[[noreturn, gnu::cold, gnu::noinline]] void panic_rem_by_zero(Location loc);

/// `a / b` rounded toward zero; the one overflowing quotient (MIN / -1) wraps to MIN.
template <Integer T>
constexpr T div(T a, T b, Location loc = Location::caller()) {
  if (b == 0) [[unlikely]]
    panic_div_by_zero(loc);
  if constexpr (T(-1) < T(0)) {
    if (b == T(-1)) return static_cast<T>(Unsigned<T>(0) - static_cast<Unsigned<T>>(a));
  }
  return a / b;
}

/// `a % b` with the sign of `a`; MIN % -1 is 0.
template <Integer T>
constexpr T rem(T a, T b, Location loc = Location::caller()) {
  if (b == 0) [[unlikely]]
    panic_rem_by_zero(loc);
  if constexpr (T(-1) < T(0)) {
    if (b == T(-1)) return T(0);
  }
  return a % b;
}

}  // namespace kelm::core::num
