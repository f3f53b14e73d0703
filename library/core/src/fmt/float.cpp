/*
 * Formats f32 and f64 by having flt2dec produce the digits as a `Formatted` list of parts, which
 * `emit` then sends to the formatter. The entry points pick the sign policy from the plus flag,
 * and exact or shortest digits by whether a precision is set. The digit and part arrays are locals
 * of the four templates in the middle, so the output is written before those return. The overloads
 * at the end give the templates plain f64 and f32 signatures.
 */
#include "core/src/fmt/float.hpp"

#include "core/src/num/flt2dec/mod.hpp"
#include "core/src/num/flt2dec/strategy/grisu.hpp"

namespace kelm::core::fmt::float_ {

namespace flt2dec = ::kelm::core::num::flt2dec;
using flt2dec::Part;
using flt2dec::strategy::grisu::format_exact;
using flt2dec::strategy::grisu::format_shortest;

namespace {

// 1024 bytes hold the digits of any exact mode (estimate_max_buf_len is at
// most 828); longer precisions are served by Zero parts.
constexpr usize EXACT_BUF = 1024;

// Without a width the parts go out unpadded; a short number is rendered on
// the stack first so that the sink sees one write instead of one per part.
Result emit(Formatter& f, const flt2dec::Formatted& formatted) {
  if (f.width().is_none()) {
    u8 text[128];
    // The length test comes first because the count from `write` is dereferenced without a check.
    // Longer text, such as one with 200 fractional digits, goes on to `pad_formatted_parts`, which
    // without a width writes it part by part.
    if (formatted.len() <= sizeof text) {
      usize n = *formatted.write(text);
      return f.buf_->write_str(Str::from_utf8_unchecked(text, n));
    }
  }
  return f.pad_formatted_parts(formatted);
}

template <class F>
Result decimal_exact(Formatter& f, F v, Sign sign, usize precision) {
  u8 buf[EXACT_BUF];
  Part parts[4];
  // Decoded once, since both the direct path and the general one below work from the same sign and
  // decoded value.
  const auto d = flt2dec::decoder::decode(v);
  // Integers and everyday precisions need no digit generator.
  Option<flt2dec::Formatted> direct =
      flt2dec::to_exact_fixed_str_direct(d.negative, d.decoded, sign, precision, buf, parts);
  if (direct.is_some()) [[likely]]
    return emit(f, *direct);
  return emit(f, flt2dec::to_exact_fixed_str_decoded(format_exact, d.negative, d.decoded, sign, precision, buf, parts));
}
template <class F>
Result decimal_shortest(Formatter& f, F v, Sign sign, usize min_precision) {
  // A width needs the length before any text is written, so padded output takes the parts path
  // below.
  if (f.width().is_none()) {
    // Unpadded: the text straight into a stack buffer, one write to the sink.
    u8 text[flt2dec::SHORTEST_TEXT_MAX];
    // This fills only `text`, not the sink, so when it yields nothing the fallback can start from
    // the beginning.
    Option<usize> n = flt2dec::to_shortest_text(format_shortest, v, sign, min_precision, text);
    if (n.is_some()) [[likely]]
      return f.buf_->write_str(Str::from_utf8_unchecked(text, *n));
  }
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[4];
  return emit(f, flt2dec::to_shortest_str(format_shortest, v, sign, min_precision, buf, parts));
}
template <class F>
Result exponential_exact(Formatter& f, F v, Sign sign, usize ndigits, bool upper) {
  // `ndigits` counts the digit before the point as well, so 1.5 with three digits is "1.50e0".
  u8 buf[EXACT_BUF];
  Part parts[6];
  return emit(f, flt2dec::to_exact_exp_str(format_exact, v, sign, ndigits, upper, buf, parts));
}
template <class F>
Result exponential_shortest(Formatter& f, F v, Sign sign, bool upper) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[6];
  return emit(f, flt2dec::to_shortest_exp_str(format_shortest, v, sign, 0, 0, upper, buf, parts));
}

template <class F>
Result display_impl(F v, Formatter& f) {
  // Unlike the raw policies in `debug_impl`, these do not show the sign of a negative zero.
  Sign sign = f.sign_plus() ? Sign::MinusPlus : Sign::Minus;
  if (f.precision().is_some()) return decimal_exact(f, v, sign, *f.precision());
  return decimal_shortest(f, v, sign, 0);
}
template <class F>
Result debug_impl(F v, Formatter& f) {
  Sign sign = f.sign_plus() ? Sign::MinusPlusRaw : Sign::MinusRaw;
  if (f.precision().is_some()) return decimal_exact(f, v, sign, *f.precision());
  // The minimum of one fractional digit makes 1.0 print as "1.0", where `display_impl` gives "1".
  // An explicit precision takes the branch above instead, so precision 0 prints no fraction even
  // here.
  return decimal_shortest(f, v, sign, 1);
}
template <class F>
Result exp_impl(F v, bool upper, Formatter& f) {
  Sign sign = f.sign_plus() ? Sign::MinusPlus : Sign::Minus;
  // The precision counts digits after the point; the added one is the leading digit.
  if (f.precision().is_some()) return exponential_exact(f, v, sign, *f.precision() + 1, upper);
  return exponential_shortest(f, v, sign, upper);
}

}  // namespace

Result display(f64 v, Formatter& f) { return display_impl(v, f); }
// f32 is not widened to f64, because the shortest digits depend on the type: 0.1 as f32 prints
// "0.1", but widened it would need "0.10000000149011612".
Result display(f32 v, Formatter& f) { return display_impl(v, f); }
Result debug(f64 v, Formatter& f) { return debug_impl(v, f); }
Result debug(f32 v, Formatter& f) { return debug_impl(v, f); }
Result exp(f64 v, bool upper, Formatter& f) { return exp_impl(v, upper, f); }
Result exp(f32 v, bool upper, Formatter& f) { return exp_impl(v, upper, f); }

// The caller's `sign` and `precision` decide here, and the formatter's own plus flag and precision
// are not consulted. Its width still applies, through `emit`.
Result float_to_decimal_common_exact(Formatter& f, f64 v, Sign sign, usize precision) {
  return decimal_exact(f, v, sign, precision);
}
Result float_to_decimal_common_exact(Formatter& f, f32 v, Sign sign, usize precision) {
  return decimal_exact(f, v, sign, precision);
}
// Stays in shortest mode even if the formatter has a precision set.
Result float_to_decimal_common_shortest(Formatter& f, f64 v, Sign sign, usize min_precision) {
  return decimal_shortest(f, v, sign, min_precision);
}
Result float_to_decimal_common_shortest(Formatter& f, f32 v, Sign sign, usize min_precision) {
  return decimal_shortest(f, v, sign, min_precision);
}
// `ndigits` is passed on unchanged, so a caller starting from a precision must add the leading
// digit itself, as `exp_impl` does.
Result float_to_exponential_common_exact(Formatter& f, f64 v, Sign sign, usize ndigits, bool upper) {
  return exponential_exact(f, v, sign, ndigits, upper);
}
Result float_to_exponential_common_exact(Formatter& f, f32 v, Sign sign, usize ndigits, bool upper) {
  return exponential_exact(f, v, sign, ndigits, upper);
}
Result float_to_exponential_common_shortest(Formatter& f, f64 v, Sign sign, bool upper) {
  return exponential_shortest(f, v, sign, upper);
}
Result float_to_exponential_common_shortest(Formatter& f, f32 v, Sign sign, bool upper) {
  return exponential_shortest(f, v, sign, upper);
}

}  // namespace kelm::core::fmt::float_
