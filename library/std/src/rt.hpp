// Program start-up and shutdown.
//
//   int main(int argc, char** argv) {
//     return static_cast<int>(rt::lang_start([] { return 0; }, argc, argv));
//   }
//
// `lang_start_internal` prepares the process (descriptors 0 to 2 open,
// SIGPIPE ignored, the stack-overflow handler and the main thread's
// alternate stack), runs main with panics caught, runs the one-time
// cleanup and returns the exit code: main's, or 101 when main panicked.
#pragma once

#include <type_traits>
#include <utility>

#include "core/src/primitive.hpp"
#include "std/src/sys_common/backtrace.hpp"

namespace kelm::std::rt {

/// The program's main function, type-erased without allocation: `call`
/// runs the callable at `data` and returns its exit code.
struct MainFn {
  i32 (*call)(void* data);
  void* data;
};

/// The program entry (see above).  Aborts without a message when a closed
/// standard descriptor cannot be reopened on "/dev/null"; panics before
/// main when SIGPIPE cannot be ignored.
isize lang_start_internal(MainFn main, isize argc, const u8* const* argv);

/// What main's result means as an exit code: an integer is the code
/// itself, nothing (void) is 0, a bool is 0 for true and 1 for false.
template <class T>
struct Termination {
  static i32 report(T value) {
    if constexpr (::std::is_same_v<T, bool>) {
      return value ? 0 : 1;
    } else {
      static_assert(::std::is_integral_v<T>, "main returns void, bool or an integer exit code");
      return static_cast<i32>(value);
    }
  }
};

/// Runs `main` through `lang_start_internal`, inside the short-backtrace
/// marker, and reports its result as the exit code.
template <class F>
isize lang_start(F&& main, isize argc, const u8* const* argv) {
  using Main = ::std::remove_reference_t<F>;
  MainFn erased{[](void* data) -> i32 {
                  Main& m = *static_cast<Main*>(data);
                  using R = ::std::invoke_result_t<Main&>;
                  if constexpr (::std::is_void_v<R>) {
                    sys_common::backtrace::__kelm_begin_short_backtrace([&] { m(); });
                    return 0;
                  } else {
                    return Termination<R>::report(
                        sys_common::backtrace::__kelm_begin_short_backtrace([&]() -> R { return m(); }));
                  }
                },
                static_cast<void*>(&main)};
  return lang_start_internal(erased, argc, argv);
}

/// The runtime's one-time cleanup: removes the main thread's alternate
/// stack and runs the exit hooks (flushing standard output).  Any number
/// of calls from any threads; the work runs once and later calls wait for
/// it to finish.
void cleanup();

}  // namespace kelm::std::rt
