/*
 * Turns integers into decimal, binary, octal, hexadecimal and scientific text. The routines take
 * an unsigned value, with the sign passed beside it where one applies, and fill a stack buffer
 * from its end towards its start, since division and masking yield the lowest digit first. The
 * finished digits then go to the Formatter, which adds sign, prefix, width and fill. Integer and
 * radix output ends in `pad_integral`; scientific output is assembled as parts, so that zeros
 * demanded by a large precision take no buffer space.
 */
#include "core/src/fmt/num.hpp"

#include <cstring>

#include "core/src/fmt/rt.hpp"
#include "core/src/panicking.hpp"

namespace kelm::core::fmt::num {

// The two digits of a value k below 100 sit at indices 2k and 2k + 1, so 47 is read from 94 and
// 95.
const char DEC_DIGITS_LUT[200] = {
    '0', '0', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', '0', '6', '0', '7', '0', '8', '0', '9',
    '1', '0', '1', '1', '1', '2', '1', '3', '1', '4', '1', '5', '1', '6', '1', '7', '1', '8', '1', '9',
    '2', '0', '2', '1', '2', '2', '2', '3', '2', '4', '2', '5', '2', '6', '2', '7', '2', '8', '2', '9',
    '3', '0', '3', '1', '3', '2', '3', '3', '3', '4', '3', '5', '3', '6', '3', '7', '3', '8', '3', '9',
    '4', '0', '4', '1', '4', '2', '4', '3', '4', '4', '4', '5', '4', '6', '4', '7', '4', '8', '4', '9',
    '5', '0', '5', '1', '5', '2', '5', '3', '5', '4', '5', '5', '5', '6', '5', '7', '5', '8', '5', '9',
    '6', '0', '6', '1', '6', '2', '6', '3', '6', '4', '6', '5', '6', '6', '6', '7', '6', '8', '6', '9',
    '7', '0', '7', '1', '7', '2', '7', '3', '7', '4', '7', '5', '7', '6', '7', '7', '7', '8', '7', '9',
    '8', '0', '8', '1', '8', '2', '8', '3', '8', '4', '8', '5', '8', '6', '8', '7', '8', '8', '8', '9',
    '9', '0', '9', '1', '9', '2', '9', '3', '9', '4', '9', '5', '9', '6', '9', '7', '9', '8', '9', '9',
};

// From index 1 on, entry k is 10^k, the smallest number with k + 1 digits. Entry 0 is 0 rather
// than 1, and the last entry is the largest power of ten that fits in 64 bits.
const u64 detail::DIGIT_THRESHOLD[20] = {0,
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

using detail::put_pair;
using detail::render_decimal;

// `n` is the magnitude; a negative number is signalled only by `is_nonnegative` being false.
template <class U>
Result fmt_dec(U n, bool is_nonnegative, Formatter& f) {
  if constexpr (sizeof(U) <= 8) {
    return detail::dec_inline(n, is_nonnegative, f);
  } else {
    // 39 bytes: the longest 128-bit value.
    char buf[39];
    usize curr = sizeof(buf);
    // Split off 19-digit chunks so that the inner loop runs on 64-bit words
    // (one 128-bit division per chunk instead of one per four digits); the
    // digits are the same as the four-at-a-time 128-bit loop's.
    constexpr u64 E19 = 10000000000000000000ull;
    // The largest 128-bit value takes two rounds, leaving 3 as the leading chunk: 1 + 19 + 19
    // digits fill the buffer exactly. A split never leaves zero behind, because 2^64 is already
    // larger than E19, so no stray leading zero appears.
    while (n > static_cast<u128>(~u64(0))) {
      u64 low = static_cast<u64>(n % E19);
      n /= E19;
      // A low chunk may have fewer than 19 digits, and its leading zeros belong to the number. For
      // 10^19 * 5 + 42, the chunk renders as 42 and the `memset` puts 17 zeros before it.
      usize start = render_decimal(low, buf, curr);
      ::std::memset(buf + curr - 19, '0', start - (curr - 19));
      curr -= 19;
    }
    curr = render_decimal(static_cast<u64>(n), buf, curr);
    return f.pad_integral(is_nonnegative, "", Str::from_utf8_unchecked(buf + curr, sizeof(buf) - curr));
  }
}

// The template bodies are defined here, so another width needs its own instantiation line.
template Result fmt_dec<u8>(u8, bool, Formatter&);
template Result fmt_dec<u16>(u16, bool, Formatter&);
template Result fmt_dec<u32>(u32, bool, Formatter&);
template Result fmt_dec<u64>(u64, bool, Formatter&);
template Result fmt_dec<u128>(u128, bool, Formatter&);

void radix_digit_fail(u8 max, u8 x) {
  panicking::panic_fmt(KELM_FORMAT_ARGS("number not in the range 0..={}: {}", max, x));
}

namespace {

// Left undefined, so a radix without a specialisation does not compile. BASE must be a power of
// two and SHIFT its base-two logarithm, because `fmt_radix` masks with BASE - 1 and shifts by
// SHIFT.
template <Radix R>
struct RadixInfo;
template <>
struct RadixInfo<Radix::Binary> {
  static constexpr u8 BASE = 2, SHIFT = 1;
  static constexpr bool UPPER = false;
  static constexpr Str PREFIX = "0b";
};
template <>
struct RadixInfo<Radix::Octal> {
  static constexpr u8 BASE = 8, SHIFT = 3;
  static constexpr bool UPPER = false;
  static constexpr Str PREFIX = "0o";
};
template <>
struct RadixInfo<Radix::LowerHex> {
  static constexpr u8 BASE = 16, SHIFT = 4;
  static constexpr bool UPPER = false;
  static constexpr Str PREFIX = "0x";
};
template <>
struct RadixInfo<Radix::UpperHex> {
  static constexpr u8 BASE = 16, SHIFT = 4;
  static constexpr bool UPPER = true;
  static constexpr Str PREFIX = "0x";
};

}  // namespace

template <Radix R, class U>
Result fmt_radix(U x, Formatter& f) {
  using Info = RadixInfo<R>;
  // 128 bytes: 128 binary digits.
  char buf[128];
  usize curr = sizeof(buf);
  // The body runs before the test so that zero still yields one digit.
  do {
    // The mask keeps the digit below the base, so the guard in
    // `radix_digit` folds away.
    u8 d = static_cast<u8>(x & (Info::BASE - 1));
    buf[--curr] = static_cast<char>(radix_digit(d, Info::BASE, Info::UPPER));
    x >>= Info::SHIFT;
  } while (x != 0);
  // No minus sign is ever requested: a negative number has to arrive as its bit pattern. When
  // widening, the caller must not extend the sign if an 8-bit -1 is to print as ff.
  return f.pad_integral(true, Info::PREFIX, Str::from_utf8_unchecked(buf + curr, sizeof(buf) - curr));
}

template Result fmt_radix<Radix::Binary, u64>(u64, Formatter&);
template Result fmt_radix<Radix::Octal, u64>(u64, Formatter&);
template Result fmt_radix<Radix::LowerHex, u64>(u64, Formatter&);
template Result fmt_radix<Radix::UpperHex, u64>(u64, Formatter&);
template Result fmt_radix<Radix::Binary, u128>(u128, Formatter&);
template Result fmt_radix<Radix::Octal, u128>(u128, Formatter&);
template Result fmt_radix<Radix::LowerHex, u128>(u128, Formatter&);
template Result fmt_radix<Radix::UpperHex, u128>(u128, Formatter&);

namespace {

// Keeps the value equal to `n` times 10^`exponent` until rounding, then raises `exponent` by one
// for each digit placed after the point. With no precision, 1200 becomes 12 and 2, then 1.2e3. The
// `n >= 10` test ends the stripping loop for zero, which prints as 0e0.
template <class U>
Result exp_impl(U n, bool is_nonnegative, bool upper, Formatter& f) {
  usize exponent = 0;
  // Strip the trailing zeros into the exponent.
  while (n % 10 == 0 && n >= 10) {
    n /= 10;
    ++exponent;
  }

  // Zeros appended after the mantissa digits to reach the precision.
  usize added_precision = 0;
  if (f.precision_.is_some()) {
    usize fmt_prec = *f.precision_;
    // Digits after the leading one.
    usize prec = 0;
    for (U tmp = n; tmp >= 10; tmp /= 10) ++prec;
    added_precision = fmt_prec > prec ? fmt_prec - prec : 0;
    usize subtracted_precision = prec > fmt_prec ? prec - fmt_prec : 0;
    if (subtracted_precision > 0) {
      // Drops all surplus digits but the last, which alone decides the rounding: halves go up in
      // magnitude. With precision 2, 12345 loses the 5, then the 4 is tested and 123 stays, giving
      // 1.23e4.
      for (usize i = 1; i < subtracted_precision; ++i) {
        n /= 10;
        ++exponent;
      }
      U rem = n % 10;
      n /= 10;
      ++exponent;
      if (rem >= 5) {
        ++n;
        // n had fmt_prec + 1 digits; rounding 9...9 up reaches
        // 10^(fmt_prec + 1) (which fits: fmt_prec + 1 <= prec <= 38), and the
        // mantissa must still show exactly fmt_prec fractional digits.
        U p = 1;
        for (usize i = 0; i <= fmt_prec; ++i) p *= 10;
        // With precision 1, 999 is cut to 99 and rounds up to 100, which equals `p`; it becomes 10
        // and prints as 1.0e3.
        if (n == p) {
          n /= 10;
          ++exponent;
        }
      }
    }
  }
  // 39 digits (the longest 128-bit value) plus the decimal point.
  char buf[40];
  usize curr = sizeof(buf);
  while (n >= 100) {
    put_pair(buf, curr, static_cast<u32>(n % 100));
    n /= 100;
    exponent += 2;
  }
  usize m = static_cast<usize>(n);
  // One or two digits remain here. With two, the lower one goes behind the point, so that a single
  // digit leads.
  if (m >= 10) {
    buf[--curr] = static_cast<char>('0' + m % 10);
    m /= 10;
    ++exponent;
  }
  // The point is written only if digits or added zeros follow it: 5 gives 5e0, and with precision
  // 2 gives 5.00e0.
  if (curr != sizeof(buf) || added_precision != 0) buf[--curr] = '.';
  buf[--curr] = static_cast<char>('0' + m);
  Slice<const u8> mantissa(reinterpret_cast<const u8*>(buf + curr), sizeof(buf) - curr);

  // 'e' or 'E' and at most two digits: the exponent of a 128-bit value is
  // at most 38.
  char exp_buf[3];
  exp_buf[0] = upper ? 'E' : 'e';
  usize exp_len;
  if (exponent < 10) {
    exp_buf[1] = static_cast<char>('0' + exponent);
    exp_len = 2;
  } else {
    exp_buf[1] = DEC_DIGITS_LUT[2 * exponent];
    exp_buf[2] = DEC_DIGITS_LUT[2 * exponent + 1];
    exp_len = 3;
  }
  Slice<const u8> exp_slice(reinterpret_cast<const u8*>(exp_buf), exp_len);

  using ::kelm::core::num::fmt::Part;
  // The parts borrow `buf` and `exp_buf`, so both must stay alive and unchanged until the padding
  // call returns.
  const Part parts[3] = {Part::Copy(mantissa), Part::Zero(added_precision), Part::Copy(exp_slice)};
  Str sign = !is_nonnegative ? Str("-") : f.sign_plus() ? Str("+") : Str("");
  ::kelm::core::num::fmt::Formatted formatted{sign, Slice<const Part>(parts)};
  return f.pad_formatted_parts(formatted);
}

}  // namespace

Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f) { return exp_impl(n, is_nonnegative, upper, f); }
Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f) {
  return exp_impl(n, is_nonnegative, upper, f);
}

}  // namespace kelm::core::fmt::num
