// The panics of `Result`: unwrap, expect and unwrap_err show the other side's `Debug` form.
#include "core/src/result.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <limits>
#include <memory>
#include <string>

#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
// Compares just the end of the path, because the directory in front depends on how the build names
// its sources. The size test keeps the subtraction from wrapping.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
/// An error in the style of the library's parse errors.
enum class Kind { InvalidDigit };
struct ParseError {
  Kind kind;
};
}  // namespace

// Gives the panic messages a `Debug` form for the error. It has to be declared before the tests
// that format a `ParseError`, as a specialization must precede its first use.
template <>
struct kelm::core::fmt::Debug<ParseError> {
  static Result fmt(const ParseError&, Formatter& f) {
    // The field's value pointer is null because the callback ignores it and writes a fixed name.
    // That holds while `Kind` has a single enumerator; a second one would need the real value
    // passed in.
    return f.debug_struct("ParseError").field_erased("kind", nullptr, [](const void*, Formatter& g) -> Result {
      return g.write_str("InvalidDigit");
    }).finish();
  }
};

// The prefix is the fixed text of the method, or for `expect` the caller's own text, followed by a
// colon and the other side's `Debug` form: `Str("no")` becomes `"no"` with quotes, 5 stays 5.
// `__LINE__` and the failing call share a line in each row so that the reported line can be
// compared.
TEST(Result, UnwrapExpectAndUnwrapErrPanicAtTheCaller) {
  struct Case {
    u32 line;
    void (*run)();
    const char* message;
  } cases[] = {
      {__LINE__, [] { (void)Result<int, ParseError>(Err(ParseError{Kind::InvalidDigit})).unwrap(); },
       "called `Result::unwrap()` on an `Err` value: ParseError { kind: InvalidDigit }"},
      {__LINE__, [] { (void)Result<int, Str>(Err(Str("no"))).expect("reading the count"); },
       "reading the count: \"no\""},
      {__LINE__, [] { (void)Result<int, Str>(Ok(5)).unwrap_err(); },
       "called `Result::unwrap_err()` on an `Ok` value: 5"},
      {__LINE__, [] { Result<Unit, core::fmt::Error> r = Err(core::fmt::Error{}); (void)r.unwrap(); },
       "called `Result::unwrap()` on an `Err` value: Error"},
      // `value()` and `error()` are checked with the same texts.
      {__LINE__, [] { (void)Result<int, Str>(Err(Str("no"))).value(); },
       "called `Result::unwrap()` on an `Err` value: \"no\""},
      {__LINE__, [] { (void)Result<int, Str>(Ok(5)).error(); },
       "called `Result::unwrap_err()` on an `Ok` value: 5"},
      {__LINE__, [] { const Result<int, Str> r = Ok(7); (void)r.error(); },
       "called `Result::unwrap_err()` on an `Ok` value: 7"},
  };
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { c.run(); });
    ASSERT_TRUE(caught) << c.message;
    EXPECT_EQ(caught->message, c.message);
    EXPECT_TRUE(ends_with(caught->file, "result_test.cpp")) << caught->file;
    EXPECT_EQ(caught->line, c.line);
  }
}

namespace {
Result<int, Str> half(int v) {
  // Testing against 0 rather than 1 also catches negative odd numbers, whose remainder is -1.
  if (v % 2 != 0) return Err(Str("odd"));
  return Ok(v / 2);
}
Result<int, Str> quarter(int v) {
  // On an error `KELM_TRY` returns from `quarter` at once with that error; otherwise it yields the
  // value.
  int h = KELM_TRY(half(v));
  return half(h);
}
}  // namespace

TEST(Result, TryPropagatesTheError) {
  // 8 halves to 4 and then 2. 6 halves to 3, so the second call fails; 3 already fails in the
  // first, which is the path through `KELM_TRY`.
  EXPECT_EQ(quarter(8).unwrap(), 2);
  EXPECT_TRUE(quarter(6).is_err());
  EXPECT_TRUE(quarter(3).error() == Str("odd"));
}

namespace {
/// A move-only error and value, as the operating-system layer has them.
struct Handle {
  // The `unique_ptr` is what makes `Handle` move-only.
  std::unique_ptr<int> fd;
  // Compares the numbers, not the pointers, so neither side may be a moved-from handle, whose `fd`
  // is null.
  bool operator==(const Handle& o) const { return *fd == *o.fd; }
};
// Both sides have the same type, so `Ok` and `Err` alone decide which alternative is built.
Result<Handle, Handle> open(int v) {
  if (v < 0) return Err(Handle{std::make_unique<int>(v)});
  return Ok(Handle{std::make_unique<int>(v)});
}
Result<int, Handle> read_twice(int v) {
  // A named result is used on purpose. After the `KELM_TRY` below its handle has been moved out,
  // so `r` must not be read again.
  Result<Handle, Handle> r = open(v);
  Handle h = KELM_TRY(r);  // an lvalue: its value (or error) is moved out
  return Ok(*h.fd * 2);
}
}  // namespace

TEST(Result, TryTakesLvaluesOfMoveOnlyResults) {
  EXPECT_EQ(read_twice(4).unwrap(), 8);
  // The error crosses from `Result<Handle, Handle>` to `Result<int, Handle>` and must keep its
  // number, -3.
  Result<int, Handle> failed = read_twice(-3);
  ASSERT_TRUE(failed.is_err());
  EXPECT_EQ(*failed.error().fd, -3);
}

TEST(Result, ComparesByAlternativeThenValue) {
  using R = Result<int, int>;
  R ok1 = Ok(1), ok2 = Ok(2), err0 = Err(0), err5 = Err(5);
  EXPECT_TRUE(ok1 == Ok(1));
  // The same payload under different alternatives is not equal.
  EXPECT_FALSE(ok1 == Err(1));
  EXPECT_TRUE(err5 == Err(5));
  // Every value sorts before every error.
  EXPECT_TRUE(ok1 < ok2);
  // 2 is greater than 0, yet the value sorts first: the alternative is compared before the
  // payload.
  EXPECT_TRUE(ok2 < err0);
  EXPECT_TRUE(err0 < err5);
  EXPECT_TRUE(err5 >= err0);
  EXPECT_EQ(ok1 <=> R(Ok(1)), std::strong_ordering::equal);
  // A `double` payload makes the comparison partial, and a NaN stays unordered even against
  // itself.
  Result<double, int> nan = Ok(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan <=> nan, std::partial_ordering::unordered);
}

TEST(Result, CopyabilityFollowsThePayload) {
  static_assert(std::is_trivially_copyable_v<Result<int, Str>>);
  static_assert(std::is_copy_constructible_v<Result<std::string, int>>);
  // One move-only side is enough to remove copying, whether it is the value or, as in the next
  // line, the error.
  static_assert(!std::is_copy_constructible_v<Result<Handle, int>>);
  static_assert(!std::is_copy_assignable_v<Result<int, Handle>>);
  static_assert(std::is_move_constructible_v<Result<Handle, Handle>>);
  Result<std::string, int> a = Ok(std::string("abc"));
  Result<std::string, int> b = Err(3);
  // The assignment changes `b` from an error to a value, and the one below changes `a` the other
  // way, so both switches between a string and an `int` are covered.
  b = a;
  EXPECT_EQ(b.value(), "abc");
  a = Err(4);
  EXPECT_EQ(a.error(), 4);
}
