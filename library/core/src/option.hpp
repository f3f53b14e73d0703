// `Option<T>`: a value that may be absent.
//
//   Option<int> a = Some(5);      Option<int> b = None;
//   if (a.is_some()) use(*a);     int v = b.unwrap_or(0);
//
// `Option<T&>` holds a borrowed reference (a pointer underneath); iterators
// over borrowed elements yield it.  `unwrap` and `expect` panic with the
// caller's location when the value is absent.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <compare>
#include <concepts>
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

template <class T>
inline constexpr bool IS_OPTION = false;
template <class T>
inline constexpr bool IS_OPTION<Option<T>> = true;
/// A plain value an `Option<T>` compares with: not an option, not `None`.
/// A copy of `v`: by its copy constructor, or by `clone()` for the library's
/// move-only types.
template <class T>
concept Cloneable = ::std::is_copy_constructible_v<T> || requires(const T& v) {
  { v.clone() } -> ::std::same_as<T>;
};
template <class T>
T clone_of(const T& v) {
  if constexpr (::std::is_copy_constructible_v<T>)
    return v;
  else
    return v.clone();
}
template <class U>
concept PlainOperand = !IS_OPTION<::std::remove_cvref_t<U>> && !::std::is_same_v<::std::remove_cvref_t<U>, NoneType>;

/// The empty alternative of an `Option`.
struct Nothing {};

struct InValue {};
struct InOther {};
struct Uninit {};

/// The bytes of two alternatives, `other` and `value`.  It never destroys
/// either: its holder knows which one lives.
template <class A, class B, bool = ::std::is_trivially_destructible_v<A> && ::std::is_trivially_destructible_v<B>>
union Alternatives {
  A other;
  B value;
  constexpr explicit Alternatives(Uninit) {}
  template <class... X>
  constexpr explicit Alternatives(InValue, X&&... x) : value(::std::forward<X>(x)...) {}
  template <class... X>
  constexpr explicit Alternatives(InOther, X&&... x) : other(::std::forward<X>(x)...) {}
};
template <class A, class B>
union Alternatives<A, B, false> {
  A other;
  B value;
  constexpr explicit Alternatives(Uninit) {}
  template <class... X>
  constexpr explicit Alternatives(InValue, X&&... x) : value(::std::forward<X>(x)...) {}
  template <class... X>
  constexpr explicit Alternatives(InOther, X&&... x) : other(::std::forward<X>(x)...) {}
  ~Alternatives() {}
};

/// The fields of a two-alternative holder: which alternative lives, and its bytes.
template <class A, class B>
struct Fields {
  Alternatives<A, B> u_;
  bool has_value_;

  template <class... X>
  constexpr explicit Fields(InValue, X&&... x) : u_(InValue{}, ::std::forward<X>(x)...), has_value_(true) {}
  template <class... X>
  constexpr explicit Fields(InOther, X&&... x) : u_(InOther{}, ::std::forward<X>(x)...), has_value_(false) {}
  constexpr explicit Fields(Uninit, bool has_value) : u_(Uninit{}), has_value_(has_value) {}

  /// Ends the live value and clears the flag, also when the destructor
  /// panics.  (Clearing it after the destructor, not before, also tells the
  /// optimiser that the value is gone, which spares users false
  /// -Wmaybe-uninitialized alarms.)
  void end_value() {
    struct Clear {
      bool* flag;
      ~Clear() { *flag = false; }
    } clear{&has_value_};
    u_.value.~B();
  }
};

/// A holder of a value (`B`) or the other alternative (`A`): an `Option`'s
/// (`A` is `Nothing`) and a `Result`'s (`A` is the error).
///
/// When both alternatives are trivially copyable so is the holder.  Otherwise
/// each copy and move exists exactly when both alternatives have it, and an
/// assignment makes its new value before it ends the old one: a copy that
/// panics leaves the target as it was, and a destructor that panics still
/// leaves the new value in place.  An `Option` can fall back to `None`
/// instead; a `Result` has no such state, so should the one move of the new
/// value into place panic (after the old value ended), the process aborts.
template <class A, class B>
struct Managed : Fields<A, B> {
  using Fields<A, B>::Fields;
  static constexpr bool COPYABLE = ::std::is_copy_constructible_v<A> && ::std::is_copy_constructible_v<B>;
  static constexpr bool MOVABLE = ::std::is_move_constructible_v<A> && ::std::is_move_constructible_v<B>;
  static constexpr bool NOTHROW_MOVE =
      ::std::is_nothrow_move_constructible_v<A> && ::std::is_nothrow_move_constructible_v<B>;
  static constexpr bool NOTHROW_DESTROY =
      ::std::is_nothrow_destructible_v<A> && ::std::is_nothrow_destructible_v<B>;

