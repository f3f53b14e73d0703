// The iterator protocol's shared pieces.  An iterator has `next()`
// returning `Option<Item>` (plus `next_back()` when double-ended) and
// `size_hint()` returning a `SizeHint`; deriving from `RangeFor<Self>`
// makes it usable in a range-for, which consumes it:
//
//   for (char32_t c : s.chars()) ...
#pragma once
#include "core/src/cycle/enter.hpp"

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
  class Cursor {
   public:
    explicit Cursor(Derived* it) : it_(it), cur_(it->next()) {}
    decltype(auto) operator*() { return *cur_; }
    Cursor& operator++() {
      cur_ = it_->next();
      return *this;
    }
    bool operator==(Sentinel) const { return cur_.is_none(); }

   private:
    Derived* it_;
    decltype(::std::declval<Derived&>().next()) cur_;
  };
  Cursor begin() { return Cursor(static_cast<Derived*>(this)); }
  Sentinel end() { return {}; }
};

}  // namespace kelm::core::iter

#include "core/src/cycle/leave.hpp"
