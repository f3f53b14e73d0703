// The iterator protocol's shared pieces.  An iterator has `next()`
// returning `Option<Item>` (plus `next_back()` when double-ended) and
// `size_hint()` returning a `SizeHint`; deriving from `RangeFor<Self>`
// makes it usable in a range-for, which consumes it:
//
//   for (char32_t c : s.chars()) ...
#pragma once
#include "core/src/cycle/enter.hpp"

#include <new>
#include <type_traits>
#include <utility>

#include "core/src/option.hpp"

namespace kelm::core::iter {

/// Bounds on the number of items left: at least `lower`, at most `upper`
/// (absent: unbounded).
struct SizeHint {
  usize lower;
  Option<usize> upper;
  bool operator==(const SizeHint&) const = default;
};

template <class Derived>
class RangeFor {
 public:
  struct Sentinel {};
  /// The range-for's position: the item `next` returned last, built in
  /// place.  `++` destroys that item, then has `next` build the following
  /// one in the same storage, so an item is never moved on the way (no
  /// move assignment into a held item).  The item of one step is gone when
  /// `next` runs for the following step.
  class Cursor {
    using Item = decltype(::std::declval<Derived&>().next());
    // An item with nothing to destroy needs no record of whether it is held.
    static constexpr bool TRIVIAL = ::std::is_trivially_destructible_v<Item>;

   public:
    explicit Cursor(Derived* it) : it_(it) {
      ::new (static_cast<void*>(&slot_.item)) Item(it->next());
      if constexpr (!TRIVIAL) live_ = true;
    }
    // Stays where `begin` built it (a range-for's cursor is never moved).
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() noexcept(::std::is_nothrow_destructible_v<Item>) {
      if constexpr (!TRIVIAL) {
        if (live_) {
          live_ = false;
          slot_.item.~Item();
        }
      }
    }

    decltype(auto) operator*() { return *slot_.item; }
    /// Panics when the item's destructor or `next` panics; the cursor then
    /// holds no item, and its own destruction destroys nothing more.
    Cursor& operator++() {
      if constexpr (!TRIVIAL) {
        // Cleared first: an item whose destructor panics counts as destroyed.
        live_ = false;
        slot_.item.~Item();
      }
      ::new (static_cast<void*>(&slot_.item)) Item(it_->next());
      if constexpr (!TRIVIAL) live_ = true;
      return *this;
    }
    /// The end: `next` returned nothing (or, after a panic, no item is held).
    bool operator==(Sentinel) const {
      if constexpr (TRIVIAL) return slot_.item.is_none();
      return !live_ || slot_.item.is_none();
    }

   private:
    // Storage without a constructor or destructor of its own: `live_` says
    // whether it holds an item (kept only for items with a destructor).
    union Slot {
      Slot() {}
      ~Slot() {}
      Item item;
    };
    Derived* it_;
    Slot slot_;
    bool live_ = false;
  };
  Cursor begin() { return Cursor(static_cast<Derived*>(this)); }
  Sentinel end() { return {}; }
};

}  // namespace kelm::core::iter

#include "core/src/cycle/leave.hpp"