  Managed(const Managed& o)
    requires COPYABLE
      : Fields<A, B>(Uninit{}, o.has_value_) {
    // A copy that panics leaves no live alternative, and none is destroyed:
    // this constructor has not finished.
    if (o.has_value_)
      ::new (&this->u_.value) B(o.u_.value);
    else
      ::new (&this->u_.other) A(o.u_.other);
  }
  Managed(Managed&& o) noexcept(NOTHROW_MOVE)
    requires MOVABLE
      : Fields<A, B>(Uninit{}, o.has_value_) {
    if (o.has_value_)
      ::new (&this->u_.value) B(static_cast<B&&>(o.u_.value));
    else
      ::new (&this->u_.other) A(static_cast<A&&>(o.u_.other));
  }
  Managed& operator=(const Managed& o)
    requires COPYABLE
  {
    if (this != &o) {
      if (o.has_value_)
        assign<true>(o.u_.value);
      else
        assign<false>(o.u_.other);
    }
    return *this;
  }
  Managed& operator=(Managed&& o) noexcept(NOTHROW_MOVE && NOTHROW_DESTROY &&
                                           ::std::is_nothrow_move_assignable_v<A> &&
                                           ::std::is_nothrow_move_assignable_v<B>)
    requires MOVABLE
  {
    if (this != &o) {
      if (o.has_value_)
        assign<true>(static_cast<B&&>(o.u_.value));
      else
        assign<false>(static_cast<A&&>(o.u_.other));
    }
    return *this;
  }
  // Inlined into cleanups too, so that they take no holder's address (see
  // `Result`'s destructor).
  [[gnu::always_inline]] ~Managed() noexcept(NOTHROW_DESTROY) { destroy(); }

  /// Ends the live alternative (the fields are left without one).
  [[gnu::always_inline]] void destroy() {
    if (this->has_value_)
      this->u_.value.~B();
    else
      this->u_.other.~A();
  }

  /// Makes `x` the live alternative (`value` when `TO_VALUE`), by assignment
  /// when that alternative lives already and can be assigned.
  template <bool TO_VALUE, class X>
  void assign(X&& x) {
    using Alt = ::std::conditional_t<TO_VALUE, B, A>;
    if (this->has_value_ == TO_VALUE) {
      if constexpr (::std::is_assignable_v<Alt&, X&&>) {
        slot<TO_VALUE>() = ::std::forward<X>(x);
        return;
      }
    }
    if constexpr (::std::is_same_v<A, Nothing>) {
      // End the old value first; `None` is always at hand if anything panics.
      if (this->has_value_) {
        this->end_value();
      }
      if constexpr (TO_VALUE) {
        ::new (&this->u_.value) B(::std::forward<X>(x));
        this->has_value_ = true;
      }
    } else {
      Alt made(::std::forward<X>(x));
      // Placed on every road out, also when the old value's destructor
      // panics; a move that panics here ends the process (see above).
      struct Place {
        Managed* self;
        Alt* made;
        ~Place() {
          ::new (&self->template slot<TO_VALUE>()) Alt(static_cast<Alt&&>(*made));
          self->has_value_ = TO_VALUE;
        }
      } place{this, &made};
      destroy();
    }
  }
  template <bool VALUE>
  auto& slot() {
    if constexpr (VALUE)
      return this->u_.value;
    else
      return this->u_.other;
  }
};

template <class A, class B>
using Storage = ::std::conditional_t<::std::is_trivially_copyable_v<A> && ::std::is_trivially_copyable_v<B>,
                                     Fields<A, B>, Managed<A, B>>;

}  // namespace detail

template <class T>
class Option : private detail::Storage<detail::Nothing, T> {
  using Base = detail::Storage<detail::Nothing, T>;

 public:
  using value_type = T;

  constexpr Option() : Base(detail::InOther{}) {}
  constexpr Option(NoneType) : Base(detail::InOther{}) {}
  template <class U = T>
    requires(::std::is_constructible_v<T, U &&> && !::std::is_same_v<::std::remove_cvref_t<U>, Option> &&
             !::std::is_same_v<::std::remove_cvref_t<U>, NoneType>)
  constexpr Option(U&& value) : Base(detail::InValue{}, ::std::forward<U>(value)) {}
  template <class U>
    requires(!::std::is_same_v<U, T> && ::std::is_constructible_v<T, const U&>)
  constexpr Option(const Option<U>& other) : Base(detail::InOther{}) {
    if (other.is_some()) emplace(*other);
  }
  template <class U>
    requires(!::std::is_same_v<U, T> && ::std::is_constructible_v<T, U &&>)
  constexpr Option(Option<U>&& other) : Base(detail::InOther{}) {
    if (other.is_some()) emplace(::std::move(*other));
  }

