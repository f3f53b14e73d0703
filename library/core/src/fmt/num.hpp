// Integer formatting: decimal, binary, octal, lower- and upper-case
// hexadecimal, scientific notation and `Debug`, for every integer width.
// All of it ends in `Formatter::pad_integral` (or `pad_formatted_parts` for
// scientific notation), so every flag behaves alike for every width; the
// one shortcut, unpadded decimal output, writes exactly the text that
// `pad_integral` would.
//
// Decimal output up to 64 bits is rendered inline (it is the hot path of
// every formatted message); 128-bit decimal, radix and scientific output are
// out of line.  Radix output of 8- to 32-bit patterns runs on 64 bits, where
// the digits are the same.  A value reaches the sink in one write (sign,
// prefix, digits and fill together), never split into pieces.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <cstring>

#include "core/src/fmt/mod.hpp"
#include "core/src/num/integer.hpp"

namespace kelm::core::fmt {

using ::kelm::core::num::Integer;

namespace num {

/// "00" "01" ... "99": the digit pairs shared by decimal and exponent output.
extern const char DEC_DIGITS_LUT[200];

/// Decimal output of the magnitude `n` with its sign flag, through
/// `pad_integral`.  One instance per unsigned width (u8, u16, u32, u64, u128).
template <class U>
Result fmt_dec(U n, bool is_nonnegative, Formatter& f);

namespace detail {

inline void put_pair(char* buf, usize& curr, u32 pair) {
  curr -= 2;
  ::std::memcpy(buf + curr, DEC_DIGITS_LUT + 2 * pair, 2);
}

/// Renders `n` into `buf` ending at `curr`, four digits per division;
/// returns the index of the first digit.  Up to 64 bits.
template <class U>
inline usize render_decimal(U n, char* buf, usize curr) {
  if constexpr (sizeof(U) > 1) {
    while (n >= 10000) {
      // The remainder and its halves fit 32 bits, where dividing by 100 is
      // one short multiply.
      u32 rem = static_cast<u32>(n % 10000);
      n /= 10000;
      put_pair(buf, curr, rem % 100);
      put_pair(buf, curr, rem / 100);
    }
  }
  u32 m = static_cast<u32>(n);
  if (m >= 100) {
    put_pair(buf, curr, m % 100);
    m /= 100;
  }
  if (m < 10) {
    buf[--curr] = static_cast<char>('0' + m);
  } else {
    put_pair(buf, curr, m);
  }
  return curr;
}

/// 10^k for k >= 1 and 0 for k = 0: a value of t-ish bits has t + 1 digits
/// exactly when it is at least DIGIT_THRESHOLD[t] (see `decimal_len`).
extern const u64 DIGIT_THRESHOLD[20];

/// The number of decimal digits of `n` (1 for 0), without a branch: t =
/// floor(bits * log10 2) (1233 / 4096 is just below log10 2, close enough
/// to give the same floor for every bit count up to 64) is either the digit
/// count or one less.
inline u32 decimal_len(u64 n) {
  u32 bits = 64 - static_cast<u32>(__builtin_clzll(n | 1));
  u32 t = (bits * 1233) >> 12;
  return t + static_cast<u32>(n >= DIGIT_THRESHOLD[t]);
}

/// Eight digits of `r` < 10^8, leading zeros included, at `out`.  y =
/// r * ceil(2^57 / 10^6) is r / 10^6 in 57-bit fixed point: its integer
/// part is the first pair, and each multiplication of the fraction by 100
/// brings up the next one.  The rounding error of the constant stays
/// below one unit of the last pair for every r < 10^8 (checked over all of
/// them), and y stays below 2^64.  One multiplication per pair, where
/// dividing and taking remainders costs two.
inline void put_8_digits(char* out, u32 r) {
  constexpr u64 SCALE = 144115188076ull;  // ceil(2^57 / 10^6)
  constexpr u64 FRAC = (u64(1) << 57) - 1;
  u64 y = u64(r) * SCALE;
  ::std::memcpy(out, DEC_DIGITS_LUT + 2 * (y >> 57), 2);
  y = (y & FRAC) * 100;
  ::std::memcpy(out + 2, DEC_DIGITS_LUT + 2 * (y >> 57), 2);
  y = (y & FRAC) * 100;
  ::std::memcpy(out + 4, DEC_DIGITS_LUT + 2 * (y >> 57), 2);
  y = (y & FRAC) * 100;
  ::std::memcpy(out + 6, DEC_DIGITS_LUT + 2 * (y >> 57), 2);
}

/// All 20 digits of `n` (leading zeros included) into the 20 bytes before
/// `end`; returns the first significant one.  No branch depends on the
/// value: a loop that stops with the value mispredicts its exit once per
/// call on values of mixed length, which costs more than the few
/// multiplications spent on leading zeros, and the three 8-digit blocks
/// are independent of each other once the two divisions are done.
inline char* render_u64(u64 n, char* end) {
  u64 top = n / 100000000;
  u32 low8 = static_cast<u32>(n - top * 100000000);
  u32 high4 = static_cast<u32>(top / 100000000);  // at most 1844
  u32 mid8 = static_cast<u32>(top - u64(high4) * 100000000);
  ::std::memcpy(end - 20, DEC_DIGITS_LUT + 2 * (high4 / 100), 2);
  ::std::memcpy(end - 18, DEC_DIGITS_LUT + 2 * (high4 % 100), 2);
  put_8_digits(end - 16, mid8);
  put_8_digits(end - 8, low8);
  return end - decimal_len(n);
}

/// Decimal output up to 64 bits, inline so that the common case costs one
/// call into the sink.  Without a width, `pad_integral` writes the sign
/// (if any) and then the digits, with no prefix since decimal has none;
/// that case is done here directly, with the sign put in front of the
/// digits in the buffer so that the sink gets the same text in one write.
template <class U>
inline Result dec_inline(U n, bool is_nonnegative, Formatter& f) {
  // 39 bytes: the longest 128-bit value (at most 20 digits and a sign here).
  char buf[39];
  usize curr;
  if constexpr (sizeof(U) == 8)
    curr = static_cast<usize>(render_u64(n, buf + sizeof(buf)) - buf);
  else
    curr = render_decimal(n, buf, sizeof(buf));
  if (f.width_.is_some()) [[unlikely]]
    return f.pad_integral(is_nonnegative, "", Str::from_utf8_unchecked(buf + curr, sizeof(buf) - curr));
  // The minus sign is stored unconditionally (the buffer has room before
  // the longest digits) and counted in only for a negative value: a branch
  // on the sign of values of mixed sign would mispredict half the time.
  // The plus flag is a branch, which keeps the formatter's flags (a load)
  // out of the address of the text.
  buf[curr - 1] = '-';
  curr -= static_cast<usize>(!is_nonnegative);
  if (f.sign_plus() && is_nonnegative) [[unlikely]]
    buf[--curr] = '+';
  return f.buf_->write_str(Str::from_utf8_unchecked(buf + curr, sizeof(buf) - curr));
}

}  // namespace detail

enum class Radix : u8 { Binary, Octal, LowerHex, UpperHex };
/// Radix output of the bit pattern `x`, with the radix prefix for the
/// alternate flag.  Instances for u64 and u128.
template <Radix R, class U>
Result fmt_radix(U x, Formatter& f);

/// Scientific notation of the magnitude `n`: 'e', or 'E' when `upper`.
Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f);
Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f);

