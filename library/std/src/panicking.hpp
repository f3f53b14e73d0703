// The std side of a panic: from the moment it is raised to the moment the
// unwinder takes over, and catching it again.
//
// Every panic is counted, checked for nesting and shown to the hook
// (`abi::count_and_run_hook`, the first steps of `kelm_panic_with_hook`)
// before the panic runtime raises it.  A panic with a payload value, and a
// payload raised again, reach the runtime through `kelm_panic`; a formatted
// panic is raised from the frame of its entry (`core::panicking::panic_fmt`,
// `begin_panic_fmt`, `kelm_begin_unwind`), so that the unwinder has no frame
// of the machinery to pass before the panicking function.  `try_` runs a
// closure in a frame that catches panics.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "alloc/src/boxed.hpp"
#include "core/src/panic/box_me_up.hpp"
#include "core/src/panic/panic_info.hpp"
#include "std/src/panicking/panic_count.hpp"
#include "std/src/sys_common/backtrace.hpp"

namespace kelm::std::panicking {

using ::kelm::core::panic::BoxMeUp;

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
/// Inline, so that the payload lives in the panicking function's frame and
/// the unwinder has no frame of its own to pass (twice) for this step.
template <class M>
[[noreturn, gnu::always_inline]] inline void begin_panic(M msg, Location loc = Location::caller());
/// The panic of a formatted message at the caller's location.
[[noreturn, gnu::cold, gnu::noinline]] void begin_panic_fmt(const ::kelm::core::fmt::Arguments& msg,
                                                            Location loc = Location::caller());

/// Out of line and exported: the inline code of this header calls them, so
/// they are part of the library's binary interface (their names and
/// signatures stay as long as it does).
namespace abi {
/// The first steps of `kelm_panic_with_hook`: counts the panic, detects
/// nested panics and runs the hook.  Returns when unwinding may start.
/// Stops the process: "failed to initiate panic, error " and `code`.
[[noreturn, gnu::cold, gnu::noinline]] void raise_failed(u32 code);
[[gnu::cold, gnu::noinline]] void count_and_run_hook(BoxMeUp& payload, const ::kelm::core::fmt::Arguments* message,
                                                     const Location& location);
/// The payload's value was asked for after it was moved to the heap; aborts.
[[noreturn, gnu::cold]] void payload_taken();
/// The payload of an exception `try_` caught (the thread's panic count goes
/// down by one).
::kelm::core::panic::RawAnyBox cleanup(void* exception);
}  // namespace abi

/// Counts the panic, runs the hook, and starts unwinding.  Inline, and the
/// first steps out of line: they have returned when the unwinding starts,
/// so the unwinder has one frame less to pass, twice.
[[noreturn, gnu::always_inline]] inline void kelm_panic_with_hook(BoxMeUp& payload, const ::kelm::core::fmt::Arguments* message,
                                                                  const Location& location);
/// Raises `payload` again: counted, but neither nested-panic test nor hook.
[[noreturn, gnu::cold, gnu::noinline]] void kelm_panic_without_hook(Box<Any> payload);

namespace detail {
namespace begin_panic {
/// The payload of `begin_panic`: the value itself, moved to the heap by
/// the unwinder start.
template <class M>
class PanicPayload final : public BoxMeUp {
 public:
  explicit PanicPayload(M value) : inner_(::std::move(value)) {}
  ::kelm::core::panic::RawAnyBox take_box() override {
    if (inner_.is_none()) abi::payload_taken();
    Box<Any>::Raw raw = Box<Any>::make(::std::move(*inner_)).into_raw();
    inner_ = None;
    return {raw.ptr, raw.vtable};
  }
  AnyRef get() override {
    if (inner_.is_none()) abi::payload_taken();
    return AnyRef::of(*inner_);
  }

 private:
  Option<M> inner_;
};
}  // namespace begin_panic
}  // namespace detail

}  // namespace kelm::std::panicking

// Code outside the library calls the shared catching frame (where it uses
// it, see `enter_catching_frame`) through its GOT entry rather than a PLT
// stub: one jump less on every `catch_unwind`.
#if defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define KELM_NO_PLT __attribute__((noplt))
#else
#define KELM_NO_PLT
#endif

extern "C" {
/// What the catching frame hands back (in RAX and RDX).  `caught` = 0: the
/// call returned, and `value` holds what it left in RAX.  `caught` = 1: an
/// exception unwound out of the call, and `value` is its address.
struct KelmTryOutcome {
  kelm::usize value;
  kelm::usize caught;
};
/// The catching frame (hand-written, in panicking/try.S): calls `call(data)`;
/// the outcome says how the call ended.  `call` may return any value of up
/// to eight bytes of the integer class (it is handed back in `value`) or
/// nothing.
KELM_NO_PLT KelmTryOutcome __kelm_try(void* data, void (*call)(void* data));
/// The exception the last catching call of this thread caught (see
/// `enter_catching_frame`); null afterwards.
void* __kelm_take_caught();
/// Every unwinding panic passes here (a fixed place for breakpoints): takes
/// the payload's box and raises it.  Returns only when the unwinder could
/// not start, with its code; the caller then stops the process with
/// `abi::raise_failed`.  It leaves no frame of its own on the stack (it
/// ends in the raise, which ends in the unwinder), so the unwinder's first
/// frame to step out of is its caller's.
kelm::u32 kelm_panic(kelm::core::panic::BoxMeUp* payload);
}

