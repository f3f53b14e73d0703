/*
 * Splits an unsigned decimal literal into digit runs and a signed exponent, scanning left to right
 * without copying. parse_decimal cuts off the integral run, then an optional point and fractional
 * run, and hands what follows an "e" or "E" to parse_exp, which checks and evaluates it. Text left
 * over at either stage makes the result Invalid. The Debug formatters at the end print the result
 * types by variant and field name.
 */
#include "core/src/num/dec2flt/parse.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"

namespace kelm::core::num::dec2flt::parse {

namespace {

// The u8 cast wraps bytes below '0' to large values ('/' gives 255), so one comparison rejects
// both sides of the range.
constexpr bool is_digit(u8 c) { return u8(c - '0') < 10; }

// The length of the run of ASCII digits at the start of s.
usize digit_run(Slice<const u8> s) {
  usize i = 0;
  while (i < s.len() && is_digit(s.as_ptr()[i])) ++i;
  return i;
}

bool same(Slice<const u8> a, Slice<const u8> b) {
  if (a.len() != b.len()) return false;
  for (usize i = 0; i < a.len(); ++i)
    if (a.as_ptr()[i] != b.as_ptr()[i]) return false;
  return true;
}

bool all_zeros(Slice<const u8> s) {
  for (u8 c : s)
    if (c != '0') return false;
  return true;
}

}  // namespace

// Compares spelling, not value: the runs must match byte for byte, so 1.0 and 1.00 differ.
bool Decimal::operator==(const Decimal& o) const {
  return same(integral, o.integral) && same(fractional, o.fractional) && exp == o.exp;
}

ParseResult parse_decimal(Str text) {
  Slice<const u8> s(reinterpret_cast<const u8*>(text.data()), text.len());
  if (s.is_empty()) return ParseResult::invalid();
  usize n = digit_run(s);
  Slice<const u8> integral = s.slice_to(n);
  Slice<const u8> rest = s.slice_from(n);
  if (rest.is_empty()) return ParseResult::valid({integral, {}, 0});
  u8 c = rest.as_ptr()[0];
  if (c == 'e' || c == 'E') {
    // An exponent needs a mantissa digit before it: "e5" is refused here because parse_exp does
    // not check for one.
    if (integral.is_empty()) return ParseResult::invalid();
    return parse_exp(integral, {}, rest.slice_from(1));
  }
  if (c == '.') {
    Slice<const u8> after = rest.slice_from(1);
    usize m = digit_run(after);
    Slice<const u8> fractional = after.slice_to(m);
    Slice<const u8> tail = after.slice_from(m);
    // "5." and ".5" pass; "." and ".e5" do not.
    if (integral.is_empty() && fractional.is_empty()) return ParseResult::invalid();
    if (tail.is_empty()) return ParseResult::valid({integral, fractional, 0});
    u8 t = tail.as_ptr()[0];
    if (t == 'e' || t == 'E') return parse_exp(integral, fractional, tail.slice_from(1));
    return ParseResult::invalid();
  }
  return ParseResult::invalid();
}

ParseResult parse_exp(Slice<const u8> integral, Slice<const u8> fractional, Slice<const u8> rest) {
  if (rest.is_empty()) return ParseResult::invalid();
  bool negative = false;
  u8 c = rest.as_ptr()[0];
  if (c == '-' || c == '+') {
    negative = c == '-';
    rest = rest.slice_from(1);
    if (rest.is_empty()) return ParseResult::invalid();
  }
  // Checked before the shortcut below, so a bad byte after a long run of digits is still Invalid,
  // and the loop that sums the digits needs no check of its own.
  if (digit_run(rest) != rest.len()) return ParseResult::invalid();
  // Leading zeros must not count towards the 18-digit limit: "1e" followed by twenty zeros and a 5
  // still has exponent 5.
  usize i = 0;
  while (i < rest.len() && rest.as_ptr()[i] == '0') ++i;
  Slice<const u8> number = rest.slice_from(i);
  // 18 digits or more: far beyond any float range, and too long to evaluate
  // in 64 bits without care.  A zero mantissa stays zero whatever the
  // exponent (the syntax is already checked, so no error hides behind this).
  if (number.len() >= 18) {
    if (all_zeros(integral) && all_zeros(fractional)) return ParseResult::valid({integral, fractional, 0});
    return negative ? ParseResult::shortcut_to_zero() : ParseResult::shortcut_to_inf();
  }
  // At most 17 digits remain, so e stays below 10^17 and neither the sum nor its negation can
  // overflow; an exponent of zeros only leaves no digits and gives 0.
  i64 e = 0;
  for (u8 d : number) e = e * 10 + (d - '0');
  return ParseResult::valid({integral, fractional, negative ? -e : e});
}

}  // namespace kelm::core::num::dec2flt::parse

namespace kelm::core::fmt {
Result Debug<::kelm::core::num::dec2flt::parse::Sign>::fmt(const ::kelm::core::num::dec2flt::parse::Sign& s,
                                                           Formatter& f) {
  return f.write_str(s == ::kelm::core::num::dec2flt::parse::Sign::Positive ? Str("Positive") : Str("Negative"));
}
Result Debug<::kelm::core::num::dec2flt::parse::Decimal>::fmt(const ::kelm::core::num::dec2flt::parse::Decimal& d,
                                                              Formatter& f) {
  return f.debug_struct("Decimal")
      .field("integral", d.integral)
      .field("fractional", d.fractional)
      .field("exp", d.exp)
      .finish();
}
Result Debug<::kelm::core::num::dec2flt::parse::ParseResult>::fmt(
    const ::kelm::core::num::dec2flt::parse::ParseResult& r, Formatter& f) {
  using K = ::kelm::core::num::dec2flt::parse::ParseResult::Kind;
  switch (r.kind) {
    case K::Valid:
      return f.debug_tuple("Valid").field(r.decimal).finish();
    case K::ShortcutToInf:
      return f.write_str("ShortcutToInf");
    case K::ShortcutToZero:
      return f.write_str("ShortcutToZero");
    case K::Invalid:
      return f.write_str("Invalid");
  }
  return Ok();
}
}  // namespace kelm::core::fmt
