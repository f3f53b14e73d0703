// Integer formatting: decimal, binary, octal, lower- and upper-case
// hexadecimal, scientific notation and `Debug`, for every integer width.
// All of it ends in `Formatter::pad_integral` (or `pad_formatted_parts` for
// scientific notation), so every flag behaves alike for every width.
#pragma once

#include <type_traits>

#include "core/src/fmt/mod.hpp"

namespace kelm::core::fmt {

/// The integer types of the library: every C++ integral type except `bool`
/// and the character types (`char32_t` is a character, not a number).
template <class T>
concept Integer = ::std::is_integral_v<T> && !::std::is_same_v<T, bool> && !::std::is_same_v<T, char> &&
                  !::std::is_same_v<T, char8_t> && !::std::is_same_v<T, char16_t> &&
                  !::std::is_same_v<T, char32_t> && !::std::is_same_v<T, wchar_t>;

namespace num {

/// "00" "01" ... "99": the digit pairs shared by decimal and exponent output.
extern const char DEC_DIGITS_LUT[200];

/// Decimal output of a magnitude with its sign flag.
Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f);
Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f);

enum class Radix : u8 { Binary, Octal, LowerHex, UpperHex };
/// Radix output of the bit pattern `x` (unsigned).
Result fmt_radix_u64(u64 x, Radix radix, Formatter& f);
Result fmt_radix_u128(u128 x, Radix radix, Formatter& f);

/// Scientific notation of a magnitude: 'e' or 'E' (`upper`).
Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f);
Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f);

/// The digit character of value `x` in a radix of `base` digits; panics
/// "number not in the range 0..={base - 1}: {x}" when `x` is too large.
u8 radix_digit(u8 x, u8 base, bool upper);

template <Integer T>
constexpr bool fits_u64 = sizeof(T) <= 8;

template <Integer T>
Result display(T v, Formatter& f) {
  if constexpr (::std::is_signed_v<T>) {
    using U = ::std::make_unsigned_t<T>;
    bool nonneg = v >= 0;
    U mag = nonneg ? static_cast<U>(v) : static_cast<U>(U(0) - static_cast<U>(v));
    if constexpr (fits_u64<T>)
      return fmt_u64(mag, nonneg, f);
    else
      return fmt_u128(mag, nonneg, f);
  } else {
    if constexpr (fits_u64<T>)
      return fmt_u64(v, true, f);
    else
      return fmt_u128(v, true, f);
  }
}

template <Integer T>
Result radix(T v, Radix r, Formatter& f) {
  using U = ::std::make_unsigned_t<T>;
  if constexpr (fits_u64<T>)
    return fmt_radix_u64(static_cast<U>(v), r, f);
  else
    return fmt_radix_u128(static_cast<U>(v), r, f);
}

template <Integer T>
Result exp(T v, bool upper, Formatter& f) {
  using U = ::std::make_unsigned_t<T>;
  bool nonneg = true;
  U mag = static_cast<U>(v);
  if constexpr (::std::is_signed_v<T>) {
    nonneg = v >= 0;
    if (!nonneg) mag = static_cast<U>(U(0) - static_cast<U>(v));
  }
  if constexpr (fits_u64<T>)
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
  static Result fmt(const T& v, Formatter& f) { return num::radix(v, num::Radix::Binary, f); }
};
template <Integer T>
struct Octal<T> {
  static Result fmt(const T& v, Formatter& f) { return num::radix(v, num::Radix::Octal, f); }
};
template <Integer T>
struct LowerHex<T> {
  static Result fmt(const T& v, Formatter& f) { return num::radix(v, num::Radix::LowerHex, f); }
};
template <Integer T>
struct UpperHex<T> {
  static Result fmt(const T& v, Formatter& f) { return num::radix(v, num::Radix::UpperHex, f); }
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
    if (f.debug_lower_hex()) return num::radix(v, num::Radix::LowerHex, f);
    if (f.debug_upper_hex()) return num::radix(v, num::Radix::UpperHex, f);
    return num::display(v, f);
  }
};

}  // namespace kelm::core::fmt
