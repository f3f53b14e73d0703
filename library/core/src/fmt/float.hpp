// `Display`, `Debug`, `LowerExp` and `UpperExp` of f32 and f64.
//
// Without a precision the output is the shortest text that reads back as
// the same value; with one it is the exact value correctly rounded.
// `Display` and `Debug` never switch to exponential form; `Debug` always
// shows a fractional digit and the sign of a negative zero.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <type_traits>

#include "core/src/fmt/mod.hpp"

namespace kelm::core::num::flt2dec {
enum class Sign : u8;  // core/src/num/flt2dec/mod.hpp
}

namespace kelm::core::fmt::float_ {

using ::kelm::core::num::flt2dec::Sign;

/// Exactly `precision` fractional digits (1024-byte digit buffer, 4 parts).
Result float_to_decimal_common_exact(Formatter& f, f64 v, Sign sign, usize precision);
Result float_to_decimal_common_exact(Formatter& f, f32 v, Sign sign, usize precision);
/// Shortest digits, at least `min_precision` fractional digits (17-byte buffer).
Result float_to_decimal_common_shortest(Formatter& f, f64 v, Sign sign, usize min_precision);
Result float_to_decimal_common_shortest(Formatter& f, f32 v, Sign sign, usize min_precision);
/// `ndigits` significant digits in exponential form.
Result float_to_exponential_common_exact(Formatter& f, f64 v, Sign sign, usize ndigits, bool upper);
Result float_to_exponential_common_exact(Formatter& f, f32 v, Sign sign, usize ndigits, bool upper);
/// Shortest digits in exponential form.
Result float_to_exponential_common_shortest(Formatter& f, f64 v, Sign sign, bool upper);
Result float_to_exponential_common_shortest(Formatter& f, f32 v, Sign sign, bool upper);

/// The trait bodies: the mode and sign policy from the formatter's flags.
Result display(f64 v, Formatter& f);
Result display(f32 v, Formatter& f);
Result debug(f64 v, Formatter& f);
Result debug(f32 v, Formatter& f);
Result exp(f64 v, bool upper, Formatter& f);
Result exp(f32 v, bool upper, Formatter& f);

template <class F>
concept Float = ::std::is_same_v<F, f32> || ::std::is_same_v<F, f64>;

}  // namespace kelm::core::fmt::float_

namespace kelm::core::fmt {

template <float_::Float F>
struct Display<F> {
  static Result fmt(const F& v, Formatter& f) { return float_::display(v, f); }
};
template <float_::Float F>
struct Debug<F> {
  static Result fmt(const F& v, Formatter& f) { return float_::debug(v, f); }
};
template <float_::Float F>
struct LowerExp<F> {
  static Result fmt(const F& v, Formatter& f) { return float_::exp(v, false, f); }
};
template <float_::Float F>
struct UpperExp<F> {
  static Result fmt(const F& v, Formatter& f) { return float_::exp(v, true, f); }
};

}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
