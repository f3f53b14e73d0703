// The integer types of the library as one family: which C++ types count as
// integers, their unsigned twin and their bounds.  The 128-bit types are
// members although a strict C++20 standard library does not count them as
// integral, so nothing here relies on `is_integral` or `make_unsigned` for
// them.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <limits>
#include <type_traits>

#include "core/src/primitive.hpp"

namespace kelm::core::num {

namespace detail {
template <class T>
constexpr bool is_int128 = ::std::is_same_v<T, i128> || ::std::is_same_v<T, u128>;

template <class T>
constexpr bool is_standard_integer =
    ::std::is_integral_v<T> && !::std::is_same_v<T, bool> && !::std::is_same_v<T, char> &&
    !::std::is_same_v<T, char8_t> && !::std::is_same_v<T, char16_t> && !::std::is_same_v<T, char32_t> &&
    !::std::is_same_v<T, wchar_t>;

template <class T>
struct MakeUnsigned {
  using type = ::std::make_unsigned_t<T>;
};
template <>
struct MakeUnsigned<i128> {
  using type = u128;
};
template <>
struct MakeUnsigned<u128> {
  using type = u128;
};
}  // namespace detail

/// Every integer width, signed and unsigned, and the pointer-width pair;
/// `bool` and the character types are not numbers here.
template <class T>
concept Integer = detail::is_standard_integer<T> || detail::is_int128<T>;

/// The unsigned type of the same width as `T`.
template <Integer T>
using Unsigned = typename detail::MakeUnsigned<T>::type;

/// The fixed-width unsigned type of `T`'s width (`unsigned long long` and
/// `unsigned long` both map to `u64`), for code instantiated once per width.
template <Integer T>
using UnsignedFixed = ::std::conditional_t<
    sizeof(T) == 1, u8,
    ::std::conditional_t<sizeof(T) == 2, u16,
                         ::std::conditional_t<sizeof(T) == 4, u32, ::std::conditional_t<sizeof(T) == 8, u64, u128>>>>;

template <Integer T>
constexpr bool is_signed = ::std::is_same_v<T, i128> || (detail::is_standard_integer<T> && ::std::is_signed_v<T>);

/// The largest and smallest values of `T`.
template <Integer T>
constexpr T max_value() {
  if constexpr (is_signed<T>)
    return static_cast<T>(static_cast<Unsigned<T>>(~Unsigned<T>(0)) >> 1);
  else
    return static_cast<T>(~T(0));
}
template <Integer T>
constexpr T min_value() {
  if constexpr (is_signed<T>)
    return static_cast<T>(-max_value<T>() - 1);
  else
    return T(0);
}

/// The magnitude of `v` as unsigned of the same width; the two's-complement
/// negation makes the most negative value its own magnitude without overflow.
template <Integer T>
constexpr Unsigned<T> unsigned_abs(T v) {
  using U = Unsigned<T>;
  if constexpr (is_signed<T>)
    return v < 0 ? static_cast<U>(U(0) - static_cast<U>(v)) : static_cast<U>(v);
  else
    return v;
}

}  // namespace kelm::core::num

#include "core/src/cycle/leave.hpp"
