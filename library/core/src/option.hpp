// `Option<T>`: a value that may be absent.
//
//   Option<int> a = Some(5);      Option<int> b = None;
//   if (a.is_some()) use(*a);     int v = b.unwrap_or(0);
//
// `Option<T&>` holds a borrowed reference (a pointer underneath); iterators
// over borrowed elements yield it.  `unwrap` and `expect` panic with the
// caller's location when the value is absent.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "core/src/panicking.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::option {

struct NoneType {
  constexpr explicit NoneType(int) {}
};
inline constexpr NoneType None{0};

template <class T>
class Option;

namespace detail {

template <class T, bool = ::std::is_trivially_copyable_v<T>>
struct Storage {
  union {
    char empty_;
    T value_;
  };
  bool some_;
  constexpr Storage() : empty_(0), some_(false) {}
  template <class... A>
  constexpr explicit Storage(::std::in_place_t, A&&... a) : value_(::std::forward<A>(a)...), some_(true) {}
};

template <class T>
struct Storage<T, false> {
  union {
    char empty_;
    T value_;
  };
  bool some_;
  constexpr Storage() : empty_(0), some_(false) {}
  template <class... A>
  constexpr explicit Storage(::std::in_place_t, A&&... a) : value_(::std::forward<A>(a)...), some_(true) {}
  Storage(const Storage& o) : some_(o.some_) {
    if (some_) ::new (&value_) T(o.value_);
  }
  Storage(Storage&& o) noexcept(::std::is_nothrow_move_constructible_v<T>) : some_(o.some_) {
    if (some_) ::new (&value_) T(::std::move(o.value_));
  }
  Storage& operator=(const Storage& o) {
    if (this != &o) {
      reset();
      if (o.some_) {
        ::new (&value_) T(o.value_);
        some_ = true;
      }
    }
    return *this;
  }
  Storage& operator=(Storage&& o) noexcept(::std::is_nothrow_move_constructible_v<T>) {
    if (this != &o) {
      reset();
      if (o.some_) {
        ::new (&value_) T(::std::move(o.value_));
        some_ = true;
      }
    }
    return *this;
  }
  ~Storage() noexcept(::std::is_nothrow_destructible_v<T>) { reset(); }
  void reset() {
    if (some_) {
      some_ = false;
      value_.~T();
    }
  }
};

}  // namespace detail

template <class T>
class Option : private detail::Storage<T> {
  using Base = detail::Storage<T>;

 public:
  using value_type = T;

  constexpr Option() = default;
  constexpr Option(NoneType) {}
  template <class U = T>
    requires(::std::is_constructible_v<T, U &&> && !::std::is_same_v<::std::remove_cvref_t<U>, Option> &&
             !::std::is_same_v<::std::remove_cvref_t<U>, NoneType>)
  constexpr Option(U&& value) : Base(::std::in_place, ::std::forward<U>(value)) {}
  template <class U>
    requires(!::std::is_same_v<U, T> && ::std::is_constructible_v<T, const U&>)
  constexpr Option(const Option<U>& other) {
    if (other.is_some()) emplace(*other);
  }
  template <class U>
    requires(!::std::is_same_v<U, T> && ::std::is_constructible_v<T, U &&>)
  constexpr Option(Option<U>&& other) {
    if (other.is_some()) emplace(::std::move(*other));
  }

  constexpr bool is_some() const { return this->some_; }
  constexpr bool is_none() const { return !this->some_; }
  constexpr explicit operator bool() const { return this->some_; }

  /// The value; the caller has checked `is_some()`.
  constexpr T& operator*() & { return this->value_; }
  constexpr const T& operator*() const& { return this->value_; }
  constexpr T&& operator*() && { return ::std::move(this->value_); }
  constexpr T* operator->() { return &this->value_; }
  constexpr const T* operator->() const { return &this->value_; }

