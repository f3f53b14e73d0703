// The panic backtrace's choices and frame markers.
//
// `KELM_BACKTRACE` decides, once per process, whether a panic prints a
// backtrace.  The two marker functions delimit the frames a short backtrace
// shows: user code runs inside `__kelm_begin_short_backtrace`, the panic
// entries inside `__kelm_end_short_backtrace`.  They are never inlined, so
// their names are on the stack.
#pragma once

#include <utility>

#include "backtrace/src/print.hpp"
#include "core/src/fmt/mod.hpp"
#include "std/src/sys_common/mutex.hpp"

namespace kelm::std::sys_common::backtrace {

using PrintFmt = ::kelm::backtrace::PrintFmt;

/// The frame limit of a short panic backtrace: the walk stops once this
/// many frames have been examined past the first.
inline constexpr usize MAX_NB_FRAMES = 100;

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

/// The backtrace lock's guard: the lock is held while stacks are walked
/// and symbols resolved or printed (it also guards the resolver's caches),
/// and released when the guard is dropped.  Not re-entrant.
using BacktraceLock = ::kelm::std::sys_common::mutex::StaticMutexGuard;
/// Takes the backtrace lock.
BacktraceLock lock();

/// Writes "stack backtrace:", the calling thread's frames in `format` and,
/// for the short form, the closing note, under the backtrace lock.  Returns
/// the writer's first error.
core::fmt::Result print(core::fmt::Write& out, PrintFmt format);

/// Writes `file`: in the short style an absolute path under `cwd` as "./"
/// and the rest, otherwise the path as it is (invalid UTF-8 replaced); a
/// wide name as "<unknown>".
core::fmt::Result output_filename(core::fmt::Formatter& f, const ::kelm::backtrace::BytesOrWideString& file,
                                  PrintFmt format, Option<Slice<const u8>> cwd);

/// Writes the calling thread's panic backtrace in `format`; the default
/// panic hook calls it when the environment asks for a backtrace.
using PanicBacktracePrinter = core::fmt::Result (*)(core::fmt::Write& out, PrintFmt format);
inline constexpr PanicBacktracePrinter PANIC_BACKTRACE_PRINTER = &print;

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
