// The std side of a panic: from the moment it is raised to the moment the
// unwinder takes over, and catching it again.
//
// Every panic passes `kelm_panic_with_hook` (counts it, detects nested
// panics, runs the hook) and then `kelm_panic`, which hands the payload to
// the panic runtime.  `try_` runs a closure in a frame that catches panics.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/src/boxed.hpp"
#include "core/src/panic/box_me_up.hpp"
#include "core/src/panic/panic_info.hpp"
#include "std/src/panicking/panic_count.hpp"
#include "std/src/sys_common/backtrace.hpp"

namespace kelm::std::panicking {

using core::panic::BoxMeUp;

/// A panic hook: called with the panic's information on the panicking
/// thread.  Hooks may run on several threads at once.
class HookFn {
 public:
  virtual ~HookFn() = default;
  virtual void call(const PanicInfo& info) = 0;
};

template <class F>
class HookClosure final : public HookFn {
 public:
  explicit HookClosure(F f) : f_(::std::move(f)) {}
  void call(const PanicInfo& info) override { f_(info); }

 private:
  F f_;
};

/// Boxes any callable taking `const PanicInfo&` as a hook.
template <class F>
Box<HookFn> make_hook(F f) {
  return Box<HookClosure<F>>::make(::std::move(f));
}

/// Installs `hook` for every later panic; the previous custom hook is
/// dropped.  Panics "cannot modify the panic hook from a panicking thread".
void set_hook(Box<HookFn> hook, Location loc = Location::caller());
/// Restores the default hook and returns the one that was installed (the
/// default hook as a box when no custom hook was).  Panics as `set_hook`.
Box<HookFn> take_hook(Location loc = Location::caller());
/// "thread '{name}' panicked at '{message}', {file}:{line}:{col}", then the
/// backtrace or, once per process, the hint how to get one.
void default_hook(const PanicInfo& info);

/// Whether the calling thread is unwinding a panic.
inline bool panicking() { return !panic_count::is_zero(); }

/// The panic of a payload value `msg` (the library passes static strings).
template <class M>
[[noreturn, gnu::cold, gnu::noinline]] void begin_panic(M msg, Location loc = Location::caller());
/// The panic of a formatted message at the caller's location.
[[noreturn, gnu::cold, gnu::noinline]] void begin_panic_fmt(const core::fmt::Arguments& msg,
                                                            Location loc = Location::caller());

/// Counts the panic, runs the hook, and starts unwinding.
[[noreturn, gnu::cold, gnu::noinline]] void kelm_panic_with_hook(BoxMeUp& payload, const core::fmt::Arguments* message,
                                                                 const Location& location);
/// Raises `payload` again: counted, but neither nested-panic test nor hook.
[[noreturn, gnu::cold, gnu::noinline]] void kelm_panic_without_hook(Box<Any> payload);

namespace detail {

/// The payload's value was asked for after it was moved to the heap.
[[noreturn, gnu::cold]] void payload_taken();

namespace begin_panic {
/// The payload of `begin_panic`: the value itself, moved to the heap by
/// the unwinder start.
template <class M>
class PanicPayload final : public BoxMeUp {
 public:
  explicit PanicPayload(M value) : inner_(::std::move(value)) {}
  core::panic::RawAnyBox take_box() override {
    if (inner_.is_none()) payload_taken();
    Box<Any>::Raw raw = Box<Any>::make(::std::move(*inner_)).into_raw();
    inner_ = None;
    return {raw.ptr, raw.vtable};
  }
  AnyRef get() override {
    if (inner_.is_none()) payload_taken();
    return AnyRef::of(*inner_);
  }

 private:
  Option<M> inner_;
};
}  // namespace begin_panic

/// `try_`'s catch handler: the caught exception's payload (the thread's
/// panic count goes down by one).
core::panic::RawAnyBox cleanup(void* exception);

}  // namespace detail

template <class M>
void begin_panic(M msg, Location loc) {
  detail::begin_panic::PanicPayload<M> payload(::std::move(msg));
  sys_common::backtrace::__kelm_end_short_backtrace(
      [&]() { kelm_panic_with_hook(payload, nullptr, loc); });
  __builtin_unreachable();
}

}  // namespace kelm::std::panicking

extern "C" {
/// The catching frame (hand-written, in panicking/try.S): calls `call(data)`
/// and returns 0, or, when an exception unwinds out of it, calls
/// `on_catch(data, exception)` and returns 1.
int __kelm_try(void (*call)(void* data), void* data, void (*on_catch)(void* data, void* exception));
/// Every unwinding panic passes here (a fixed place for breakpoints).
[[noreturn]] void kelm_panic(kelm::core::panic::BoxMeUp* payload);
}

namespace kelm::std::panicking {

/// Runs `f`; its value (`Unit` for a void closure), or the payload of a
/// panic that unwound out of it.
template <class F>
auto try_(F&& f) -> Result<::std::conditional_t<::std::is_void_v<::std::invoke_result_t<F&>>, Unit,
                                                ::std::invoke_result_t<F&>>,
                           Box<Any>> {
  using R0 = ::std::invoke_result_t<F&>;
  using R = ::std::conditional_t<::std::is_void_v<R0>, Unit, R0>;
  // One slot, read and written by one side at a time: the closure's address
  // going in, then either its value or the payload coming out.  Nothing is
  // initialised that the path taken does not use.
  union Data {
    ::std::remove_reference_t<F>* f;
    R value;
    core::panic::RawAnyBox payload;
    Data() {}
    ~Data() {}
  } data;
  data.f = &f;
  auto do_call = [](void* p) {
    Data* d = static_cast<Data*>(p);
    auto* closure = d->f;
    if constexpr (::std::is_void_v<R0>) {
      (*closure)();  // the value is known: `Unit`
    } else {
      ::new (static_cast<void*>(&d->value)) R((*closure)());
    }
  };
  auto do_catch = [](void* p, void* exception) { static_cast<Data*>(p)->payload = detail::cleanup(exception); };
  if (__kelm_try(do_call, &data, do_catch) == 0) [[likely]] {
    if constexpr (::std::is_void_v<R0>) {
      return Ok(Unit{});
    } else {
      struct Drop {
        R& value;
        ~Drop() noexcept(::std::is_nothrow_destructible_v<R>) { value.~R(); }
      } drop{data.value};
      return Ok(::std::move(data.value));
    }
  }
  return Err(Box<Any>::from_raw({data.payload.data, static_cast<const alloc::boxed::BoxVTable*>(data.payload.vtable)}));
}

}  // namespace kelm::std::panicking
