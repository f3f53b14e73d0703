// The error of fallible reservation, shared by every growable collection.
#pragma once

#include "core/src/alloc/layout.hpp"

namespace kelm::alloc::collections {

/// Either the requested capacity overflowed (`CapacityOverflow`), or the
/// allocator returned null for `layout` (`AllocError`).  Encoded as the
/// layout pair, with alignment 0 meaning `CapacityOverflow` (a real layout
/// never has alignment 0).
class TryReserveError {
 public:
  static constexpr TryReserveError CapacityOverflow() { return TryReserveError(0, 0); }
  static constexpr TryReserveError AllocError(Layout layout) { return TryReserveError(layout.size(), layout.align()); }

  constexpr bool is_capacity_overflow() const { return align_ == 0; }
  /// The layout that failed (only for `AllocError`).
  constexpr Layout layout() const { return Layout::from_size_align_unchecked(size_, align_); }
  constexpr bool operator==(const TryReserveError&) const = default;

 private:
  constexpr TryReserveError(usize size, usize align) : size_(size), align_(align) {}
  usize size_;
  usize align_;
};

}  // namespace kelm::alloc::collections

namespace kelm::core::fmt {
template <>
struct Display<::kelm::alloc::collections::TryReserveError> {
  static Result fmt(const ::kelm::alloc::collections::TryReserveError& e, Formatter& f);
};
template <>
struct Debug<::kelm::alloc::collections::TryReserveError> {
  static Result fmt(const ::kelm::alloc::collections::TryReserveError& e, Formatter& f);
};
}  // namespace kelm::core::fmt
