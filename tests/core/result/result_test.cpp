// The panics of `Result`: unwrap, expect and unwrap_err show the other side's `Debug` form.
#include "core/src/result.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
/// An error in the style of the library's parse errors.
enum class Kind { InvalidDigit };
struct ParseError {
  Kind kind;
};
}  // namespace

template <>
struct kelm::core::fmt::Debug<ParseError> {
  static Result fmt(const ParseError&, Formatter& f) {
    return f.debug_struct("ParseError").field_erased("kind", nullptr, [](const void*, Formatter& g) -> Result {
      return g.write_str("InvalidDigit");
    }).finish();
  }
};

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
  if (v % 2 != 0) return Err(Str("odd"));
  return Ok(v / 2);
}
Result<int, Str> quarter(int v) {
  int h = KELM_TRY(half(v));
  return half(h);
}
}  // namespace

TEST(Result, TryPropagatesTheError) {
  EXPECT_EQ(quarter(8).unwrap(), 2);
  EXPECT_TRUE(quarter(6).is_err());
  EXPECT_TRUE(quarter(3).error() == Str("odd"));
}