  /// The value; panics "called `Option::unwrap()` on a `None` value" when absent.
  T& unwrap(Location loc = Location::caller()) & {
    if (!this->some_) [[unlikely]]
      unwrap_failed(loc);
    return this->value_;
  }
  const T& unwrap(Location loc = Location::caller()) const& {
    if (!this->some_) [[unlikely]]
      unwrap_failed(loc);
    return this->value_;
  }
  T unwrap(Location loc = Location::caller()) && {
    if (!this->some_) [[unlikely]]
      unwrap_failed(loc);
    return ::std::move(this->value_);
  }
  /// The value; panics with `msg` alone when absent.
  T& expect(Str msg, Location loc = Location::caller()) & {
    if (!this->some_) [[unlikely]]
      expect_failed(msg, loc);
    return this->value_;
  }
  const T& expect(Str msg, Location loc = Location::caller()) const& {
    if (!this->some_) [[unlikely]]
      expect_failed(msg, loc);
    return this->value_;
  }
  T expect(Str msg, Location loc = Location::caller()) && {
    if (!this->some_) [[unlikely]]
      expect_failed(msg, loc);
    return ::std::move(this->value_);
  }
  /// Nothing; panics with `msg`, ": " and the value's `Debug` form when present.
  void expect_none(Str msg, Location loc = Location::caller()) const {
    if (this->some_) [[unlikely]]
      expect_none_failed(msg, &this->value_, &result::erased_debug<T>, loc);
  }
  /// Nothing; panics "called `Option::unwrap_none()` on a `Some` value: {value:?}" when present.
  void unwrap_none(Location loc = Location::caller()) const {
    if (this->some_) [[unlikely]]
      expect_none_failed("called `Option::unwrap_none()` on a `Some` value", &this->value_,
                         &result::erased_debug<T>, loc);
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) const& {
    return this->some_ ? this->value_ : static_cast<T>(::std::forward<U>(fallback));
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) && {
    return this->some_ ? ::std::move(this->value_) : static_cast<T>(::std::forward<U>(fallback));
  }
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    return this->some_ ? ::std::move(this->value_) : static_cast<T>(f());
  }
  constexpr T unwrap_or_default() && { return this->some_ ? ::std::move(this->value_) : T(); }

  /// Applies `f` to the value, if any.
  template <class F>
  constexpr auto map(F&& f) const& -> Option<::std::invoke_result_t<F, const T&>> {
    if (this->some_) return f(this->value_);
    return None;
  }
  template <class F>
  constexpr auto map(F&& f) && -> Option<::std::invoke_result_t<F, T&&>> {
    if (this->some_) return f(::std::move(this->value_));
    return None;
  }
  template <class F>
  constexpr auto and_then(F&& f) const& -> ::std::invoke_result_t<F, const T&> {
    if (this->some_) return f(this->value_);
    return None;
  }
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    if (this->some_) return f(::std::move(this->value_));
    return None;
  }
  /// A borrowed view of the value.
  constexpr Option<const T&> as_ref() const;
  constexpr Option<T&> as_mut();

  /// Moves the value out, leaving `None`.
  constexpr Option take() {
    Option out = ::std::move(*this);
    reset();
    return out;
  }
  /// Stores `value` and returns what was there before.
  constexpr Option replace(T value) {
    Option out = take();
    emplace(::std::move(value));
    return out;
  }
  template <class... A>
  constexpr T& emplace(A&&... a) {
    reset();
    ::new (&this->value_) T(::std::forward<A>(a)...);
    this->some_ = true;
    return this->value_;
  }
  /// The value, inserting `f()` first when absent.
  template <class F>
  constexpr T& get_or_insert_with(F&& f) {
    if (!this->some_) emplace(f());
    return this->value_;
  }
  constexpr void reset() {
    if constexpr (::std::is_trivially_destructible_v<T>) {
      this->some_ = false;
    } else if (this->some_) {
      this->some_ = false;
      this->value_.~T();
    }
  }

  template <class U>
  constexpr bool operator==(const Option<U>& other) const {
    if (is_some() != other.is_some()) return false;
    return is_none() || static_cast<bool>(**this == *other);
  }
  constexpr bool operator==(NoneType) const { return is_none(); }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void unwrap_failed(Location loc) {
    panicking::panic("called `Option::unwrap()` on a `None` value", loc);
  }
};

/// A borrowed optional reference; a null pointer underneath means `None`.
template <class T>
class Option<T&> {
 public:
  using value_type = T&;
  constexpr Option() : ptr_(nullptr) {}
  constexpr Option(NoneType) : ptr_(nullptr) {}
  constexpr Option(T& value) : ptr_(&value) {}
  template <class U>
    requires(::std::is_convertible_v<U*, T*> && !::std::is_same_v<U, T>)
  constexpr Option(const Option<U&>& other) : ptr_(other.is_some() ? &*other : nullptr) {}

  constexpr bool is_some() const { return ptr_ != nullptr; }
  constexpr bool is_none() const { return ptr_ == nullptr; }
  constexpr explicit operator bool() const { return ptr_ != nullptr; }
  constexpr T& operator*() const { return *ptr_; }
  constexpr T* operator->() const { return ptr_; }
  T& unwrap(Location loc = Location::caller()) const {
    if (ptr_ == nullptr) [[unlikely]]
      panicking::panic("called `Option::unwrap()` on a `None` value", loc);
    return *ptr_;
  }
  T& expect(Str msg, Location loc = Location::caller()) const {
    if (ptr_ == nullptr) [[unlikely]]
      expect_failed(msg, loc);
    return *ptr_;
  }
  template <class F>
  constexpr auto map(F&& f) const -> Option<::std::invoke_result_t<F, T&>> {
    if (ptr_) return f(*ptr_);
    return None;
  }
  /// A copy of the referenced value.
  constexpr Option<::std::remove_const_t<T>> cloned() const {
    if (ptr_) return *ptr_;
    return None;
  }
  constexpr Option<::std::remove_const_t<T>> copied() const { return cloned(); }
  constexpr Option take() {
    Option out = *this;
    ptr_ = nullptr;
    return out;
  }
  template <class U>
  constexpr bool operator==(const Option<U>& other) const {
    if (is_some() != other.is_some()) return false;
    return is_none() || static_cast<bool>(**this == *other);
  }
  constexpr bool operator==(NoneType) const { return is_none(); }

 private:
  T* ptr_;
};

template <class T>
constexpr Option<const T&> Option<T>::as_ref() const {
  if (this->some_) return Option<const T&>(this->value_);
  return None;
}
template <class T>
constexpr Option<T&> Option<T>::as_mut() {
  if (this->some_) return Option<T&>(this->value_);
  return None;
}

/// A present value (copied or moved in).
template <class T>
constexpr Option<::std::decay_t<T>> Some(T&& value) {
  return Option<::std::decay_t<T>>(::std::forward<T>(value));
}
/// A present borrowed reference.
template <class T>
constexpr Option<T&> SomeRef(T& value) {
  return Option<T&>(value);
}

}  // namespace kelm::core::option

namespace kelm {
using core::option::None;
using core::option::NoneType;
using core::option::Option;
using core::option::Some;
using core::option::SomeRef;
}  // namespace kelm
