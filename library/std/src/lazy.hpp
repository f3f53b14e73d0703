// `SyncOnceCell<T>`: a value written once, by whichever thread gets there
// first, and shared by all afterwards.
//
//   static SyncOnceCell<Config> CONFIG;
//   const Config& c = CONFIG.get_or_init([] { return load(); });
//
// Built on `Once`: readers of an initialised cell pay one acquire load.  A
// producer that panics leaves the cell empty (the next caller produces
// again); a producer that initialises the same cell again from inside
// itself panics "reentrant init" instead of waiting for itself.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"
#include "std/src/sync/once.hpp"
#include "std/src/thread/mod.hpp"

namespace kelm::std::lazy {

template <class T>
class SyncOnceCell {
 public:
  constexpr SyncOnceCell() {}
  SyncOnceCell(const SyncOnceCell&) = delete;
  SyncOnceCell& operator=(const SyncOnceCell&) = delete;
  ~SyncOnceCell() noexcept(::std::is_nothrow_destructible_v<T>) {
    if (is_initialized()) slot()->~T();
  }

  /// The value, once set.
  Option<const T&> get() const {
    if (!is_initialized()) return None;
    return Option<const T&>(*slot());
  }
  /// The value for change, through exclusive access to the cell.
  Option<T&> get_mut() {
    if (!is_initialized()) return None;
    return Option<T&>(*slot());
  }
  /// Stores `value` when the cell is empty; otherwise gives it back as the error.
  Result<Unit, T> set(T value) {
    Option<T> v(::std::move(value));
    (void)get_or_init([&] { return v.take().unwrap(); });
    if (v.is_some()) return Err(::std::move(v).unwrap());
    return Ok();
  }
  /// The value, produced by `f` when the cell is empty (other threads wait
  /// meanwhile).  A panic in `f` leaves the cell empty and passes on.
  template <class F>
  const T& get_or_init(F f, Location loc = Location::caller()) {
    if (is_initialized()) [[likely]]
      return *slot();
    initialize([&]() -> Result<T, Unit> { return Ok(f()); }, [](T&) {}, loc);
    return *slot();
  }
  /// As `get_or_init` for a producer that may fail: its error is returned
  /// and the cell stays empty.
  template <class F>
  auto get_or_try_init(F f, Location loc = Location::caller())
      -> Result<const T*, typename ::std::invoke_result_t<F&>::error_type> {
    using E = typename ::std::invoke_result_t<F&>::error_type;
    if (is_initialized()) [[likely]]
      return Ok(static_cast<const T*>(slot()));
    Option<E> failed;
    initialize(
        [&]() -> Result<T, Unit> {
          auto r = f();
          if (r.is_ok()) return Ok(::std::move(r).value());
          failed = ::std::move(r).error();
          return Err(Unit{});
        },
        [](T&) {}, loc);
    if (failed.is_some()) return Err(::std::move(failed).unwrap());
    return Ok(static_cast<const T*>(slot()));
  }
  /// As `get_or_init`; `g` then runs on the value at its final address,
  /// still inside the initialisation (there: set up a lock in place).
  template <class F, class G>
  const T& get_or_init_pin(F f, G g, Location loc = Location::caller()) {
    if (is_initialized()) [[likely]]
      return *slot();
    initialize([&]() -> Result<T, Unit> { return Ok(f()); }, g, loc);
    return *slot();
  }
  /// The value, emptying the cell (exclusive access).
  Option<T> take() {
    if (!is_initialized()) return None;
    Option<T> out(::std::move(*slot()));
    slot()->~T();
    // A fresh, empty cell in place (nobody else can see it).
    once_.~Once();
    ::new (static_cast<void*>(&once_)) sync::Once();
    return out;
  }
  Option<T> into_inner() && { return take(); }
  bool is_initialized() const { return once_.is_completed(); }

 private:
  T* slot() const { return ::std::launder(reinterpret_cast<T*>(const_cast<unsigned char*>(value_))); }

  template <class F, class G>
  void initialize(F produce, G pin, Location loc) {
    const u64 me = ::kelm::std::thread::current().id().as_u64();
    if (initializer_.load(::std::memory_order_relaxed) == me) [[unlikely]]
      ::kelm::core::panicking::panic("reentrant init", loc);
    once_.call_once_force(
        [&](const sync::OnceState& state) {
          initializer_.store(me, ::std::memory_order_relaxed);
          struct Clear {
            ::std::atomic<u64>& who;
            ~Clear() { who.store(0, ::std::memory_order_relaxed); }
          } clear{initializer_};
          Result<T, Unit> r = produce();
          if (r.is_err()) {
            // Not produced: the cell stays empty for the next caller.
            state.poison();
            return;
          }
          T* value = ::new (static_cast<void*>(value_)) T(::std::move(r).value());
          pin(*value);
        },
        loc);
  }

  sync::Once once_;
  // The id of the thread running the producer, 0 otherwise.
  ::std::atomic<u64> initializer_{0};
  alignas(T) unsigned char value_[sizeof(T)];
};

}  // namespace kelm::std::lazy

namespace kelm::core::fmt {
template <class T>
struct Debug<::kelm::std::lazy::SyncOnceCell<T>> {
  static Result fmt(const ::kelm::std::lazy::SyncOnceCell<T>& c, Formatter& f) {
    auto v = c.get();
    if (v.is_some()) return f.debug_tuple("SyncOnceCell").field(*v).finish();
    return f.write_str("SyncOnceCell(Uninit)");
  }
};
}  // namespace kelm::core::fmt
