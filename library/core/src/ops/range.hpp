// `Bound<T>`: one end of a range of keys, for ordered lookups.
//
//   map.range(Included(3), Excluded(7))   // keys 3 <= k < 7
//   map.range(Excluded(3), Unbounded)     // keys k > 3
#pragma once

#include <type_traits>
#include <utility>

#include "core/src/option.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::ops {

enum class BoundKind : u8 { Included, Excluded, Unbounded };

/// No end: the range reaches as far as the keys go.
struct UnboundedType {
  constexpr explicit UnboundedType(int) {}
};
inline constexpr UnboundedType Unbounded{0};

template <class T>
class Bound {
 public:
  constexpr Bound(UnboundedType) : kind_(BoundKind::Unbounded) {}
  /// From a bound on another type that converts to `T`.
  template <class U>
    requires(!::std::is_same_v<U, T> && ::std::is_constructible_v<T, U &&>)
  constexpr Bound(Bound<U>&& other) : value_(::std::move(other).take_value()), kind_(other.kind()) {}

  static constexpr Bound included(T value) { return Bound(BoundKind::Included, ::std::move(value)); }
  static constexpr Bound excluded(T value) { return Bound(BoundKind::Excluded, ::std::move(value)); }

  constexpr BoundKind kind() const { return kind_; }
  constexpr bool is_unbounded() const { return kind_ == BoundKind::Unbounded; }
  /// The key of a bounded end (absent when unbounded).
  constexpr Option<const T&> key() const { return value_.as_ref(); }
  constexpr Option<T> take_value() && { return value_.take(); }

 private:
  template <class U>
  friend class Bound;
  constexpr Bound(BoundKind kind, T value) : value_(::std::move(value)), kind_(kind) {}
  Option<T> value_;
  BoundKind kind_;
};

/// The end at `value`, which belongs to the range.
template <class T>
constexpr Bound<::std::decay_t<T>> Included(T&& value) {
  return Bound<::std::decay_t<T>>::included(::std::forward<T>(value));
}
/// The end at `value`, which does not belong to the range.
template <class T>
constexpr Bound<::std::decay_t<T>> Excluded(T&& value) {
  return Bound<::std::decay_t<T>>::excluded(::std::forward<T>(value));
}

}  // namespace kelm::core::ops

namespace kelm {
using core::ops::Bound;
using core::ops::Excluded;
using core::ops::Included;
using core::ops::Unbounded;
}  // namespace kelm
