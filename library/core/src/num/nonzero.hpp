// Integers that are never 0: `NonZeroU8` ... `NonZeroU128`, `NonZeroUsize`,
// `NonZeroI8` ... `NonZeroI128`, `NonZeroIsize`.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/num/mod.hpp"
#include "core/src/option.hpp"

namespace kelm::core::num {

template <Integer T>
class NonZero {
 public:
  using Int = T;

  /// `v` as a non-zero integer, or None when it is 0.
  static constexpr Option<NonZero> new_(T v) {
    if (v == 0) return None;
    return Some(NonZero(v));
  }
  /// `v`, which the caller guarantees is not 0.
  static constexpr NonZero new_unchecked(T v) { return NonZero(v); }

  /// The value; never 0.
  constexpr T get() const { return value_; }
  constexpr operator T() const { return value_; }

  constexpr bool operator==(const NonZero&) const = default;
  constexpr auto operator<=>(const NonZero&) const = default;

 private:
  constexpr explicit NonZero(T v) : value_(v) {}
  T value_;
};

using NonZeroU8 = NonZero<u8>;
using NonZeroU16 = NonZero<u16>;
using NonZeroU32 = NonZero<u32>;
using NonZeroU64 = NonZero<u64>;
using NonZeroU128 = NonZero<u128>;
using NonZeroUsize = NonZero<usize>;
using NonZeroI8 = NonZero<i8>;
using NonZeroI16 = NonZero<i16>;
using NonZeroI32 = NonZero<i32>;
using NonZeroI64 = NonZero<i64>;
using NonZeroI128 = NonZero<i128>;
using NonZeroIsize = NonZero<isize>;

}  // namespace kelm::core::num

namespace kelm::core::str {
/// The radix-10 parse of the plain type; a value of 0 is the `Zero` error
/// ("0", "+0", "000", and "-0" for the signed types).
template <class T>
struct FromStr<::kelm::core::num::NonZero<T>> {
  static result::Result<::kelm::core::num::NonZero<T>, ::kelm::core::num::ParseIntError> from_str(Str src) {
    using ::kelm::core::num::IntErrorKind;
    using ::kelm::core::num::ParseIntError;
    T v = KELM_TRY(FromStr<T>::from_str(src));
    if (v == 0) return result::Err(ParseIntError(IntErrorKind::Zero));
    return result::Ok(::kelm::core::num::NonZero<T>::new_unchecked(v));
  }
};
}  // namespace kelm::core::str

namespace kelm::core::fmt {
// Every formatting trait of a non-zero integer is that of its value.
template <class T>
struct Display<core::num::NonZero<T>> {
  static Result fmt(const core::num::NonZero<T>& v, Formatter& f) { return Display<T>::fmt(v.get(), f); }
};
template <class T>
struct Debug<core::num::NonZero<T>> {
  static Result fmt(const core::num::NonZero<T>& v, Formatter& f) { return Debug<T>::fmt(v.get(), f); }
};
template <class T>
struct Binary<core::num::NonZero<T>> {
  static Result fmt(const core::num::NonZero<T>& v, Formatter& f) { return Binary<T>::fmt(v.get(), f); }
};
template <class T>
struct Octal<core::num::NonZero<T>> {
  static Result fmt(const core::num::NonZero<T>& v, Formatter& f) { return Octal<T>::fmt(v.get(), f); }
};
template <class T>
struct LowerHex<core::num::NonZero<T>> {
  static Result fmt(const core::num::NonZero<T>& v, Formatter& f) { return LowerHex<T>::fmt(v.get(), f); }
};
template <class T>
struct UpperHex<core::num::NonZero<T>> {
  static Result fmt(const core::num::NonZero<T>& v, Formatter& f) { return UpperHex<T>::fmt(v.get(), f); }
};
}  // namespace kelm::core::fmt
