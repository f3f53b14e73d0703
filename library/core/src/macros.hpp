// The formatting and assertion conveniences of the core layer:
//
//   KELM_PANIC("bad state {}", n)          panic with a formatted message
//   KELM_ASSERT(cond) / KELM_ASSERT(cond, "msg {}", x)
//   KELM_ASSERT_EQ(a, b) / KELM_ASSERT_NE(a, b) (optionally with a message)
//   KELM_UNREACHABLE()                     "internal error: entered unreachable code"
//   KELM_WRITE(sink, "{}", x) / KELM_WRITELN(sink, "{}", x)
//
// Format strings are checked at compile time (core/src/fmt/rt.hpp).
#pragma once

#include "core/src/fmt/impls.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/panicking.hpp"

namespace kelm::core::panicking {

enum class AssertKind : u8 { Eq, Ne };

/// The failure of an equality assertion: the two-line layout with both
/// values in `Debug` form, and the message when one was given.
[[noreturn, gnu::cold, gnu::noinline]] void assert_failed_inner(AssertKind kind, const fmt::ArgumentV1& left,
                                                                const fmt::ArgumentV1& right,
                                                                const fmt::Arguments* args, Location loc);

template <class L, class R>
[[noreturn, gnu::cold, gnu::noinline]] void assert_failed(AssertKind kind, const L& left, const R& right,
                                                          const fmt::Arguments* args,
                                                          Location loc = Location::caller()) {
  assert_failed_inner(kind, fmt::argument<fmt::Debug>(left), fmt::argument<fmt::Debug>(right), args, loc);
}

/// The message of an assertion, valid for the full expression; null without one.
constexpr const fmt::Arguments* message_ptr() { return nullptr; }
inline const fmt::Arguments* message_ptr(const fmt::Arguments& args) { return &args; }

}  // namespace kelm::core::panicking

#define KELM_PANIC(...) ::kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS(__VA_ARGS__))

#define KELM_UNREACHABLE() ::kelm::core::panicking::panic("internal error: entered unreachable code")

#define KELM_ASSERT_CHOOSE_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, N, ...) N
#define KELM_ASSERT(...)                                                                            \
  KELM_ASSERT_CHOOSE_(__VA_ARGS__, KELM_ASSERT_MSG_, KELM_ASSERT_MSG_, KELM_ASSERT_MSG_, KELM_ASSERT_MSG_, \
                      KELM_ASSERT_MSG_, KELM_ASSERT_MSG_, KELM_ASSERT_MSG_, KELM_ASSERT_MSG_, KELM_ASSERT_MSG_, \
                      KELM_ASSERT_1_, )                                                             \
  (__VA_ARGS__)
#define KELM_ASSERT_1_(cond)                                                    \
  do {                                                                         \
    if (!(cond)) [[unlikely]]                                                  \
      ::kelm::core::panicking::panic("assertion failed: " #cond);              \
  } while (0)
#define KELM_ASSERT_MSG_(cond, ...)                                            \
  do {                                                                         \
    if (!(cond)) [[unlikely]]                                                  \
      ::kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS(__VA_ARGS__));       \
  } while (0)

#define KELM_ASSERT_EQ(left, right, ...) KELM_ASSERT_CMP_(Eq, ==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define KELM_ASSERT_NE(left, right, ...) KELM_ASSERT_CMP_(Ne, !=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define KELM_ASSERT_CMP_(kind, op, left, right, ...)                                                  \
  do {                                                                                               \
    const auto& kelm_left_ = (left);                                                                 \
    const auto& kelm_right_ = (right);                                                               \
    if (!(kelm_left_ op kelm_right_)) [[unlikely]]                                                   \
      ::kelm::core::panicking::assert_failed(                                                        \
          ::kelm::core::panicking::AssertKind::kind, kelm_left_, kelm_right_,                        \
          ::kelm::core::panicking::message_ptr(__VA_OPT__(KELM_FORMAT_ARGS(__VA_ARGS__))));          \
  } while (0)

/// Writes formatted text into a sink (anything with `write_fmt`); yields its result.
#define KELM_WRITE(sink, ...) ((sink).write_fmt(KELM_FORMAT_ARGS(__VA_ARGS__)))
/// As KELM_WRITE, followed by a line feed.
#define KELM_WRITELN(sink, fmtstr, ...) ((sink).write_fmt(KELM_FORMAT_ARGS(fmtstr "\n" __VA_OPT__(, ) __VA_ARGS__)))
