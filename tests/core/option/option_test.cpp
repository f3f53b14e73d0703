// The panics of `Option`: unwrap, expect and expect_none, with the caller's location.
#include "core/src/option.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

TEST(Option, UnwrapAndExpectOnNonePanicAtTheCaller) {
  struct Case {
    u32 line;
    void (*run)();
    const char* message;
  } cases[] = {
      {__LINE__, [] { (void)Option<int>().unwrap(); }, "called `Option::unwrap()` on a `None` value"},
      {__LINE__, [] { Option<int> o; (void)o.unwrap(); }, "called `Option::unwrap()` on a `None` value"},
      {__LINE__, [] { (void)Option<int&>().unwrap(); }, "called `Option::unwrap()` on a `None` value"},
      {__LINE__, [] { (void)Option<int>().expect("boom"); }, "boom"},
      {__LINE__, [] { (void)Option<const int&>().expect("boom"); }, "boom"},
      {__LINE__, [] { Some(Str("left")).expect_none("was there"); }, "was there: \"left\""},
      {__LINE__, [] { Some(7).unwrap_none(); }, "called `Option::unwrap_none()` on a `Some` value: 7"},
  };
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { c.run(); });
    ASSERT_TRUE(caught) << c.message;
    EXPECT_EQ(caught->message, c.message);
    EXPECT_TRUE(ends_with(caught->file, "option_test.cpp")) << caught->file;
    EXPECT_EQ(caught->line, c.line);
  }
}

TEST(Option, PresentValuesPassThrough) {
  EXPECT_EQ(Some(3).unwrap(), 3);
  EXPECT_EQ(Some(4).expect("never"), 4);
  Option<int>().expect_none("never");
  EXPECT_EQ(Option<int>().unwrap_or(5), 5);
  Option<int> o = Some(1);
  EXPECT_EQ(*o.take(), 1);
  EXPECT_TRUE(o.is_none());
}