/// Panics "number not in the range 0..={max}: {x}".
[[noreturn, gnu::cold, gnu::noinline]] void radix_digit_fail(u8 max, u8 x);

/// The digit character of value `x` in radix `base` (lower- or upper-case
/// letters above 9); panics when `x` is not below `base`.
inline u8 radix_digit(u8 x, u8 base, bool upper) {
  if (x >= base) [[unlikely]]
    radix_digit_fail(static_cast<u8>(base - 1), x);
  if (x < 10) return static_cast<u8>('0' + x);
  return static_cast<u8>((upper ? 'A' : 'a') + x - 10);
}

template <Integer T>
inline Result display(T v, Formatter& f) {
  using U = ::kelm::core::num::UnsignedFixed<T>;
  bool nonneg = true;
  if constexpr (::kelm::core::num::is_signed<T>) nonneg = v >= 0;
  U mag = ::kelm::core::num::unsigned_abs(v);
  if constexpr (sizeof(T) <= 8)
    return detail::dec_inline<U>(mag, nonneg, f);
  else
    return fmt_dec<U>(mag, nonneg, f);
}

template <Radix R, Integer T>
inline Result radix(T v, Formatter& f) {
  // The pattern is taken at T's own width first, so -1i8 prints "ff".
  using U = ::kelm::core::num::Unsigned<T>;
  if constexpr (sizeof(T) <= 8)
    return fmt_radix<R, u64>(static_cast<u64>(static_cast<U>(v)), f);
  else
    return fmt_radix<R, u128>(static_cast<U>(v), f);
}

template <Integer T>
inline Result exp(T v, bool upper, Formatter& f) {
  bool nonneg = true;
  if constexpr (::kelm::core::num::is_signed<T>) nonneg = v >= 0;
  auto mag = ::kelm::core::num::unsigned_abs(v);
  if constexpr (sizeof(T) <= 8)
    return exp_u64(mag, nonneg, upper, f);
  else
    return exp_u128(mag, nonneg, upper, f);
}

}  // namespace num

template <Integer T>
struct Display<T> {
  static Result fmt(const T& v, Formatter& f) { return num::display(v, f); }
};
template <Integer T>
struct Binary<T> {
  static Result fmt(const T& v, Formatter& f) { return num::radix<num::Radix::Binary>(v, f); }
};
template <Integer T>
struct Octal<T> {
  static Result fmt(const T& v, Formatter& f) { return num::radix<num::Radix::Octal>(v, f); }
};
template <Integer T>
struct LowerHex<T> {
  static Result fmt(const T& v, Formatter& f) { return num::radix<num::Radix::LowerHex>(v, f); }
};
template <Integer T>
struct UpperHex<T> {
  static Result fmt(const T& v, Formatter& f) { return num::radix<num::Radix::UpperHex>(v, f); }
};
template <Integer T>
struct LowerExp<T> {
  static Result fmt(const T& v, Formatter& f) { return num::exp(v, false, f); }
};
template <Integer T>
struct UpperExp<T> {
  static Result fmt(const T& v, Formatter& f) { return num::exp(v, true, f); }
};
/// Integer `Debug`: hexadecimal with the debug-hex flags, else decimal.
template <Integer T>
struct Debug<T> {
  static Result fmt(const T& v, Formatter& f) {
    if (f.debug_lower_hex()) return num::radix<num::Radix::LowerHex>(v, f);
    if (f.debug_upper_hex()) return num::radix<num::Radix::UpperHex>(v, f);
    return num::display(v, f);
  }
};

}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
