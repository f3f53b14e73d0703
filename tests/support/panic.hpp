// Test helpers for panics: run a closure and report the panic it raised,
// with its message text and location.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/src/primitive.hpp"

namespace kelm::test {

struct CaughtPanic {
  ::std::string message;
  ::std::string file;
  u32 line = 0;
  u32 col = 0;
};

namespace detail {
::std::optional<CaughtPanic> catch_panic_erased(void (*call)(void*), void* closure);
}

/// Runs `f`; returns the panic's message and location if it panicked, or
/// nothing if it returned normally.
template <class F>
::std::optional<CaughtPanic> catch_panic(F&& f) {
  return detail::catch_panic_erased([](void* p) { (*static_cast<::std::remove_reference_t<F>*>(p))(); },
                                    static_cast<void*>(&f));
}

/// The message of the panic raised by `f`, or "<no panic>".
template <class F>
::std::string panic_message(F&& f) {
  auto caught = catch_panic(::std::forward<F>(f));
  return caught ? caught->message : ::std::string("<no panic>");
}

}  // namespace kelm::test
