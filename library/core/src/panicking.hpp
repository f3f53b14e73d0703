// The panic entry points of the freestanding layer.  Each one ends in
// `panic_fmt`, which runs the panic handler's steps (those of
// `kelm_begin_unwind`, with the message and the location) in its own frame;
// none of them returns.  They are out of line and cold, so a checked operation costs a
// compare and a branch on its hot path.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/panic/location.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::fmt {
struct Arguments;
struct Error;
class Formatter;
}  // namespace kelm::core::fmt

namespace kelm::core::result {
template <class T, class E>
class Result;
/// The `Debug` routine of `E`, erased (defined with the formatting engine).
template <class E>
Result<Unit, fmt::Error> erased_debug(const void* value, fmt::Formatter& f);
}  // namespace kelm::core::result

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
/// The formatting function of a value's `Debug` form, erased (the
/// `formatter` of a `core::fmt::ArgumentV1`).
using ErasedValueDebug = result::Result<Unit, fmt::Error> (*)(const void* value, fmt::Formatter& f);
/// Panics with `msg`, ": " and the `Debug` form of the present value (the
/// failure of `Option::expect_none`).
[[noreturn, gnu::cold, gnu::noinline]] void expect_none_failed(Str msg, const void* value, ErasedValueDebug debug,
                                                               Location loc = Location::caller());
}  // namespace kelm::core::option

#include "core/src/cycle/leave.hpp"
