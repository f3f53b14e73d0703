#include "core/src/num/dec2flt/mod.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/num/dec2flt/algorithm.hpp"
#include "core/src/num/dec2flt/fast.hpp"
#include "core/src/num/dec2flt/rawfp.hpp"

namespace kelm::core::num::dec2flt {

using rawfp::RawFloat;

Str ParseFloatError::description() const {
  return kind == FloatErrorKind::Empty ? Str("cannot parse float from empty string") : Str("invalid float literal");
}

SignedText extract_sign(Str s) {
  const char c = s.data()[0];
  if (c == '-') return {parse::Sign::Negative, s.slice_unchecked(1, s.len())};
  if (c == '+') return {parse::Sign::Positive, s.slice_unchecked(1, s.len())};
  return {parse::Sign::Positive, s};
}

u64 bound_intermediate_digits(const parse::Decimal& decimal, i64 e) {
  u64 len = decimal.integral.len() + decimal.fractional.len();
  if (e >= 0) return len + u64(e);
  return len + u64(17 - e);
}

// The conversion driver.
//
// After the syntax is split (parse::parse_decimal), leading and trailing
// zeros are dropped, leaving n significant digits D and the exponent q of
// the last one: the value is D * 10^q.  Then, in order:
//
// 1. Far out of range by magnitude alone (10^(n+q) bounds the value):
//    infinity or zero at once.
// 2. At most 19 digits with an exactly representable mantissa and an exact
//    power of ten (RawFloat::short_fast_pow10): one IEEE multiplication or
//    division, which rounds correctly by itself.
// 3. The 128-bit product of the first 19 digits with the truncated power of
//    ten (algorithm::product_round).  It knows its own error bound and
//    reports when the result is too close to a halfway point to decide.
//    With more than 19 digits the true value lies between w and w + 1 in
//    units of the 19th digit; when both round the same way that is the
//    answer.
// 4. Otherwise the exact comparison (algorithm::exact_round): the digits as
//    one big integer against the halfway points next to the product's guess.
//    Digits beyond the 768th cannot change any comparison with a halfway
//    point (those have at most 767 significant digits) other than through
//    being non-zero, so they are replaced by one sticky digit.
//
// Step 4 is always correct; steps 2 and 3 answer almost every input.
//
// Texts of at most 19 significant digits (and no more than 17 exponent
// digits) first go through a one-pass scanner (`fast::decimal`, which
// `FromStr` runs inline at its call site) that accepts exactly the syntax
// of parse_decimal, accumulating the digits as it goes, and answers with
// steps 1 to 3.  Anything else, and any result step 3 cannot decide, takes
// the general route above (`parse_general`).
namespace {

template <class F>
using Params = fast::Limits<F>;

constexpr usize MAX_EXACT_DIGITS = 768;
constexpr u64 POW10_U64[20] = {1ull,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull,
                               10000000000000000000ull};

// The significant digits: the tail of `integral` followed by `fractional`.
struct Digits {
  Slice<const u8> a;
  Slice<const u8> b;
  usize len() const { return a.len() + b.len(); }
  u8 at(usize i) const { return u8((i < a.len() ? a.as_ptr()[i] : b.as_ptr()[i - a.len()]) - '0'); }
};

Slice<const u8> strip_leading_zeros(Slice<const u8> s) {
  usize i = 0;
  while (i < s.len() && s.as_ptr()[i] == '0') ++i;
  return s.slice_unchecked(i, s.len());
}
Slice<const u8> strip_trailing_zeros(Slice<const u8> s, i64& scale) {
  usize n = s.len();
  while (n > 0 && s.as_ptr()[n - 1] == '0') --n;
  scale += i64(s.len() - n);
  return s.slice_unchecked(0, n);
}

template <class F>
F from_bits(u64 bits) {
  return RawFloat<F>::from_bits(typename RawFloat<F>::RawBits(bits));
}

template <class F>
F exact_fallback(const Digits& d, i64 scale, u64 guess) {
  algorithm::BigDecimal big = algorithm::BigDecimal::from_small(0);
  usize n = d.len();
  usize used = n < MAX_EXACT_DIGITS ? n : MAX_EXACT_DIGITS;
  usize i = 0;
  while (i < used) {
    usize chunk = used - i < 9 ? used - i : 9;
    u32 v = 0;
    for (usize j = 0; j < chunk; ++j) v = v * 10 + d.at(i + j);
    big.mul_small(u32(POW10_U64[chunk])).add_small(v);
    i += chunk;
  }
  bool sticky = false;
  for (usize j = used; j < n && !sticky; ++j) sticky = d.at(j) != 0;
  if (sticky) {
    big.mul_small(10).add_small(1);
    ++used;
  }
  i32 q = i32(scale + i64(n) - i64(used));
  return from_bits<F>(algorithm::exact_round(Params<F>::FORMAT, big, q, guess));
}

template <class F>
F convert(const parse::Decimal& dec) {
  using P = Params<F>;
  i64 scale = dec.exp - i64(dec.fractional.len());
  Slice<const u8> integral = strip_leading_zeros(dec.integral);
  Slice<const u8> fractional = dec.fractional;
  if (integral.is_empty()) fractional = strip_leading_zeros(fractional);
  if (!fractional.is_empty()) {
    fractional = strip_trailing_zeros(fractional, scale);
    if (fractional.is_empty()) integral = strip_trailing_zeros(integral, scale);
  } else {
    integral = strip_trailing_zeros(integral, scale);
  }
  Digits d{integral, fractional};
  usize n = d.len();
  if (n == 0) return F(0);
  i64 magnitude = i64(n) + scale;
  if (magnitude <= P::ZERO_MAGNITUDE) return F(0);
  if (magnitude >= P::INF_MAGNITUDE) return from_bits<F>(u64(P::FORMAT.max_biased) << P::FORMAT.explicit_bits);

  u64 w = 0;
  usize taken = n < 19 ? n : 19;
  {
    usize ia = integral.len() < taken ? integral.len() : taken;
    for (usize i = 0; i < ia; ++i) w = w * 10 + u64(integral.as_ptr()[i] - '0');
    for (usize i = 0; i < taken - ia; ++i) w = w * 10 + u64(fractional.as_ptr()[i] - '0');
  }
  // Within the bounds above, q is inside the 128-bit table.
  i32 q = i32(magnitude - i64(taken));

  if (n <= 19) {
    constexpr i32 max_fast = i32(RawFloat<F>::MAX_FAST_POW10);
    if (w <= P::MAX_EXACT_INT && q >= -max_fast && q <= max_fast) {
      F x = F(i64(w));
      return q < 0 ? x / RawFloat<F>::short_fast_pow10(usize(-q)) : x * RawFloat<F>::short_fast_pow10(usize(q));
    }
    algorithm::ProductResult r = algorithm::product_round(P::FORMAT, w, q);
    if (!r.ambiguous) return from_bits<F>(r.bits);
    return exact_fallback<F>(d, scale, r.bits);
  }
  algorithm::ProductResult lo = algorithm::product_round(P::FORMAT, w, q);
  if (!lo.ambiguous) {
    algorithm::ProductResult hi = algorithm::product_round(P::FORMAT, w + 1, q);
    if (!hi.ambiguous && hi.bits == lo.bits) return from_bits<F>(lo.bits);
  }
  return exact_fallback<F>(d, scale, lo.bits);
}

bool eq_ignore_ascii_case(Str s, Str lower) {
  if (s.len() != lower.len()) return false;
  for (usize i = 0; i < s.len(); ++i) {
    char c = s.data()[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lower.data()[i]) return false;
  }
  return true;
}

// Everything but the fast path: long inputs, words, errors, undecided products.
template <class F>
[[gnu::noinline]] result::Result<F, ParseFloatError> parse_general(Str s) {
  SignedText st = extract_sign(s);
  parse::ParseResult r = parse::parse_decimal(st.rest);
  F v;
  switch (r.kind) {
    case parse::ParseResult::Kind::Valid:
      v = convert<F>(r.decimal);
      break;
    case parse::ParseResult::Kind::ShortcutToInf:
      v = __builtin_inf();
      break;
    case parse::ParseResult::Kind::ShortcutToZero:
      v = F(0);
      break;
    case parse::ParseResult::Kind::Invalid:
    default:
      if (eq_ignore_ascii_case(st.rest, "inf") || eq_ignore_ascii_case(st.rest, "infinity"))
        v = __builtin_inf();
      else if (eq_ignore_ascii_case(st.rest, "nan"))
        v = __builtin_nan("");
      else
        return Err(pfe_invalid());
      break;
  }
  return Ok(st.sign == parse::Sign::Negative ? -v : v);
}

}  // namespace

result::Result<f64, ParseFloatError> parse_f64(Str s) { return parse_inline<f64>(s); }
result::Result<f32, ParseFloatError> parse_f32(Str s) { return parse_inline<f32>(s); }
result::Result<f64, ParseFloatError> parse_f64_general(Str s) {
  if (s.is_empty()) return Err(pfe_empty());
  return parse_general<f64>(s);
}
result::Result<f32, ParseFloatError> parse_f32_general(Str s) {
  if (s.is_empty()) return Err(pfe_empty());
  return parse_general<f32>(s);
}

}  // namespace kelm::core::num::dec2flt

namespace kelm::core::fmt {
Result Display<::kelm::core::num::dec2flt::ParseFloatError>::fmt(const ::kelm::core::num::dec2flt::ParseFloatError& e,
                                                                 Formatter& f) {
  return f.pad(e.description());
}
Result Debug<::kelm::core::num::dec2flt::FloatErrorKind>::fmt(const ::kelm::core::num::dec2flt::FloatErrorKind& k,
                                                              Formatter& f) {
  return f.write_str(k == ::kelm::core::num::dec2flt::FloatErrorKind::Empty ? Str("Empty") : Str("Invalid"));
}
Result Debug<::kelm::core::num::dec2flt::ParseFloatError>::fmt(const ::kelm::core::num::dec2flt::ParseFloatError& e,
                                                               Formatter& f) {
  return f.debug_struct("ParseFloatError").field("kind", e.kind).finish();
}
}  // namespace kelm::core::fmt
