// The panic entry points of the core layer, their messages and locations,
// the assertion macros, string slicing failures, and the display forms of
// `Location` and `PanicInfo`.
#include "core/src/panicking.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
namespace core = kelm::core;

namespace {

// Copies by pointer and length, so the text needs no terminator and gtest can print it when a
// comparison fails.
std::string s(const String& x) { return std::string(x.data(), x.len()); }

// The size test must come first: for a `text` shorter than `suffix` the unsigned subtraction would
// wrap, and `compare` would throw for a start past the end.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Each row keeps `__LINE__` and its lambda on one source line, so the recorded number is the line
// the panic has to report; splitting a row between the two breaks the check, while the expected
// text may wrap. In the third row `{:>3}` pads 7 to two spaces and the digit, which after the
// literal space makes three spaces.
TEST(PanicEntryPoints, MessagesAndCallerLocation) {
  struct Case {
    u32 line;
    // A plain function pointer, so a row's lambda must not capture anything.
    void (*run)();
    const char* message;
  } cases[] = {
      {__LINE__, [] { core::panicking::panic("static text"); }, "static text"},
      {__LINE__, [] { core::panicking::panic_fmt(KELM_FORMAT_ARGS("{} and {:?}", 1, "two")); }, "1 and \"two\""},
      {__LINE__, [] { KELM_PANIC("formatted {:>3}", 7); }, "formatted   7"},
      {__LINE__, [] { core::panicking::panic_bounds_check(5, 3); }, "index out of bounds: the len is 3 but the index is 5"},
      {__LINE__, [] { core::panicking::panic_bounds_check(usize(-1), 0); },
       "index out of bounds: the len is 0 but the index is 18446744073709551615"},
      {__LINE__, [] { core::slice::index::slice_start_index_len_fail(6, 4, Location::caller()); },
       "range start index 6 out of range for slice of length 4"},
      {__LINE__, [] { core::slice::index::slice_end_index_len_fail(9, 4, Location::caller()); },
       "range end index 9 out of range for slice of length 4"},
      {__LINE__, [] { core::slice::index::slice_index_order_fail(2, 1, Location::caller()); },
       "slice index starts at 2 but ends at 1"},
      {__LINE__, [] { core::slice::index::slice_start_index_overflow_fail(Location::caller()); },
       "attempted to index slice from after maximum usize"},
      {__LINE__, [] { core::slice::index::slice_end_index_overflow_fail(Location::caller()); },
       "attempted to index slice up to maximum usize"},
      {__LINE__, [] { core::str::traits::str_index_overflow_fail(); }, "attempted to index str up to maximum usize"},
      {__LINE__, [] { core::option::expect_failed("boom"); }, "boom"},
      {__LINE__, [] { KELM_UNREACHABLE(); }, "internal error: entered unreachable code"},
  };
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { c.run(); });
    // Stops the test here when nothing panicked, since the lines below dereference `caught`.
    ASSERT_TRUE(caught) << c.message;
    EXPECT_EQ(caught->message, c.message);
    EXPECT_TRUE(ends_with(caught->file, "panicking_test.cpp")) << caught->file;
    EXPECT_EQ(caught->line, c.line) << c.message;
    // Columns count from 1; the exact value is left open.
    EXPECT_GE(caught->col, 1u);
  }
}

TEST(Assertions, AssertNamesTheExpressionOrUsesTheMessage) {
  auto plain = test::catch_panic([] {
    // 4 <= 3 is false, so the assertion fires. Its text quotes the expression as written in the
    // source, not the two values.
    usize mid = 4, len = 3;
    KELM_ASSERT(mid <= len);
  });
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->message, "assertion failed: mid <= len");
  // With a format string the formatted text replaces the quoted expression entirely.
  auto with_message = test::catch_panic([] { KELM_ASSERT(1 + 1 == 3, "arithmetic is {}", "hard"); });
  ASSERT_TRUE(with_message);
  EXPECT_EQ(with_message->message, "arithmetic is hard");
  EXPECT_FALSE(test::catch_panic([] { KELM_ASSERT(true); }));
}