namespace kelm::std::panicking {

void kelm_panic_with_hook(BoxMeUp& payload, const ::kelm::core::fmt::Arguments* message, const Location& location) {
  abi::count_and_run_hook(payload, message, location);
  abi::raise_failed(kelm_panic(&payload));
}

template <class M>
void begin_panic(M msg, Location loc) {
  detail::begin_panic::PanicPayload<M> payload(::std::move(msg));
  // `kelm_panic_with_hook` in two steps: the hook runs inside the
  // short-backtrace marker (a backtrace it prints is cut there), and the
  // marker has returned when the unwinding starts, so the unwinder has its
  // frame less to pass, twice.
  sys_common::backtrace::__kelm_end_short_backtrace([&]() { abi::count_and_run_hook(payload, nullptr, loc); });
  abi::raise_failed(kelm_panic(&payload));
}

namespace detail {
/// Values that come back from the catching call in RAX rather than through
/// memory: a closure returning one (or nothing) is called as it is, so one
/// whose last step is a call tail-calls it.
template <class R>
consteval bool returned_in_register() {
  if constexpr (::std::is_void_v<R>) {
    return true;
  } else {
    return (::std::is_integral_v<R> || ::std::is_enum_v<R> || ::std::is_pointer_v<R>) && sizeof(R) <= sizeof(usize);
  }
}

/// Closures that travel to the catching frame as the bits of its data
/// argument rather than by address, which saves a store and a load: small
/// plain temporaries whose call cannot change them, so that calling a copy
/// is calling the closure.
template <class F>
consteval bool closure_by_value() {
  using Closure = ::std::remove_reference_t<F>;
  return !::std::is_lvalue_reference_v<F> && ::std::is_trivially_copyable_v<Closure> &&
         sizeof(Closure) <= sizeof(void*) && alignof(Closure) <= alignof(void*) && ::std::is_invocable_v<const Closure&>;
}

/// The functions the catching frame calls: `by_value` with the closure's
/// bits in its argument (see `closure_by_value`), `by_address` with the
/// closure's address, `into_slot` with a `Slot` whose closure address it
/// replaces by the closure's value.  Hidden, so that a shared object calls
/// its own copy directly rather than through its PLT.
template <class Closure, class R0>
struct ClosureCall {
  [[gnu::visibility("hidden")]] static R0 by_value(void* bits) {
    alignas(Closure) unsigned char copy[sizeof(Closure)];
    // The copy of a trivially copyable object is an object; it is called as
    // the original would be.
    return (*static_cast<Closure*>(__builtin_memcpy(copy, &bits, sizeof(Closure))))();
  }
  [[gnu::visibility("hidden")]] static R0 by_address(void* p) { return (*static_cast<Closure*>(p))(); }

