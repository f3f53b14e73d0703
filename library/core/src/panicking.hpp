// The panic entry points of the freestanding layer.  Each one builds a
// `PanicInfo` on its own stack and hands it to `kelm_begin_unwind`; none of
// them returns.  They are out of line and cold, so a checked operation costs a
// compare and a branch on its hot path.
#pragma once

#include "core/src/panic/location.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::fmt {
struct Arguments;
}

namespace kelm::core::panicking {

/// Panics with the formatted message `args`.
[[noreturn, gnu::cold, gnu::noinline]] void panic_fmt(const fmt::Arguments& args,
                                                      Location loc = Location::caller());
/// Panics with the static text `msg` as the whole message.
[[noreturn, gnu::cold, gnu::noinline]] void panic(Str msg, Location loc = Location::caller());
/// "index out of bounds: the len is {len} but the index is {index}"
[[noreturn, gnu::cold, gnu::noinline]] void panic_bounds_check(usize index, usize len,
                                                               Location loc = Location::caller());

}  // namespace kelm::core::panicking

namespace kelm::core::option {
/// Panics with `msg` alone (the failure of `Option::expect`).
[[noreturn, gnu::cold, gnu::noinline]] void expect_failed(Str msg, Location loc = Location::caller());
}  // namespace kelm::core::option