TEST(Assertions, AssertEqTwoLineLayoutWithAndWithoutMessage) {
  // The expected line is computed below as `__LINE__ - 3`, so the number of lines between this
  // statement and that check must not change. The operands appear by value: `1 + 1` is reported as
  // 2.
  auto bare = test::catch_panic([] { KELM_ASSERT_EQ(1 + 1, 3); });
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->message, "assertion failed: `(left == right)`\n  left: `2`,\n right: `3`");
  EXPECT_EQ(bare->line, __LINE__ - 3);

  // Here the custom text is appended after the right operand instead of replacing the layout. The
  // operands use their `Debug` form, hence the quotes around a and b.
  auto message = test::catch_panic([] { KELM_ASSERT_EQ(Str("a"), Str("b"), "values of {}", 7); });
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message, "assertion failed: `(left == right)`\n  left: `\"a\"`,\n right: `\"b\"`: values of 7");

  auto ne = test::catch_panic([] { KELM_ASSERT_NE(4, 4); });
  ASSERT_TRUE(ne);
  EXPECT_EQ(ne->message, "assertion failed: `(left != right)`\n  left: `4`,\n right: `4`");

  // Equal operands give no panic, so the result is empty and the message goes unused.
  EXPECT_FALSE(test::catch_panic([] { KELM_ASSERT_EQ(2, 2, "never {}", 1); }));
}

// `next` has a side effect, so a macro that expanded its operand a second time would leave `calls`
// at 2.
TEST(Assertions, OperandsAreEvaluatedOnce) {
  int calls = 0;
  auto next = [&] { return ++calls; };
  KELM_ASSERT_EQ(next(), 1);
  EXPECT_EQ(calls, 1);
}

// The rows fix the order of the checks. For 9..2 on three bytes both bounds are wrong, yet the
// index past the end is reported rather than the reversal. Character boundaries matter only for
// bounds that pass both tests: in `héllo` the 'é' fills bytes 1..3, so 2 is refused as an end in
// 0..2 and as a begin in 2..4, while 4 is a valid boundary.
TEST(StrSliceError, OutOfBoundsReversedAndInsideACharacter) {
  struct Case {
    Str text;
    // Byte offsets, not character counts.
    usize begin, end;
    const char* message;
  } cases[] = {
      {"abc", 1, 7, "byte index 7 is out of bounds of `abc`"},
      {"abc", 9, 2, "byte index 9 is out of bounds of `abc`"},
      {"abc", 2, 1, "begin <= end (2 <= 1) when slicing `abc`"},
      {"héllo", 0, 2, "byte index 2 is not a char boundary; it is inside 'é' (bytes 1..3) of `héllo`"},
      {"héllo", 2, 4, "byte index 2 is not a char boundary; it is inside 'é' (bytes 1..3) of `héllo`"},
      {"a€", 0, 3, "byte index 3 is not a char boundary; it is inside '€' (bytes 1..4) of `a€`"},
      {"x\xf0\x9f\x98\x80", 4, 5,
       "byte index 4 is not a char boundary; it is inside '\xf0\x9f\x98\x80' (bytes 1..5) of `x\xf0\x9f\x98\x80`"},
  };
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { (void)c.text.slice(c.begin, c.end); });
    ASSERT_TRUE(caught) << c.message;
    EXPECT_EQ(caught->message, c.message);
    // The line is not compared, because all rows slice at the same place in the lambda above.
    EXPECT_TRUE(ends_with(caught->file, "panicking_test.cpp"));
  }
}

