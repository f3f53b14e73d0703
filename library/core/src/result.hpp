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
#include "core/src/cycle/enter.hpp"

#include <compare>
#include <new>
#include <type_traits>
#include <utility>

#include "core/src/option.hpp"
#include "core/src/panicking.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::fmt {
class Formatter;
struct Error;
template <class T>
struct Debug;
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

/// Panics with `msg`, ": " and the `Debug` form of the error; with `msg`
/// alone when `debug` is null.
[[noreturn, gnu::cold, gnu::noinline]] void unwrap_failed(Str msg, const void* error, ErasedDebug debug,
                                                          Location loc);

template <class E>
Result<Unit, fmt::Error> erased_debug(const void* value, fmt::Formatter& f);  // defined in core/src/fmt/mod.hpp


template <class T, class E>
class [[nodiscard]] Result : private option::detail::Storage<E, T> {
  // The value is the storage's `value`, the error its `other`.
  using Base = option::detail::Storage<E, T>;

 public:
  using value_type = T;
  using error_type = E;

  Result(const Result&) = default;
  Result(Result&&) = default;
  Result& operator=(const Result&) = default;
  Result& operator=(Result&&) = default;
  // Inlined into every cleanup as well: a cleanup that called it out of
  // line would take the address of each temporary result, and a consumed
  // temporary (`m.lock().unwrap()`) could then no longer live in registers.
  [[gnu::always_inline]] ~Result() = default;

  template <class U>
    requires ::std::is_constructible_v<T, U&&>
  constexpr Result(OkValue<U>&& ok) : Base(option::detail::InValue{}, ::std::move(ok.value)) {}
  template <class U>
    requires ::std::is_constructible_v<T, const U&>
  constexpr Result(const OkValue<U>& ok) : Base(option::detail::InValue{}, ok.value) {}
  template <class F>
    requires ::std::is_constructible_v<E, F&&>
  constexpr Result(ErrValue<F>&& err) : Base(option::detail::InOther{}, ::std::move(err.error)) {}
  template <class F>
    requires ::std::is_constructible_v<E, const F&>
  constexpr Result(const ErrValue<F>& err) : Base(option::detail::InOther{}, err.error) {}

  constexpr bool is_ok() const { return this->has_value_; }
  constexpr bool is_err() const { return !this->has_value_; }

  /// The value; panics "called `Result::unwrap()` on an `Err` value: {error:?}".
  T& unwrap(Location loc = Location::caller()) & {
    if (!this->has_value_) [[unlikely]]
      fail("called `Result::unwrap()` on an `Err` value", loc);
    return this->u_.value;
  }
  const T& unwrap(Location loc = Location::caller()) const& {
    if (!this->has_value_) [[unlikely]]
      fail("called `Result::unwrap()` on an `Err` value", loc);
    return this->u_.value;
  }
  T unwrap(Location loc = Location::caller()) && {
    if (!this->has_value_) [[unlikely]]
      fail_owned("called `Result::unwrap()` on an `Err` value", loc);
    return ::std::move(this->u_.value);
  }
  /// The value; panics "{msg}: {error:?}".
  T& expect(Str msg, Location loc = Location::caller()) & {
    if (!this->has_value_) [[unlikely]]
      fail(msg, loc);
    return this->u_.value;
  }
  T expect(Str msg, Location loc = Location::caller()) && {
    if (!this->has_value_) [[unlikely]]
      fail_owned(msg, loc);
    return ::std::move(this->u_.value);
  }
  /// The error; panics "called `Result::unwrap_err()` on an `Ok` value: {value:?}".
  E& unwrap_err(Location loc = Location::caller()) & {
    if (this->has_value_) [[unlikely]]
      fail_err(loc);
    return this->u_.other;
  }
  const E& unwrap_err(Location loc = Location::caller()) const& {
    if (this->has_value_) [[unlikely]]
      fail_err(loc);
    return this->u_.other;
  }
  E unwrap_err(Location loc = Location::caller()) && {
    if (this->has_value_) [[unlikely]]
      fail_err(loc);
    return ::std::move(this->u_.other);
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) && {
    return this->has_value_ ? ::std::move(this->u_.value) : static_cast<T>(::std::forward<U>(fallback));
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) const& {
    return this->has_value_ ? this->u_.value : static_cast<T>(::std::forward<U>(fallback));
  }

  /// The value, as `unwrap` (and with its panic on an error); a caller that
  /// has tested `is_ok()` pays one predictable branch.
  constexpr T& value(Location loc = Location::caller()) & {
    if (!this->has_value_) [[unlikely]]
      fail_checked(loc);
    return this->u_.value;
  }
  constexpr const T& value(Location loc = Location::caller()) const& {
    if (!this->has_value_) [[unlikely]]
      fail_checked(loc);
    return this->u_.value;
  }
  constexpr T&& value(Location loc = Location::caller()) && {
    if (!this->has_value_) [[unlikely]]
      fail_checked(loc);
    return ::std::move(this->u_.value);
  }
  /// The error, as `unwrap_err` (and with its panic on a value).
  constexpr E& error(Location loc = Location::caller()) & {
    if (this->has_value_) [[unlikely]]
      fail_err_checked(loc);
    return this->u_.other;
  }
  constexpr const E& error(Location loc = Location::caller()) const& {
    if (this->has_value_) [[unlikely]]
      fail_err_checked(loc);
    return this->u_.other;
  }
  constexpr E&& error(Location loc = Location::caller()) && {
    if (this->has_value_) [[unlikely]]
      fail_err_checked(loc);
    return ::std::move(this->u_.other);
  }

