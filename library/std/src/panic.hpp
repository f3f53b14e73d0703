// Catching and re-raising panics.
#pragma once

#include "std/src/panicking.hpp"

namespace kelm::std::panic {

/// Runs `f`; `Ok` with its value (`Unit` for a void closure), or `Err` with
/// the payload of a panic that unwound out of it.  The payload of a
/// formatted panic is a `String`, that of a fixed text a `Str`.  A foreign
/// exception reaching it stops the process.
template <class F>
auto catch_unwind(F&& f) {
  return panicking::try_(::std::forward<F>(f));
}

/// Raises `payload` as a panic again, without running the panic hook: a
/// payload caught by `catch_unwind` travels on unchanged.
[[noreturn, gnu::cold, gnu::noinline]] void resume_unwind(Box<Any> payload);

using panicking::set_hook;
using panicking::take_hook;

}  // namespace kelm::std::panic
