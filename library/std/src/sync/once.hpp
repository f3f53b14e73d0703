// `Once`: runs an initialiser exactly once across all threads.
//
//   static Once INIT;
//   INIT.call_once([] { setup(); });     // later callers return at once
//
// Concurrent callers wait for the running initialiser.  An initialiser that
// panics poisons the `Once`: later `call_once` calls panic, `call_once_force`
// runs again and is told so through `OnceState::poisoned`.
//
// The state lives in one word: two state bits and, while RUNNING, the
// address of the most recently queued waiter (a node on its own stack).
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "core/src/cell.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/panic/location.hpp"

namespace kelm::std::sync {

namespace once {
inline constexpr usize INCOMPLETE = 0;
inline constexpr usize POISONED = 1;
inline constexpr usize RUNNING = 2;
inline constexpr usize COMPLETE = 3;
inline constexpr usize STATE_MASK = 3;
}  // namespace once

/// What an initialiser run by `call_once_force` is told.
class OnceState {
 public:
  /// Whether an earlier initialiser panicked.
  bool poisoned() const { return poisoned_; }
  bool is_poisoned() const { return poisoned_; }
  /// Makes this run end in the poisoned state instead of complete.
  void poison() const { set_state_on_drop_to_.set(once::POISONED); }
  usize set_state_on_drop_to() const { return set_state_on_drop_to_.get(); }

 private:
  friend class Once;
  explicit OnceState(bool poisoned) : poisoned_(poisoned), set_state_on_drop_to_(once::COMPLETE) {}
  bool poisoned_;
  mutable Cell<usize> set_state_on_drop_to_;
};

class Once {
 public:
  constexpr Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  /// Runs `f` unless it (or another initialiser) completed already; waits
  /// while another thread runs one.  Panics "Once instance has previously
  /// been poisoned" when an initialiser panicked.  Calling it again from
  /// inside `f` deadlocks.
  template <class F>
  void call_once(F&& f, Location loc = Location::caller()) {
    if (is_completed()) [[likely]]
      return;
    auto init = [&f](const OnceState&) { f(); };
    call_inner(false, &init, &invoke<decltype(init)>, loc);
  }
  /// As `call_once`, but also runs after a panicked initialiser; `f` gets
  /// the `OnceState`.
  template <class F>
  void call_once_force(F&& f, Location loc = Location::caller()) {
    if (is_completed()) [[likely]]
      return;
    auto init = [&f](const OnceState& s) { f(s); };
    call_inner(true, &init, &invoke<decltype(init)>, loc);
  }
  /// True once an initialiser completed (an acquire load: its writes are
  /// visible to the caller then).
  bool is_completed() const { return state_and_queue_.load(::std::memory_order_acquire) == once::COMPLETE; }

 private:
  using InitFn = void (*)(void* closure, const OnceState& state);
  template <class C>
  static void invoke(void* closure, const OnceState& state) {
    (*static_cast<C*>(closure))(state);
  }
  [[gnu::cold, gnu::noinline]] void call_inner(bool ignore_poisoning, void* closure, InitFn init, Location loc);

  ::std::atomic<usize> state_and_queue_{once::INCOMPLETE};
};


}  // namespace kelm::std::sync

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sync::Once> {
  static Result fmt(const ::kelm::std::sync::Once&, Formatter& f) { return f.pad("Once { .. }"); }
};
template <>
struct Debug<::kelm::std::sync::OnceState> {
  static Result fmt(const ::kelm::std::sync::OnceState& s, Formatter& f) {
    return f.debug_struct("OnceState")
        .field("poisoned", s.poisoned())
        .field("set_state_on_drop_to", s.set_state_on_drop_to())
        .finish();
  }
};
}  // namespace kelm::core::fmt