  /// One slot, read and written by one side at a time: the closure's
  /// address going in, its value coming out.
  union Slot {
    Closure* f;
    R0 value;
    Slot() {}
    ~Slot() {}
  };
  [[gnu::visibility("hidden")]] static void into_slot(void* p) {
    Slot* s = static_cast<Slot*>(p);
    Closure* c = s->f;
    ::new (static_cast<void*>(&s->value)) R0((*c)());
  }
};

#if defined(__x86_64__) && defined(__ELF__) && defined(__GCC_HAVE_DWARF2_CFI_ASM)
/// The stack pointer, an operand of the catching call below: an instruction
/// that names it needs the function's frame, so the compiler sets the frame
/// up (and the stack aligned for a call, the function making calls of its
/// own on the landing path) before the catching call, never after it.
register usize kelm_stack_pointer asm("rsp");

#if defined(__AVX512F__)
#define KELM_CATCHING_CALL_AVX512_CLOBBERS                                                                        \
  , "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", \
      "xmm28", "xmm29", "xmm30", "xmm31", "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"
#else
#define KELM_CATCHING_CALL_AVX512_CLOBBERS
#endif

/// Runs `Call(data)` in the calling function's own frame, which catches
/// what unwinds out of the call.  The call is followed by the catching mark,
/// a no-op whose displacement leads to the landing point below, and the
/// function names `__kelm_try_personality` in its unwind information; that
/// routine sends an exception reaching the marked call there and answers
/// for the function's other calls from the C++ exception table, if any.  A
/// call that returns costs one move, the call and the no-op.
///
/// The personality resumes the function at the landing point with the
/// callee-saved registers as the unwinder restored them for the call, and
/// with the stack pointer the statement kept in R12 (not RBX, which a
/// compiler may keep as the base pointer of a realigned frame): what the
/// compiler expects of a jump from this statement, which is only the call
/// and clobbers every register a call may change.
template <auto Call>
[[gnu::always_inline]] inline KelmTryOutcome enter_catching_frame(void* data) {
  usize value;
  asm goto(
      R"(
        movq    %%rsp, %%r12                    /* the stack pointer at the call, for the landing */
        call    %P[call]
        .byte   0x0f, 0x1f, 0x84, 0xdd          /* nopl rel32(%%rbp,%%rbx,8): the catching mark, */
        .long   %l[caught] - .                  /*   rel32 = landing point - rel32 */
        .cfi_personality 0x9b, DW.ref.__kelm_try_personality
        .ifndef DW.ref.__kelm_try_personality
        .pushsection .data.DW.ref.__kelm_try_personality,"awG",@progbits,DW.ref.__kelm_try_personality,comdat
        .hidden DW.ref.__kelm_try_personality
        .weak   DW.ref.__kelm_try_personality
        .p2align 3
        .type   DW.ref.__kelm_try_personality,@object
        .size   DW.ref.__kelm_try_personality, 8
DW.ref.__kelm_try_personality:
        .quad   __kelm_try_personality
        .popsection
        .endif
)"
      : "+D"(data), "=a"(value), "+r"(kelm_stack_pointer)
      : [call] "X"(Call)
      : "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
        "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "st", "st(1)", "st(2)", "st(3)", "st(4)",
        "st(5)", "st(6)", "st(7)", "cc", "memory" KELM_CATCHING_CALL_AVX512_CLOBBERS
      : caught);
  return {value, 0};
caught:
  return {reinterpret_cast<usize>(__kelm_take_caught()), 1};
}
#undef KELM_CATCHING_CALL_AVX512_CLOBBERS
#else
template <auto Call>
[[gnu::always_inline]] inline KelmTryOutcome enter_catching_frame(void* data) {
  // The frame only passes RAX through, whatever the function's type (the
  // detour through `void (*)()` says so to the compiler).
  return __kelm_try(data, reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(Call)));
}
#endif

/// The payload of the exception `try_` caught (the panic count goes down).
inline Box<Any> caught_payload(usize exception) {
  const ::kelm::core::panic::RawAnyBox payload = abi::cleanup(reinterpret_cast<void*>(exception));
  return Box<Any>::from_raw({payload.data, static_cast<const ::kelm::alloc::boxed::BoxVTable*>(payload.vtable)});
}
}  // namespace detail

/// Runs `f`; its value (`Unit` for a void closure), or the payload of a
/// panic that unwound out of it.
template <class F>
auto try_(F&& f) -> Result<::std::conditional_t<::std::is_void_v<::std::invoke_result_t<F&>>, Unit,
                                                ::std::invoke_result_t<F&>>,
                           Box<Any>> {
  using Closure = ::std::remove_reference_t<F>;
  using R0 = ::std::invoke_result_t<F&>;
  using R = ::std::conditional_t<::std::is_void_v<R0>, Unit, R0>;
  void* closure = const_cast<void*>(static_cast<const volatile void*>(__builtin_addressof(f)));

  if constexpr (detail::returned_in_register<R0>()) {
    using Call = detail::ClosureCall<Closure, R0>;
    KelmTryOutcome outcome;
    if constexpr (detail::closure_by_value<F>()) {
      closure = nullptr;
      __builtin_memcpy(&closure, __builtin_addressof(f), sizeof(Closure));
      outcome = detail::enter_catching_frame<&Call::by_value>(closure);
    } else {
      outcome = detail::enter_catching_frame<&Call::by_address>(closure);
    }
    if (outcome.caught != 0) [[unlikely]] return Err(detail::caught_payload(outcome.value));
    if constexpr (::std::is_void_v<R0>) {
      return Ok(Unit{});
    } else {
      // Only the value's own bytes are defined, and on this little-endian
      // processor they are the low bytes of the register.
      R0 value;
      __builtin_memcpy(&value, &outcome.value, sizeof value);
      return Ok(value);
    }
  } else {
    using Call = detail::ClosureCall<Closure, R>;
    typename Call::Slot slot;
    slot.f = static_cast<Closure*>(closure);
    const KelmTryOutcome outcome = detail::enter_catching_frame<&Call::into_slot>(&slot);
    if (outcome.caught != 0) [[unlikely]] return Err(detail::caught_payload(outcome.value));
    struct Drop {
      R& value;
      ~Drop() noexcept(::std::is_nothrow_destructible_v<R>) { value.~R(); }
    } drop{slot.value};
    return Ok(::std::move(slot.value));
  }
}

}  // namespace kelm::std::panicking