  /// Drops the value, if any (as `reset`).
  constexpr Option& operator=(NoneType) {
    reset();
    return *this;
  }

  constexpr bool is_some() const { return this->has_value_; }
  constexpr bool is_none() const { return !this->has_value_; }
  constexpr explicit operator bool() const { return this->has_value_; }

  /// The value; the caller has checked `is_some()`.
  constexpr T& operator*() & { return this->u_.value; }
  constexpr const T& operator*() const& { return this->u_.value; }
  constexpr T&& operator*() && { return ::std::move(this->u_.value); }
  constexpr T* operator->() { return &this->u_.value; }
  constexpr const T* operator->() const { return &this->u_.value; }

  /// The value; panics "called `Option::unwrap()` on a `None` value" when absent.
  T& unwrap(Location loc = Location::caller()) & {
    if (!this->has_value_) [[unlikely]]
      unwrap_failed(loc);
    return this->u_.value;
  }
  const T& unwrap(Location loc = Location::caller()) const& {
    if (!this->has_value_) [[unlikely]]
      unwrap_failed(loc);
    return this->u_.value;
  }
  T unwrap(Location loc = Location::caller()) && {
    if (!this->has_value_) [[unlikely]]
      unwrap_failed(loc);
    return ::std::move(this->u_.value);
  }
  /// The value; panics with `msg` alone when absent.
  T& expect(Str msg, Location loc = Location::caller()) & {
    if (!this->has_value_) [[unlikely]]
      expect_failed(msg, loc);
    return this->u_.value;
  }
  const T& expect(Str msg, Location loc = Location::caller()) const& {
    if (!this->has_value_) [[unlikely]]
      expect_failed(msg, loc);
    return this->u_.value;
  }
  T expect(Str msg, Location loc = Location::caller()) && {
    if (!this->has_value_) [[unlikely]]
      expect_failed(msg, loc);
    return ::std::move(this->u_.value);
  }
  /// Nothing; panics with `msg`, ": " and the value's `Debug` form when present.
  void expect_none(Str msg, Location loc = Location::caller()) const {
    if (this->has_value_) [[unlikely]]
      expect_none_failed(msg, &this->u_.value, &result::erased_debug<T>, loc);
  }
  /// Nothing; panics "called `Option::unwrap_none()` on a `Some` value: {value:?}" when present.
  void unwrap_none(Location loc = Location::caller()) const {
    if (this->has_value_) [[unlikely]]
      expect_none_failed("called `Option::unwrap_none()` on a `Some` value", &this->u_.value,
                         &result::erased_debug<T>, loc);
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) const& {
    return this->has_value_ ? this->u_.value : static_cast<T>(::std::forward<U>(fallback));
  }
  template <class U>
  constexpr T unwrap_or(U&& fallback) && {
    return this->has_value_ ? ::std::move(this->u_.value) : static_cast<T>(::std::forward<U>(fallback));
  }
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    return this->has_value_ ? ::std::move(this->u_.value) : static_cast<T>(f());
  }
  constexpr T unwrap_or_default() && { return this->has_value_ ? ::std::move(this->u_.value) : T(); }

  /// Applies `f` to the value, if any.
  template <class F>
  constexpr auto map(F&& f) const& -> Option<::std::invoke_result_t<F, const T&>> {
    if (this->has_value_) return f(this->u_.value);
    return None;
  }
  template <class F>
  constexpr auto map(F&& f) && -> Option<::std::invoke_result_t<F, T&&>> {
    if (this->has_value_) return f(::std::move(this->u_.value));
    return None;
  }
  template <class F>
  constexpr auto and_then(F&& f) const& -> ::std::invoke_result_t<F, const T&> {
    if (this->has_value_) return f(this->u_.value);
    return None;
  }
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    if (this->has_value_) return f(::std::move(this->u_.value));
    return None;
  }
  /// A borrowed view of the value.
  constexpr Option<const T&> as_ref() const;
  constexpr Option<T&> as_mut();

  /// A copy of the option, copying (or `clone()`-ing) the value.
  Option clone() const
    requires detail::Cloneable<T>
  {
    if (this->has_value_) return Option(detail::clone_of(this->u_.value));
    return None;
  }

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
    ::new (&this->u_.value) T(::std::forward<A>(a)...);
    this->has_value_ = true;
    return this->u_.value;
  }
  /// The value, inserting `f()` first when absent.
  template <class F>
  constexpr T& get_or_insert_with(F&& f) {
    if (!this->has_value_) emplace(f());
    return this->u_.value;
  }
  /// Drops the value, if any, leaving `None` (also when its destructor panics).
  constexpr void reset() {
    if (this->has_value_) {
      if constexpr (::std::is_trivially_destructible_v<T>)
        this->has_value_ = false;
      else
        this->end_value();
    }
  }

  /// Equal when both are `None`, or both present with equal values.
  template <class U>
  constexpr bool operator==(const Option<U>& other) const {
    if (is_some() != other.is_some()) return false;
    return is_none() || static_cast<bool>(**this == *other);
  }
  constexpr bool operator==(NoneType) const { return is_none(); }
  /// Equal to a plain value when present and equal to it: `opt == 5`.
  template <detail::PlainOperand U>
    requires requires(const T& a, const U& b) { static_cast<bool>(a == b); }
  constexpr bool operator==(const U& v) const {
    return is_some() && static_cast<bool>(**this == v);
  }
  /// `None` orders before every present value; two present values order as
  /// the values do.
  template <class U>
    requires ::std::three_way_comparable_with<::std::remove_cvref_t<T>, ::std::remove_cvref_t<U>>
  constexpr ::std::compare_three_way_result_t<::std::remove_cvref_t<T>, ::std::remove_cvref_t<U>> operator<=>(
      const Option<U>& other) const {
    if (is_some() && other.is_some()) return **this <=> *other;
    return is_some() <=> other.is_some();
  }
  constexpr ::std::strong_ordering operator<=>(NoneType) const { return is_some() <=> false; }
  template <detail::PlainOperand U>
    requires ::std::three_way_comparable_with<::std::remove_cvref_t<T>, U>
  constexpr ::std::compare_three_way_result_t<::std::remove_cvref_t<T>, U> operator<=>(const U& v) const {
    if (is_none()) return ::std::strong_ordering::less;
    return **this <=> v;
  }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void unwrap_failed(Location loc) {
    panicking::panic("called `Option::unwrap()` on a `None` value", loc);
  }
};