  /// A copy of the result, copying (or `clone()`-ing) the value or error.
  Result clone() const
    requires(option::detail::Cloneable<T> && option::detail::Cloneable<E>)
  {
    if (this->has_value_) return Ok(option::detail::clone_of(this->u_.value));
    return Err(option::detail::clone_of(this->u_.other));
  }

  constexpr Option<T> ok() && {
    if (this->has_value_) return ::std::move(this->u_.value);
    return None;
  }
  constexpr Option<T> ok() const& {
    if (this->has_value_) return this->u_.value;
    return None;
  }
  constexpr Option<E> err() && {
    if (!this->has_value_) return ::std::move(this->u_.other);
    return None;
  }
  constexpr Option<E> err() const& {
    if (!this->has_value_) return this->u_.other;
    return None;
  }

  template <class F>
  constexpr auto map(F&& f) && -> Result<::std::invoke_result_t<F, T&&>, E> {
    if (this->has_value_) return Ok(f(::std::move(this->u_.value)));
    return Err(::std::move(this->u_.other));
  }
  template <class F>
  constexpr auto map_err(F&& f) && -> Result<T, ::std::invoke_result_t<F, E&&>> {
    if (this->has_value_) return Ok(::std::move(this->u_.value));
    return Err(f(::std::move(this->u_.other)));
  }
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    if (this->has_value_) return f(::std::move(this->u_.value));
    return Err(::std::move(this->u_.other));
  }

  /// Equal when both hold equal values, or both equal errors.
  template <class U, class F>
  constexpr bool operator==(const Result<U, F>& other) const {
    if (is_ok() != other.is_ok()) return false;
    return is_ok() ? static_cast<bool>(this->u_.value == other.value())
                   : static_cast<bool>(this->u_.other == other.error());
  }
  template <class U>
  constexpr bool operator==(const OkValue<U>& other) const {
    return is_ok() && static_cast<bool>(this->u_.value == other.value);
  }
  template <class F>
  constexpr bool operator==(const ErrValue<F>& other) const {
    return is_err() && static_cast<bool>(this->u_.other == other.error);
  }
  /// Every value orders before every error; two values (or two errors)
  /// order as they do.
  template <class U, class F>
    requires(::std::three_way_comparable_with<T, U> && ::std::three_way_comparable_with<E, F>)
  constexpr ::std::common_comparison_category_t<::std::compare_three_way_result_t<T, U>,
                                                ::std::compare_three_way_result_t<E, F>>
  operator<=>(const Result<U, F>& other) const {
    if (is_ok() && other.is_ok()) return this->u_.value <=> other.value();
    if (is_err() && other.is_err()) return this->u_.other <=> other.error();
    return is_ok() ? ::std::strong_ordering::less : ::std::strong_ordering::greater;
  }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] void fail(Str msg, Location loc) const {
    unwrap_failed(msg, &this->u_.other, &erased_debug<E>, loc);
  }
  // A consumed result's failure moves the error into the panic's own
  // frame, so the result's address is never taken (see the destructor).
  [[noreturn, gnu::always_inline]] void fail_owned(Str msg, Location loc) {
    if constexpr (::std::is_move_constructible_v<E>)
      fail_with(::std::move(this->u_.other), msg, loc);
    else
      fail(msg, loc);
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void fail_with(E error, Str msg, Location loc) {
    unwrap_failed(msg, &error, &erased_debug<E>, loc);
  }
  /// The `Debug` routine of `X`, or null for a type without one: the
  /// checked accessors work on any payload and print the other side only
  /// when it can be printed.
  template <class X>
  static constexpr ErasedDebug debug_or_null() {
    if constexpr (requires(const X& x, fmt::Formatter& f) { fmt::Debug<X>::fmt(x, f); })
      return &erased_debug<X>;
    else
      return nullptr;
  }
  [[noreturn, gnu::cold, gnu::noinline]] void fail_checked(Location loc) const {
    unwrap_failed("called `Result::unwrap()` on an `Err` value", &this->u_.other, debug_or_null<E>(), loc);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void fail_err_checked(Location loc) const {
    unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", &this->u_.value, debug_or_null<T>(), loc);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void fail_err(Location loc) const {
    unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", &this->u_.value, &erased_debug<T>, loc);
  }
};

}  // namespace kelm::core::result

namespace kelm {
using core::result::Err;
using core::result::Ok;
using core::result::Result;
}  // namespace kelm

/// Evaluates `expr` (a `Result`); on failure returns its error from the
/// enclosing function, otherwise yields the value.  The result is consumed:
/// its value or error is moved out, also when `expr` names a variable.
#define KELM_TRY(expr)                                                       \
  __extension__({                                                            \
    auto&& kelm_try_result_ = (expr);                                        \
    if (kelm_try_result_.is_err()) [[unlikely]]                              \
      return ::kelm::core::result::Err(::std::move(kelm_try_result_).error()); \
    ::std::move(kelm_try_result_).value();                                   \
  })

#include "core/src/cycle/leave.hpp"
