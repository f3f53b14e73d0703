#include "core/src/time.hpp"


namespace kelm::core::time {

namespace abi {
void overflow_add() { panicking::panic("overflow when adding durations"); }
void overflow_sub() { panicking::panic("overflow when subtracting durations"); }
void overflow_mul() { panicking::panic("overflow when multiplying duration by scalar"); }
void div_by_zero() { panicking::panic("divide by zero error when dividing duration by scalar"); }
}  // namespace abi

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void float_negative(Location loc) {
  panicking::panic("cannot convert float seconds to Duration: value is negative", loc);
}
[[noreturn, gnu::cold, gnu::noinline]] void float_too_big(Location loc) {
  panicking::panic("cannot convert float seconds to Duration: value is either too big or NaN", loc);
}

// Nanoseconds as a float, in whole: the seconds times 10^9 may exceed u64, so
// the conversion goes through u128 (exact for every finite value below 2^64 s).
Duration from_float_nanos(f64 nanos, Location loc) {
  // 2^64 seconds in nanoseconds: the first value that does not fit.
  constexpr f64 MAX_NANOS = 18446744073709551616.0 * 1e9;
  if (nanos < 0.0) float_negative(loc);
  if (!(nanos < MAX_NANOS)) float_too_big(loc);
  const u128 n = static_cast<u128>(nanos);
  return Duration::new_(static_cast<u64>(n / Duration::NANOS_PER_SEC), static_cast<u32>(n % Duration::NANOS_PER_SEC));
}

}  // namespace

Duration Duration::from_secs_f64(f64 secs, Location loc) { return from_float_nanos(secs * 1e9, loc); }
Duration Duration::from_secs_f32(f32 secs, Location loc) {
  // Through f32 arithmetic, as the value was given; widened exactly afterwards.
  return from_float_nanos(static_cast<f64>(secs * 1e9f), loc);
}
Duration Duration::mul_f64(f64 rhs, Location loc) const { return from_secs_f64(rhs * as_secs_f64(), loc); }
Duration Duration::mul_f32(f32 rhs, Location loc) const { return from_secs_f32(rhs * as_secs_f32(), loc); }
Duration Duration::div_f64(f64 rhs, Location loc) const { return from_secs_f64(as_secs_f64() / rhs, loc); }
Duration Duration::div_f32(f32 rhs, Location loc) const { return from_secs_f32(as_secs_f32() / rhs, loc); }

}  // namespace kelm::core::time

namespace kelm::core::fmt {

namespace {

// Writes `integer`, then up to nine fractional digits of `fraction` (whose
// first digit is `fraction / divisor`), then `suffix`.  The integer part is
// 128 bits wide: rounding u64::MAX seconds up must print 2^64, not wrap.
Result fmt_decimal(Formatter& f, u128 integer, u32 fraction, u32 divisor, Str suffix) {
  char buf[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
  const Option<usize> precision = f.precision();
  const usize max_digits = precision.is_some() ? (*precision < 9 ? *precision : 9) : 9;
  usize pos = 0;
  while (fraction > 0 && pos < max_digits) {
    buf[pos] = static_cast<char>('0' + fraction / divisor);
    fraction %= divisor;
    divisor /= 10;
    ++pos;
  }
  // Round half up on what was cut off.
  if (fraction > 0 && fraction >= divisor * 5) {
    bool carry = true;
    usize rev = pos;
    while (carry && rev > 0) {
      --rev;
      if (buf[rev] < '9') {
        ++buf[rev];
        carry = false;
      } else {
        buf[rev] = '0';
      }
    }
    if (carry) integer += 1;
  }
  const usize end = precision.is_some() ? max_digits : pos;

  // The integer part in decimal, unpadded.
  char digits[40];
  usize start = sizeof digits;
  do {
    digits[--start] = static_cast<char>('0' + static_cast<u32>(integer % 10));
    integer /= 10;
  } while (integer != 0);
  if (Result r = f.write_str(Str::from_utf8_unchecked(digits + start, sizeof digits - start)); r.is_err()) return r;
  if (end > 0) {
    if (Result r = f.write_str("."); r.is_err()) return r;
    if (Result r = f.write_str(Str::from_utf8_unchecked(buf, end)); r.is_err()) return r;
    // Zeros beyond the nine digits a Duration has.
    const usize width = precision.is_some() ? *precision : pos;
    for (usize i = end; i < width; ++i) {
      if (Result r = f.write_str("0"); r.is_err()) return r;
    }
  }
  return f.write_str(suffix);
}

}  // namespace

Result Debug<::kelm::core::time::Duration>::fmt(const ::kelm::core::time::Duration& d, Formatter& f) {
  using ::kelm::core::time::Duration;
  if (f.sign_plus()) {
    if (Result r = f.write_str("+"); r.is_err()) return r;
  }
  const u64 secs = d.as_secs();
  const u32 nanos = d.subsec_nanos();
  if (secs > 0) return fmt_decimal(f, secs, nanos, Duration::NANOS_PER_SEC / 10, "s");
  if (nanos >= Duration::NANOS_PER_MILLI)
    return fmt_decimal(f, nanos / Duration::NANOS_PER_MILLI, nanos % Duration::NANOS_PER_MILLI,
                       Duration::NANOS_PER_MILLI / 10, "ms");
  if (nanos >= Duration::NANOS_PER_MICRO)
    return fmt_decimal(f, nanos / Duration::NANOS_PER_MICRO, nanos % Duration::NANOS_PER_MICRO,
                       Duration::NANOS_PER_MICRO / 10, "\u00b5s");
  return fmt_decimal(f, nanos, 0, 1, "ns");
}

}  // namespace kelm::core::fmt