/// A borrowed optional reference; a null pointer underneath means `None`.
template <class T>
class KELM_VIEW Option<T&> {
 public:
  using value_type = T&;
  constexpr Option() : ptr_(nullptr) {}
  constexpr Option(NoneType) : ptr_(nullptr) {}
  constexpr Option(T& value KELM_LIFETIMEBOUND) : ptr_(&value) {}
  /// A temporary would be gone before the reference is used.
  Option(::std::remove_const_t<T>&&) = delete;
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
  /// Equal when both are `None`, or both present with equal values.
  template <class U>
  constexpr bool operator==(const Option<U>& other) const {
    if (is_some() != other.is_some()) return false;
    return is_none() || static_cast<bool>(**this == *other);
  }
  constexpr bool operator==(NoneType) const { return is_none(); }
  /// Equal to a plain value when present and equal to it: `opt == 5`.
  template <detail::PlainOperand U>
    requires requires(const T& a, const U& b) { static_cast<bool>(a == b); }
  constexpr bool operator==(const U& v) const {
    return is_some() && static_cast<bool>(**this == v);
  }
  /// `None` orders before every present value; two present values order as
  /// the values do.
  template <class U>
    requires ::std::three_way_comparable_with<::std::remove_cvref_t<T>, ::std::remove_cvref_t<U>>
  constexpr ::std::compare_three_way_result_t<::std::remove_cvref_t<T>, ::std::remove_cvref_t<U>> operator<=>(
      const Option<U>& other) const {
    if (is_some() && other.is_some()) return **this <=> *other;
    return is_some() <=> other.is_some();
  }
  constexpr ::std::strong_ordering operator<=>(NoneType) const { return is_some() <=> false; }
  template <detail::PlainOperand U>
    requires ::std::three_way_comparable_with<::std::remove_cvref_t<T>, U>
  constexpr ::std::compare_three_way_result_t<::std::remove_cvref_t<T>, U> operator<=>(const U& v) const {
    if (is_none()) return ::std::strong_ordering::less;
    return **this <=> v;
  }

 private:
  T* ptr_;
};

template <class T>
constexpr Option<const T&> Option<T>::as_ref() const {
  if (this->has_value_) return Option<const T&>(this->u_.value);
  return None;
}
template <class T>
constexpr Option<T&> Option<T>::as_mut() {
  if (this->has_value_) return Option<T&>(this->u_.value);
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

#include "core/src/cycle/leave.hpp"
