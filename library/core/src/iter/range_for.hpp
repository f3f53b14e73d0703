// Range-for support for the library's iterators.  An iterator (anything
// with `next()` returning `Option<Item>`) derives from `RangeFor<Self>`:
//
//   for (char32_t c : s.chars()) ...
//
// The loop consumes the iterator it runs over.
#pragma once

#include <utility>

namespace kelm::core::iter {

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
