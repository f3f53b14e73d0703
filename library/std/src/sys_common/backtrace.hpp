// The panic backtrace's choices and frame markers.
//
// `KELM_BACKTRACE` decides, once per process, whether a panic prints a
// backtrace.  The two marker functions delimit the frames a short backtrace
// shows: user code runs inside `__kelm_begin_short_backtrace`, the panic
// entries inside `__kelm_end_short_backtrace`.  They are never inlined, so
// their names are on the stack.
#pragma once

#include <utility>

#include "core/src/fmt/mod.hpp"

namespace kelm::std::sys_common::backtrace {

enum class PrintFmt : u8 { Short = 0, Full = 1 };

/// What the environment asks for.
struct KelmBacktrace {
  enum class Kind : u8 { Print, Disabled, RuntimeDisabled };
  Kind kind;
  PrintFmt format;  // for `Print`
  constexpr bool operator==(const KelmBacktrace&) const = default;
};

/// `KELM_BACKTRACE` read on first use and cached: absent or "0": runtime
/// disabled; "full": print full; anything else: print short.  Later changes
/// of the variable have no effect.
KelmBacktrace kelm_backtrace_env();

/// Writes the calling thread's panic backtrace in `format`.  The stack
/// walker and symbol resolver are not part of the library yet: until they
/// are, this is null and the panic hook writes no backtrace.
using PanicBacktracePrinter = core::fmt::Result (*)(core::fmt::Write& out, PrintFmt format);
inline constexpr PanicBacktracePrinter PANIC_BACKTRACE_PRINTER = nullptr;

namespace detail {
template <class F>
[[gnu::always_inline]] inline decltype(auto) call_marked(F&& f) {
  if constexpr (::std::is_void_v<decltype(::std::forward<F>(f)())>) {
    ::std::forward<F>(f)();
    // Keeps the call from becoming a tail call, which would take the
    // marker's frame off the stack.
    asm volatile("" ::: "memory");
  } else {
    decltype(auto) result = ::std::forward<F>(f)();
    asm volatile("" ::: "memory");
    return result;
  }
}
}  // namespace detail

/// Calls `f` and returns its result; the outer end of a short backtrace.
template <class F>
[[gnu::noinline]] decltype(auto) __kelm_begin_short_backtrace(F&& f) {
  return detail::call_marked(::std::forward<F>(f));
}

/// Calls `f` and returns its result; the inner end of a short backtrace.
template <class F>
[[gnu::noinline]] decltype(auto) __kelm_end_short_backtrace(F&& f) {
  return detail::call_marked(::std::forward<F>(f));
}

}  // namespace kelm::std::sys_common::backtrace
