// `Cow`: a value that is either borrowed or owned, for results that are
// usually the input unchanged (`String::from_utf8_lossy`).
//
// Only the text form exists: `Cow<Str>` borrows a `Str` or owns a `String`.
#pragma once

#include <utility>

#include "alloc/src/string.hpp"

namespace kelm::alloc::borrow {

template <class B>
class Cow;

template <>
class Cow<Str> {
 public:
  static Cow Borrowed(Str s) { return Cow(s); }
  static Cow Owned(String s) { return Cow(::std::move(s)); }

  bool is_borrowed() const { return !owned_; }
  bool is_owned() const { return owned_; }
  /// The text, wherever it lives.
  Str as_str() const { return owned_ ? owned_string_.as_str() : borrowed_; }
  operator Str() const { return as_str(); }
  usize len() const { return as_str().len(); }
  /// An owned string: the owned one moved out, or a copy of the borrowed text.
  String into_owned() && { return owned_ ? ::std::move(owned_string_) : String::from(borrowed_); }
  /// The owned string, copying the borrowed text into one first.
  String& to_mut() {
    if (!owned_) {
      owned_string_ = String::from(borrowed_);
      owned_ = true;
    }
    return owned_string_;
  }
  bool operator==(Str other) const { return as_str() == other; }
  bool operator==(const Cow& other) const { return as_str() == other.as_str(); }

 private:
  explicit Cow(Str s) : owned_(false), borrowed_(s), owned_string_() {}
  explicit Cow(String s) : owned_(true), borrowed_(), owned_string_(::std::move(s)) {}
  bool owned_;
  Str borrowed_;
  String owned_string_;
};

}  // namespace kelm::alloc::borrow

namespace kelm::core::fmt {
template <>
struct Display<::kelm::alloc::borrow::Cow<Str>> {
  static Result fmt(const ::kelm::alloc::borrow::Cow<Str>& c, Formatter& f) { return f.pad(c.as_str()); }
};
template <>
struct Debug<::kelm::alloc::borrow::Cow<Str>> {
  static Result fmt(const ::kelm::alloc::borrow::Cow<Str>& c, Formatter& f) { return Debug<Str>::fmt(c.as_str(), f); }
};
}  // namespace kelm::core::fmt

namespace kelm {
using alloc::borrow::Cow;
}
