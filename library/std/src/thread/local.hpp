// Per-thread values, created on first access and destroyed when the thread
// exits.
//
//   KELM_THREAD_LOCAL(RefCell<Vec<u8>>, BUFFER, RefCell<Vec<u8>>());
//   BUFFER.with([](RefCell<Vec<u8>>& b) { ... });
//
// A key is a `LocalKey`: a constant holding the accessor of a "fast" key,
// whose slot and state live in the thread's native thread-local block.  A
// value with a destructor registers it on first access (thread_local_dtor);
// once its destructor has run, the value is gone for the rest of the thread
// and `try_with` reports `AccessError`.  A value without destructor never
// registers and stays accessible until the thread is gone.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"
#include "std/src/sys/unix/thread_local_dtor.hpp"

namespace kelm::std::thread::local {

/// The value of a key was already destroyed on this thread, or is being
/// destroyed.
struct AccessError {
  constexpr bool operator==(const AccessError&) const = default;
};

namespace detail {
template <class R>
using Returned = ::std::conditional_t<::std::is_void_v<R>, Unit, R>;

template <class F, class T>
Returned<::std::invoke_result_t<F&, T&>> call(F& f, T& value) {
  if constexpr (::std::is_void_v<::std::invoke_result_t<F&, T&>>) {
    f(value);
    return Unit{};
  } else {
    return f(value);
  }
}
}  // namespace detail

/// Out of line and exported: the inline `with` calls it, so it is part of
/// the library's binary interface (its name and signature stay as long as
/// it does).
namespace abi {
[[noreturn, gnu::cold, gnu::noinline]] void access_failed(Location loc);
}  // namespace abi

template <class T>
class LocalKey {
 public:
  /// This thread's value, or null when it cannot be provided.
  using Accessor = T* (*)();
  constexpr explicit LocalKey(Accessor inner) : inner_(inner) {}
  LocalKey(const LocalKey&) = delete;
  LocalKey& operator=(const LocalKey&) = delete;

  /// Calls `f` with this thread's value (creating it first if needed) and
  /// returns its result (`Unit` for a void function); `AccessError` when the
  /// value was destroyed.
  template <class F>
  Result<detail::Returned<::std::invoke_result_t<F&, T&>>, AccessError> try_with(F&& f) const {
    T* value = inner_();
    if (value == nullptr) return Err(AccessError{});
    return Ok(detail::call(f, *value));
  }

  /// As `try_with`; panics "cannot access a Thread Local Storage value during
  /// or after destruction: AccessError" when the value was destroyed.  A
  /// closure passed as a temporary is destroyed before the panic starts.
  template <class F>
  detail::Returned<::std::invoke_result_t<F&, T&>> with(F&& f, Location loc = Location::caller()) const {
    T* value = inner_();
    if (value == nullptr) [[unlikely]] {
      if constexpr (!::std::is_lvalue_reference_v<F>) {
        ::std::remove_cvref_t<F> consumed(::std::move(f));
        (void)consumed;
      }
      abi::access_failed(loc);
    }
    return detail::call(f, *value);
  }

 private:
  Accessor inner_;
};

namespace fast {

/// Whether a key's destructor is registered with this thread's exit.
enum class DtorState : u8 { Unregistered = 0, Registered = 1, RunningOrHasRun = 2 };

/// One optional value in place.  Trivially destructible on purpose: its
/// thread-local block needs no destructor of the C++ runtime; the value's
/// own destructor is run by `fast::Key::destroy_value`.
template <class T>
class LazyKeyInner {
 public:
  constexpr LazyKeyInner() = default;

  T* get() { return some_ ? slot() : nullptr; }

  /// Runs `init` and stores its result, replacing any value already there;
  /// the previous value (only re-entrant initialisation leaves one) is
  /// destroyed after the replacement.
  template <class F>
  T* initialize(F& init) {
    T value = init();
    [[maybe_unused]] Option<T> previous = take();
    ::new (static_cast<void*>(storage_)) T(::std::move(value));
    some_ = true;
    return slot();
  }

  Option<T> take() {
    Option<T> out;
    if (some_) {
      out.emplace(::std::move(*slot()));
      slot()->~T();
      some_ = false;
    }
    return out;
  }

 private:
  T* slot() { return ::std::launder(reinterpret_cast<T*>(storage_)); }
  alignas(T) unsigned char storage_[sizeof(T)] = {};
  bool some_ = false;
};

template <class T>
class Key {
 public:
  constexpr Key() = default;

  /// The value when the slot is filled.
  T* get() { return inner_.get(); }

  /// Fills the slot with `init()` and returns it; null when the value was
  /// already destroyed on this thread.
  template <class F>
  [[gnu::noinline]] T* try_initialize(F init) {
    if constexpr (!::std::is_trivially_destructible_v<T>) {
      if (!try_register_dtor()) return nullptr;
    }
    return inner_.initialize(init);
  }

  /// The destructor registered for a key: empties the slot, marks the key
  /// destroyed, then destroys the value, so the value's own destructor (and
  /// any later one) sees `AccessError` for this key.
  static void destroy_value(u8* ptr) {
    auto* key = reinterpret_cast<Key*>(ptr);
    Option<T> value = key->inner_.take();
    key->dtor_state_ = DtorState::RunningOrHasRun;
  }

  DtorState dtor_state() const { return dtor_state_; }

 private:
  bool try_register_dtor() {
    switch (dtor_state_) {
      case DtorState::Unregistered:
        sys::unix::thread_local_dtor::register_dtor(reinterpret_cast<u8*>(this), &destroy_value);
        dtor_state_ = DtorState::Registered;
        return true;
      case DtorState::Registered: return true;
      case DtorState::RunningOrHasRun: return false;
    }
    return false;
  }

  LazyKeyInner<T> inner_;
  DtorState dtor_state_ = DtorState::Unregistered;
};

}  // namespace fast
}  // namespace kelm::std::thread::local

namespace kelm::core::fmt {
/// "already destroyed"
template <>
struct Display<::kelm::std::thread::local::AccessError> {
  static Result fmt(const ::kelm::std::thread::local::AccessError&, Formatter& f) {
    return Display<Str>::fmt("already destroyed", f);
  }
};
/// "AccessError"
template <>
struct Debug<::kelm::std::thread::local::AccessError> {
  static Result fmt(const ::kelm::std::thread::local::AccessError&, Formatter& f) {
    return f.debug_struct("AccessError").finish();
  }
};
}  // namespace kelm::core::fmt

namespace kelm::std::thread {
using local::AccessError;
using local::LocalKey;
}  // namespace kelm::std::thread

/// Declares a thread-local key `NAME` of type `T`, initialised on each
/// thread's first access with the expression that follows.  Prefix with
/// `static` or `inline` as for any constant.
#define KELM_THREAD_LOCAL(T, NAME, ...)                                              \
  constexpr ::kelm::std::thread::local::LocalKey<T> NAME {                           \
    []() -> T* {                                                                     \
      static constinit thread_local ::kelm::std::thread::local::fast::Key<T> kelm_key_; \
      if (T* kelm_value_ = kelm_key_.get()) [[likely]]                               \
        return kelm_value_;                                                          \
      return kelm_key_.try_initialize([]() -> T { return __VA_ARGS__; });            \
    }                                                                                \
  }
