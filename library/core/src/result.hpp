// `Result<T, E>`: the value of every operation that can fail.
//
//   Result<u32, ParseIntError> r = parse(...);
//   if (r.is_err()) return Err(r.unwrap_err());
//
// `Ok(v)` and `Err(e)` build the two forms and convert into any `Result`
// whose types accept them, so an error propagates through functions of
// different value types.  `KELM_TRY(expr)` is the short form: it evaluates
// `expr`, returns its error from the enclosing function, and otherwise yields
// the value.  `unwrap` panics with the error's `Debug` form and the caller's
// location.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "core/src/option.hpp"
#include "core/src/panicking.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::fmt {
class Formatter;
struct Error;
}  // namespace kelm::core::fmt

namespace kelm::core::result {

template <class T>
struct OkValue {
  T value;
};
template <class E>
struct ErrValue {
  E error;
};

/// The success form of a result.
template <class T>
constexpr OkValue<::std::decay_t<T>> Ok(T&& value) {
  return {::std::forward<T>(value)};
}
constexpr OkValue<Unit> Ok() { return {Unit{}}; }
/// The failure form of a result.
template <class E>
constexpr ErrValue<::std::decay_t<E>> Err(E&& error) {
  return {::std::forward<E>(error)};
}

template <class T, class E>
class Result;

/// The type-erased `Debug` routine of an error value, for `unwrap_failed`
/// (the formatting function of a `core::fmt::ArgumentV1`).
using ErasedDebug = Result<Unit, fmt::Error> (*)(const void* value, fmt::Formatter& f);

/// Panics with `msg`, ": " and the `Debug` form of the error.
[[noreturn, gnu::cold, gnu::noinline]] void unwrap_failed(Str msg, const void* error, ErasedDebug debug,
                                                          Location loc);

template <class E>
Result<Unit, fmt::Error> erased_debug(const void* value, fmt::Formatter& f);  // defined in core/src/fmt/mod.hpp

namespace detail {

template <class T, class E, bool = ::std::is_trivially_copyable_v<T> && ::std::is_trivially_copyable_v<E>>
struct Storage {
  union {
    T ok_;
    E err_;
  };
  bool is_ok_;
  template <class... A>
  constexpr Storage(::std::in_place_index_t<0>, A&&... a) : ok_(::std::forward<A>(a)...), is_ok_(true) {}
  template <class... A>
  constexpr Storage(::std::in_place_index_t<1>, A&&... a) : err_(::std::forward<A>(a)...), is_ok_(false) {}
};

template <class T, class E>
struct Storage<T, E, false> {
  union {
    T ok_;
    E err_;
  };
  bool is_ok_;
  template <class... A>
  constexpr Storage(::std::in_place_index_t<0>, A&&... a) : ok_(::std::forward<A>(a)...), is_ok_(true) {}
  template <class... A>
  constexpr Storage(::std::in_place_index_t<1>, A&&... a) : err_(::std::forward<A>(a)...), is_ok_(false) {}
  Storage(const Storage& o) : is_ok_(o.is_ok_) {
    if (is_ok_)
      ::new (&ok_) T(o.ok_);
    else
      ::new (&err_) E(o.err_);
  }
  Storage(Storage&& o) noexcept(::std::is_nothrow_move_constructible_v<T> &&
                                ::std::is_nothrow_move_constructible_v<E>)
      : is_ok_(o.is_ok_) {
    if (is_ok_)
      ::new (&ok_) T(::std::move(o.ok_));
    else
      ::new (&err_) E(::std::move(o.err_));
  }
  Storage& operator=(const Storage& o) {
    if (this != &o) {
      destroy();
      ::new (this) Storage(o);
    }
    return *this;
  }
  Storage& operator=(Storage&& o) noexcept(::std::is_nothrow_move_constructible_v<T> &&
                                           ::std::is_nothrow_move_constructible_v<E>) {
    if (this != &o) {
      destroy();
      ::new (this) Storage(::std::move(o));
    }
    return *this;
  }
  ~Storage() noexcept(::std::is_nothrow_destructible_v<T> && ::std::is_nothrow_destructible_v<E>) {
    destroy();
  }
  void destroy() {
    if (is_ok_)
      ok_.~T();
    else
      err_.~E();
  }
};

}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result : private detail::Storage<T, E> {
  using Base = detail::Storage<T, E>;

 public:
  using value_type = T;
  using error_type = E;

  template <class U>
    requires ::std::is_constructible_v<T, U&&>
  constexpr Result(OkValue<U>&& ok) : Base(::std::in_place_index<0>, ::std::move(ok.value)) {}
  template <class U>
    requires ::std::is_constructible_v<T, const U&>
  constexpr Result(const OkValue<U>& ok) : Base(::std::in_place_index<0>, ok.value) {}
  template <class F>
    requires ::std::is_constructible_v<E, F&&>
  constexpr Result(ErrValue<F>&& err) : Base(::std::in_place_index<1>, ::std::move(err.error)) {}
  template <class F>
    requires ::std::is_constructible_v<E, const F&>
  constexpr Result(const ErrValue<F>& err) : Base(::std::in_place_index<1>, err.error) {}

  constexpr bool is_ok() const { return this->is_ok_; }
  constexpr bool is_err() const { return !this->is_ok_; }

  /// The value; panics "called `Result::unwrap()` on an `Err` value: {error:?}".
  T& unwrap(Location loc = Location::caller()) & {
    if (!this->is_ok_) [[unlikely]]
      fail("called `Result::unwrap()` on an `Err` value", loc);
    return this->ok_;
  }
  const T& unwrap(Location loc = Location::caller()) const& {
    if (!this->is_ok_) [[unlikely]]
      fail("called `Result::unwrap()` on an `Err` value", loc);
    return this->ok_;
  }
  T unwrap(Location loc = Location::caller()) && {
    if (!this->is_ok_) [[unlikely]]
      fail("called `Result::unwrap()` on an `Err` value", loc);
    return ::std::move(this->ok_);
  }
  /// The value; panics "{msg}: {error:?}".
  T& expect(Str msg, Location loc = Location::caller()) & {
    if (!this->is_ok_) [[unlikely]]
      fail(msg, loc);
    return this->ok_;
  }
  T expect(Str msg, Location loc = Location::caller()) && {
    if (!this->is_ok_) [[unlikely]]
      fail(msg, loc);
    return ::std::move(this->ok_);
  }
  /// The error; panics "called `Result::unwrap_err()` on an `Ok` value: {value:?}".
  E& unwrap_err(Location loc = Location::caller()) & {
    if (this->is_ok_) [[unlikely]]
      unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", &this->ok_, &erased_debug<T>, loc);
    return this->err_;
  }
  const E& unwrap_err(Location loc = Location::caller()) const& {
    if (this->is_ok_) [[unlikely]]
      unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", &this->ok_, &erased_debug<T>, loc);
    return this->err_;
  }
  E unwrap_err(Location loc = Location::caller()) && {
    if (this->is_ok_) [[unlikely]]
      unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", &this->ok_, &erased_debug<T>, loc);
    return ::std::move(this->err_);
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) && {
    return this->is_ok_ ? ::std::move(this->ok_) : static_cast<T>(::std::forward<U>(fallback));
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) const& {
    return this->is_ok_ ? this->ok_ : static_cast<T>(::std::forward<U>(fallback));
  }

  /// Unchecked access; the caller has tested `is_ok()` / `is_err()`.
  constexpr T& value() & { return this->ok_; }
  constexpr const T& value() const& { return this->ok_; }
  constexpr T&& value() && { return ::std::move(this->ok_); }
  constexpr E& error() & { return this->err_; }
  constexpr const E& error() const& { return this->err_; }
  constexpr E&& error() && { return ::std::move(this->err_); }

  constexpr Option<T> ok() && {
    if (this->is_ok_) return ::std::move(this->ok_);
    return None;
  }
  constexpr Option<T> ok() const& {
    if (this->is_ok_) return this->ok_;
    return None;
  }
  constexpr Option<E> err() && {
    if (!this->is_ok_) return ::std::move(this->err_);
    return None;
  }
  constexpr Option<E> err() const& {
    if (!this->is_ok_) return this->err_;
    return None;
  }

  template <class F>
  constexpr auto map(F&& f) && -> Result<::std::invoke_result_t<F, T&&>, E> {
    if (this->is_ok_) return Ok(f(::std::move(this->ok_)));
    return Err(::std::move(this->err_));
  }
  template <class F>
  constexpr auto map_err(F&& f) && -> Result<T, ::std::invoke_result_t<F, E&&>> {
    if (this->is_ok_) return Ok(::std::move(this->ok_));
    return Err(f(::std::move(this->err_)));
  }
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    if (this->is_ok_) return f(::std::move(this->ok_));
    return Err(::std::move(this->err_));
  }