TEST(StrSliceError, LongTextsAreShortenedTo256BytesOnACharacterBoundary) {
  // Static, so the lambda below can use it without a capture.
  static const std::string ascii(300, 'a');
  auto caught = test::catch_panic([] {
    Str t = Str::from_utf8_unchecked(ascii.data(), ascii.size());
    (void)t.slice(0, 301);
  });
  ASSERT_TRUE(caught);
  // The `[...]` mark stands outside the closing backtick, so it can't be taken for part of the
  // text.
  EXPECT_EQ(caught->message, "byte index 301 is out of bounds of `" + std::string(256, 'a') + "`[...]");

  // 255 ASCII bytes, then 'é' at bytes 255..257: byte 256 is inside it.
  static const std::string split = std::string(255, 'b') + "é" + std::string(40, 'c');
  // 3..2 is reversed but inside the 297 bytes, so the ordering message appears. The shown text
  // backs up from 256 to 255, dropping the 'é' whole.
  auto cut = test::catch_panic([] {
    Str t = Str::from_utf8_unchecked(split.data(), split.size());
    (void)t.slice(3, 2);
  });
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->message, "begin <= end (3 <= 2) when slicing `" + std::string(255, 'b') + "`[...]");

  // Exactly 256 bytes are shown whole, without the ellipsis.
  static const std::string exact(256, 'd');
  auto whole = test::catch_panic([] {
    Str t = Str::from_utf8_unchecked(exact.data(), exact.size());
    (void)t.slice(0, 257);
  });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->message, "byte index 257 is out of bounds of `" + exact + "`");
}

TEST(Location, DisplayAndDebug) {
  Location loc = Location::internal_constructor("src/main", 4, 5);
  EXPECT_EQ(s(KELM_FORMAT("{}", loc)), "src/main:4:5");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", loc)), "Location { file: \"src/main\", line: 4, col: 5 }");
  EXPECT_TRUE(loc.file() == Str("src/main"));
  EXPECT_EQ(loc.line(), 4u);
  EXPECT_EQ(loc.column(), 5u);
  // The check on the next line expects `__LINE__ - 1`, so these two lines must stay adjacent.
  Location here = Location::caller();
  EXPECT_EQ(here.line(), static_cast<u32>(__LINE__ - 1));
  EXPECT_TRUE(ends_with(std::string(here.file().data(), here.file().len()), "panicking_test.cpp"));
}

// The three values share one location and differ in message and payload, which walks through the
// choices `Display` has: the message, else a string payload, else the location alone.
TEST(PanicInfo, DisplayPrefersTheMessageThenAStringPayload) {
  Location loc = Location::internal_constructor("src/main", 4, 5);
  Str text = "static payload";
  int other = 7;
  // The argument table, and the values it points at, must outlive the
  // `Arguments` that refer to them.
  int len = 3, index = 5;
  auto bound = core::fmt::rt::format_args<core::fmt::rt::FixedString{
      "index out of bounds: the len is {} but the index is {}"}>(len, index);
  // Passed by address below, so it must live as long as `with_message` is used.
  core::fmt::Arguments message = bound.arguments();
  // Has both a message and a string payload; the message wins and the payload isn't printed.
  PanicInfo with_message(AnyRef::of(text), &message, loc);
  PanicInfo with_str(AnyRef::of(text), nullptr, loc);
  // An `int` payload has no text to show, so the quoted part disappears, but the value can still
  // be reached with `downcast_ref`.
  PanicInfo with_other(AnyRef::of(other), nullptr, loc);
  EXPECT_EQ(s(KELM_FORMAT("{}", with_message)),
            "panicked at 'index out of bounds: the len is 3 but the index is 5', src/main:4:5");
  EXPECT_EQ(s(KELM_FORMAT("{}", with_str)), "panicked at 'static payload', src/main:4:5");
  EXPECT_EQ(s(KELM_FORMAT("{}", with_other)), "panicked at src/main:4:5");
  EXPECT_TRUE(with_other.payload().downcast_ref<int>() != nullptr);
  EXPECT_TRUE(with_str.message().is_none());
  EXPECT_TRUE(with_message.location().is_some());
  EXPECT_EQ(s(KELM_FORMAT("{:?}", with_str)),
            "PanicInfo { payload: Any, message: None, location: Location { file: \"src/main\", line: 4, col: "
            "5 } }");
}
