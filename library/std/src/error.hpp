// The error interface that every error type of the library offers beside
// `Display` and `Debug`, and the boxed error objects built on it.
//
//   Box<error::Error> e = error::box_error(ParseIntError{...});
//   for (const error::Error& cause : error::Chain(*e)) ...
//
// Library error types are plain values with `Display` and `Debug`
// specialisations (the freestanding layer cannot name this interface);
// `box_error` wraps such a value in `ErrorImpl<T>`, which implements the
// interface by forwarding to them.  A type that derives from `Error` itself
// is boxed as it is.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/src/borrow.hpp"
#include "alloc/src/boxed.hpp"
#include "alloc/src/string.hpp"
#include "core/src/any.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"

namespace kelm::std::backtrace {
class Backtrace;
}  // namespace kelm::std::backtrace

namespace kelm::std::error {

/// The interface of an error object used through a pointer: the text forms,
/// the wrapped lower-level error and the concrete type's identity.
class Error {
 public:
  virtual ~Error() = default;

  /// The `Display` form of the error.
  virtual ::kelm::core::fmt::Result display(::kelm::core::fmt::Formatter& f) const = 0;
  /// The `Debug` form of the error.
  virtual ::kelm::core::fmt::Result debug(::kelm::core::fmt::Formatter& f) const = 0;
  /// The identity of the concrete type, for downcasting.
  virtual TypeId type_id() const = 0;

  /// A fixed text describing the error; each library type gives its own.
  virtual Str description() const { return ""; }
  /// The lower-level error this one wraps; none unless a type says so.
  virtual const Error* source() const { return nullptr; }
  /// The same as `source` for the library's types.
  virtual const Error* cause() const { return source(); }
  /// The backtrace captured with the error; none unless a type says so.
  virtual const ::kelm::std::backtrace::Backtrace* backtrace() const { return nullptr; }

  /// Whether the concrete type is `T` (as boxed: `ErrorImpl<T>` counts as `T`).
  template <class T>
  bool is() const {
    return type_id() == TypeId::of<T>();
  }
  /// The error as a `T`, or null when it is of another type.
  template <class T>
  const T* downcast_ref() const;
  template <class T>
  T* downcast_mut();

 protected:
  /// Where a wrapping type keeps the wrapped value; the object itself for
  /// types that derive from `Error` directly.
  virtual const void* value_ptr() const { return this; }
};

/// An error object over a plain value with `Display` and `Debug`.  Its
/// identity is that of `T`, so `downcast_ref<T>` finds the value.
template <class T>
class ErrorImpl final : public Error {
 public:
  explicit ErrorImpl(T value) : value_(::std::move(value)) {}

  ::kelm::core::fmt::Result display(::kelm::core::fmt::Formatter& f) const override {
    return ::kelm::core::fmt::Display<T>::fmt(value_, f);
  }
  ::kelm::core::fmt::Result debug(::kelm::core::fmt::Formatter& f) const override {
    return ::kelm::core::fmt::Debug<T>::fmt(value_, f);
  }
  TypeId type_id() const override { return TypeId::of<T>(); }
  Str description() const override {
    if constexpr (requires { Str(value_.description()); })
      return value_.description();
    else
      return "";
  }

  const T& value() const { return value_; }
  T& value() { return value_; }
  T into_value() && { return ::std::move(value_); }

 protected:
  const void* value_ptr() const override { return &value_; }

 private:
  T value_;
};

template <class T>
const T* Error::downcast_ref() const {
  return is<T>() ? static_cast<const T*>(value_ptr()) : nullptr;
}
template <class T>
T* Error::downcast_mut() {
  return is<T>() ? const_cast<T*>(static_cast<const T*>(value_ptr())) : nullptr;
}

/// The private error type of a text message: `Display` prints the text
/// padded, `Debug` prints it quoted, and `description` is the text.
class StringError final : public Error {
 public:
  explicit StringError(::kelm::alloc::string::String s) : s_(::std::move(s)) {}

  ::kelm::core::fmt::Result display(::kelm::core::fmt::Formatter& f) const override;
  ::kelm::core::fmt::Result debug(::kelm::core::fmt::Formatter& f) const override;
  TypeId type_id() const override { return TypeId::of<StringError>(); }
  Str description() const override { return s_.as_str(); }

  Str as_str() const { return s_.as_str(); }

 private:
  ::kelm::alloc::string::String s_;
};

/// Boxes an error value: types deriving from `Error` as they are, text
/// (`Str`, `String`, `Cow<Str>`) as a `StringError`, anything else with
/// `Display` and `Debug` inside an `ErrorImpl`.
Box<Error> box_error(Str message);
Box<Error> box_error(::kelm::alloc::string::String message);
Box<Error> box_error(const ::kelm::alloc::borrow::Cow<Str>& message);
inline Box<Error> box_error(Box<Error> e) { return e; }
template <class T>
  requires(!::std::is_convertible_v<T, Str> && !::std::is_same_v<::std::remove_cvref_t<T>, ::kelm::alloc::string::String>)
Box<Error> box_error(T&& value) {
  using V = ::std::remove_cvref_t<T>;
  if constexpr (::std::is_base_of_v<Error, V>)
    return Box<V>::make(::std::forward<T>(value));
  else
    return Box<ErrorImpl<V>>::make(::std::forward<T>(value));
}

/// Iterates over an error and its chain of sources: each step yields the
/// current error and moves on to its `source()`.
class Chain : public ::kelm::core::iter::RangeFor<Chain> {
 public:
  using Item = const Error&;
  explicit Chain(const Error& first) : current_(&first) {}

  Option<const Error&> next() {
    if (current_ == nullptr) return None;
    const Error* e = current_;
    current_ = e->source();
    return Option<const Error&>(*e);
  }
  ::kelm::core::iter::SizeHint size_hint() const {
    return current_ == nullptr ? ::kelm::core::iter::SizeHint{0, Some(usize{0})}
                               : ::kelm::core::iter::SizeHint{1, None};
  }
 private:
  const Error* current_;
};

}  // namespace kelm::std::error

namespace kelm::core::fmt {
template <class E>
  requires ::std::is_base_of_v<::kelm::std::error::Error, E>
struct Display<E> {
  static Result fmt(const E& e, Formatter& f) { return e.display(f); }
};
template <class E>
  requires ::std::is_base_of_v<::kelm::std::error::Error, E>
struct Debug<E> {
  static Result fmt(const E& e, Formatter& f) { return e.debug(f); }
};
}  // namespace kelm::core::fmt