  template <class U, class F>
  constexpr bool operator==(const Result<U, F>& other) const {
    if (is_ok() != other.is_ok()) return false;
    return is_ok() ? static_cast<bool>(value() == other.value()) : static_cast<bool>(error() == other.error());
  }
  template <class U>
  constexpr bool operator==(const OkValue<U>& other) const {
    return is_ok() && static_cast<bool>(value() == other.value);
  }
  template <class F>
  constexpr bool operator==(const ErrValue<F>& other) const {
    return is_err() && static_cast<bool>(error() == other.error);
  }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] void fail(Str msg, Location loc) const {
    unwrap_failed(msg, &this->err_, &erased_debug<E>, loc);
  }
};

}  // namespace kelm::core::result

namespace kelm {
using core::result::Err;
using core::result::Ok;
using core::result::Result;
}  // namespace kelm

/// Evaluates `expr` (a `Result`); on failure returns its error from the
/// enclosing function, otherwise yields the value.
#define KELM_TRY(expr)                                                                 \
  ({                                                                                   \
    auto&& kelm_try_result_ = (expr);                                                  \
    if (kelm_try_result_.is_err()) [[unlikely]]                                        \
      return ::kelm::core::result::Err(static_cast<decltype(kelm_try_result_)&&>(kelm_try_result_).error()); \
    static_cast<decltype(kelm_try_result_)&&>(kelm_try_result_).value();               \
  })
