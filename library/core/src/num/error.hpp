// The errors of integer parsing and checked integer narrowing.
#pragma once

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::num {

/// Why a text is not an integer of the target type.
enum class IntErrorKind : u8 {
  /// The text is empty, or only a sign.
  Empty = 0,
  /// A byte is not a digit of the radix.
  InvalidDigit = 1,
  /// The value is above the type's maximum.
  Overflow = 2,
  /// The value is below the type's minimum.
  Underflow = 3,
  /// The value is 0 but the type is non-zero.
  Zero = 4,
};

/// The failure of `from_str_radix` and of `FromStr` of the integers.
class ParseIntError {
 public:
  constexpr explicit ParseIntError(IntErrorKind kind) : kind_(kind) {}
  /// The kind of failure.
  constexpr IntErrorKind kind() const { return kind_; }
  /// The fixed text of the kind, for example "invalid digit found in string".
  Str description() const;
  constexpr bool operator==(const ParseIntError&) const = default;

 private:
  IntErrorKind kind_;
};

/// The failure of a checked integer narrowing (`core::convert::try_from`).
class TryFromIntError {
 public:
  constexpr TryFromIntError() = default;
  /// "out of range integral type conversion attempted"
  static Str description();
  constexpr bool operator==(const TryFromIntError&) const = default;

 private:
  Unit _0{};
};

}  // namespace kelm::core::num

namespace kelm::core::fmt {
/// The variant name, for example `InvalidDigit`.
template <>
struct Debug<core::num::IntErrorKind> {
  static Result fmt(const core::num::IntErrorKind& kind, Formatter& f);
};
template <>
struct Display<core::num::ParseIntError> {
  static Result fmt(const core::num::ParseIntError& e, Formatter& f) { return f.pad(e.description()); }
};
/// `ParseIntError { kind: InvalidDigit }`
template <>
struct Debug<core::num::ParseIntError> {
  static Result fmt(const core::num::ParseIntError& e, Formatter& f) {
    core::num::IntErrorKind kind = e.kind();
    return f.debug_struct("ParseIntError").field("kind", kind).finish();
  }
};
template <>
struct Display<core::num::TryFromIntError> {
  static Result fmt(const core::num::TryFromIntError&, Formatter& f) {
    return f.pad(core::num::TryFromIntError::description());
  }
};
/// `TryFromIntError(())`
template <>
struct Debug<core::num::TryFromIntError> {
  static Result fmt(const core::num::TryFromIntError&, Formatter& f) {
    return f.debug_tuple("TryFromIntError").field(unit).finish();
  }
};
}  // namespace kelm::core::fmt
