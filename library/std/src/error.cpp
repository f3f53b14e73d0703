/*
 * Makes boxed errors out of plain text. Each overload ends in a `StringError` that owns its
 * message, so the caller's text need not outlive the box; a `Cow` goes through the `Str` overload.
 */
#include "std/src/error.hpp"

namespace kelm::std::error {

::kelm::core::fmt::Result StringError::display(::kelm::core::fmt::Formatter& f) const {
  return f.pad(s_.as_str());
}
::kelm::core::fmt::Result StringError::debug(::kelm::core::fmt::Formatter& f) const {
  return ::kelm::core::fmt::Debug<Str>::fmt(s_.as_str(), f);
}

Box<Error> box_error(Str message) {
  return Box<StringError>::make(::kelm::alloc::string::String::from(message));
}
Box<Error> box_error(::kelm::alloc::string::String message) {
  return Box<StringError>::make(::std::move(message));
}
Box<Error> box_error(const ::kelm::alloc::borrow::Cow<Str>& message) { return box_error(Str(message)); }

}  // namespace kelm::std::error
