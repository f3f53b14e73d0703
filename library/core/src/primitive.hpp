// The primitive vocabulary of the whole library: fixed-width integers, the
// pointer-width pair, floats and the unit value.  Everything else builds on
// these names.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <cstddef>
#include <cstdint>

// GNU dialects predefine `unix` and `linux` as macros; the library has a
// namespace of the first name.
#ifdef unix
#undef unix
#endif
#ifdef linux
#undef linux
#endif

namespace kelm {

using u8 = ::std::uint8_t;
using u16 = ::std::uint16_t;
using u32 = ::std::uint32_t;
using u64 = ::std::uint64_t;
__extension__ typedef unsigned __int128 u128;
using i8 = ::std::int8_t;
using i16 = ::std::int16_t;
using i32 = ::std::int32_t;
using i64 = ::std::int64_t;
__extension__ typedef __int128 i128;
using usize = ::std::size_t;
using isize = ::std::ptrdiff_t;
using f32 = float;
using f64 = double;

static_assert(sizeof(usize) == 8 && sizeof(void*) == 8, "the library targets 64-bit platforms");

/// The value of operations that return nothing, as in `Result<Unit, E>`.
struct Unit {
  constexpr bool operator==(const Unit&) const = default;
};
inline constexpr Unit unit{};

}  // namespace kelm

#include "core/src/cycle/leave.hpp"
