// The panics of `Option`: unwrap, expect and expect_none, with the caller's location.
#include "core/src/option.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <memory>
#include <string>

#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
bool ends_with(const std::string& text, const std::string& suffix) {
  // The length test has to come first: with a suffix longer than the text the unsigned subtraction
  // would wrap around.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

TEST(Option, UnwrapAndExpectOnNonePanicAtTheCaller) {
  // Every row must stay on one source line, because __LINE__ records the line on which its lambda
  // makes the panicking call. The lambdas capture nothing, which is what lets them convert to a
  // plain function pointer.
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
    // Only the end of the path is compared, since the leading directories depend on how the
    // compiler was called.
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
  // take hands out the value and leaves the option empty, as the next line confirms.
  EXPECT_EQ(*o.take(), 1);
  EXPECT_TRUE(o.is_none());
}

TEST(Option, ComparesWithOptionsNoneAndPlainValues) {
  Option<int> five = 5, none = None;
  EXPECT_TRUE(five == 5);
  EXPECT_TRUE(5 == five);
  EXPECT_FALSE(none == 5);
  EXPECT_TRUE(five != 6);
  EXPECT_TRUE(none == None);
  EXPECT_TRUE(five == Some(5));
  // `None` sorts before every value.
  EXPECT_TRUE(none < five);
  // A plain value is ordered like an option that holds it, so None is below 0 as well.
  EXPECT_TRUE(none < 0);
  EXPECT_TRUE(five > 4);
  EXPECT_TRUE(five <= 5);
  EXPECT_TRUE(Some(3) < five);
  EXPECT_EQ(none <=> None, std::strong_ordering::equal);
  EXPECT_EQ(five <=> None, std::strong_ordering::greater);
  int x = 5;
  Option<const int&> ref = SomeRef(static_cast<const int&>(x));
  // An option of a reference compares the value referred to, not its address.
  EXPECT_TRUE(ref == 5);
  EXPECT_TRUE(ref > 4);
  Option<Str> word = Str("b");
  EXPECT_TRUE(word == "b");
  EXPECT_TRUE(word > Str("a"));
}

TEST(Option, CopyabilityFollowsThePayload) {
  static_assert(std::is_trivially_copyable_v<Option<int>>);
  static_assert(std::is_copy_constructible_v<Option<std::string>>);
  // A payload that can only be moved makes the option move-only too, for construction and
  // assignment alike.
  static_assert(!std::is_copy_constructible_v<Option<std::unique_ptr<int>>>);
  static_assert(!std::is_copy_assignable_v<Option<std::unique_ptr<int>>>);
  static_assert(std::is_move_assignable_v<Option<std::unique_ptr<int>>>);
  Option<std::string> a = std::string("x"), b = None;
  // b is empty here, so the assignment has to create a string in it instead of assigning to an
  // existing one.
  b = a;
  EXPECT_EQ(*b, "x");
  a = None;
  // Moving from an empty option must clear the target; if it did nothing, b would still hold "x".
  b = std::move(a);
  EXPECT_TRUE(b.is_none());
}
