// `Cow<B>`: a value that is either borrowed (`B`, a view such as `Str` or
// `Slice<const T>`) or owned (`ToOwned<B>::Owned`, such as `String` or
// `Vec<T>`), copied into its owned form only when it must change; for
// results that are usually the input unchanged (`String::from_utf8_lossy`).
//
//   Cow<Str> name = Cow<Str>::Borrowed("guest");
//   if (upper) name.to_mut().push_str("!");   // copies once, then appends
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"

namespace kelm::alloc::borrow {

/// The owned form of a borrowed view and how to make one.
template <class B>
struct ToOwned {};
template <>
struct ToOwned<Str> {
  using Owned = String;
  static String to_owned(Str s) { return String::from(s); }
  static Str borrow(const String& s) { return s.as_str(); }
};
template <class T>
struct ToOwned<Slice<const T>> {
  using Owned = Vec<T>;
  static Vec<T> to_owned(Slice<const T> s) { return Vec<T>::from(s); }
  static Slice<const T> borrow(const Vec<T>& v) { return v.as_slice(); }
};

template <class B>
class Cow {
 public:
  using OwnedType = typename ToOwned<B>::Owned;

  static Cow Borrowed(B view) { return Cow(view); }
  static Cow Owned(OwnedType value) { return Cow(::std::move(value)); }

  Cow(Cow&& o) noexcept : owned_(o.owned_) {
    if (owned_)
      ::new (&value_) OwnedType(::std::move(o.value_));
    else
      view_ = o.view_;
  }
  /// Takes `o`'s value, then drops the old one (whose destructor may panic).
  Cow& operator=(Cow&& o) noexcept(::std::is_nothrow_destructible_v<OwnedType>) {
    if (this != &o) {
      Cow old(::std::move(*this));
      this->~Cow();  // a moved-from owned value holds nothing to drop
      ::new (this) Cow(::std::move(o));
    }
    return *this;
  }
  Cow(const Cow&) = delete;
  Cow& operator=(const Cow&) = delete;
  ~Cow() noexcept(::std::is_nothrow_destructible_v<OwnedType>) {
    if (owned_) value_.~OwnedType();
  }

  bool is_borrowed() const { return !owned_; }
  bool is_owned() const { return owned_; }
  /// The value as a borrowed view, whichever form holds it.
  B get() const { return owned_ ? ToOwned<B>::borrow(value_) : view_; }
  operator B() const { return get(); }
  /// The text of a `Cow<Str>`, wherever it lives.
  Str as_str() const
    requires(::std::is_same_v<B, Str>)
  {
    return get();
  }
  /// The length of the borrowed view (bytes of text, elements of a slice).
  usize len() const { return get().len(); }
  /// The owned value, made by copying the borrowed one first if needed.
  /// Invalidates views obtained from `get()` when it copies.
  OwnedType& to_mut() {
    if (!owned_) {
      OwnedType copy = ToOwned<B>::to_owned(view_);
      ::new (&value_) OwnedType(::std::move(copy));
      owned_ = true;
    }
    return value_;
  }
  /// The owned value, copying the borrowed one if needed.
  OwnedType into_owned() && {
    if (owned_) return ::std::move(value_);
    return ToOwned<B>::to_owned(view_);
  }
  Cow clone() const {
    if (owned_) return Cow(value_.clone());
    return Cow(view_);
  }

  bool operator==(const Cow& o) const { return get() == o.get(); }
  bool operator==(B o) const { return get() == o; }

 private:
  explicit Cow(B view) : view_(view), owned_(false) {}
  explicit Cow(OwnedType&& value) : owned_(true) { ::new (&value_) OwnedType(::std::move(value)); }

  union {
    B view_;
    OwnedType value_;
  };
  bool owned_;
};

}  // namespace kelm::alloc::borrow

namespace kelm::core::fmt {
/// Both forms print as the borrowed view does.
template <class B>
  requires Implements<B, Display>
struct Display<::kelm::alloc::borrow::Cow<B>> {
  static Result fmt(const ::kelm::alloc::borrow::Cow<B>& c, Formatter& f) { return Display<B>::fmt(c.get(), f); }
};
template <class B>
  requires Implements<B, Debug>
struct Debug<::kelm::alloc::borrow::Cow<B>> {
  static Result fmt(const ::kelm::alloc::borrow::Cow<B>& c, Formatter& f) { return Debug<B>::fmt(c.get(), f); }
};
}  // namespace kelm::core::fmt

namespace kelm {
using alloc::borrow::Cow;
}
