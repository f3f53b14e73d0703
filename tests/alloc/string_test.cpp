// String: the formatting sink, its growth, and its text operations.
#include "alloc/src/string.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(String, SinkWritesGrowByTheBufferRule) {
  String out;
  ASSERT_TRUE(out.write_char(U'a').is_ok());
  // One byte is needed, but the first allocation already holds eight, which the next write fills
  // exactly.
  EXPECT_EQ(out.capacity(), 8u);
  ASSERT_TRUE(out.write_str("bcdefgh").is_ok());
  EXPECT_EQ(out.capacity(), 8u);
  ASSERT_TRUE(out.write_char(U'i').is_ok());  // full: reserves one more byte, doubling
  EXPECT_EQ(out.capacity(), 16u);
  ASSERT_TRUE(out.write_char(U'\U0001F600').is_ok());
  ASSERT_TRUE(out.write_char(U'\u00e9').is_ok());
  EXPECT_EQ(s(out), "abcdefghi\xf0\x9f\x98\x80\xc3\xa9");
  ASSERT_TRUE(KELM_WRITE(out, "{}-{}", 1, 2).is_ok());
  // Offsets are in bytes: nine letters, four for the emoji and two for U+00E9 make 15, and the
  // three bytes of `1-2` move the next offset to 18.
  EXPECT_EQ(s(out).substr(15), "1-2");
  ASSERT_TRUE(KELM_WRITELN(out, "[{:>3}]", 4).is_ok());
  EXPECT_EQ(s(out).substr(18), "[  4]\n");
}

TEST(String, TryReserveForwardsWithTheLength) {
  String out = String::from("abc");
  ASSERT_TRUE(out.try_reserve_exact(5).is_ok());
  // The exact request gives 3 + 5 = 8. The next one needs 3 + 6 = 9, and the amortized path
  // doubles 8 to 16 instead of stopping at 9.
  EXPECT_EQ(out.capacity(), 8u);
  ASSERT_TRUE(out.try_reserve(6).is_ok());
  EXPECT_EQ(out.capacity(), 16u);
  // Adding the present length of 3 overflows `usize`, which this call reports as an error where
  // the infallible sink panics.
  auto overflow = out.try_reserve(static_cast<usize>(-1));
  ASSERT_TRUE(overflow.is_err());
  EXPECT_TRUE(overflow.error().is_capacity_overflow());
}

TEST(String, SinkGrowthOverflowPanicsCapacityOverflow) {
  auto caught = test::catch_panic([] {
    String out = String::from("x");
    static const char byte = 'y';
    // Only the length matters: the growth fails before any byte is read.
    volatile usize huge = static_cast<usize>(-1);
    (void)out.write_str(Str::from_utf8_unchecked(&byte, huge));
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "capacity overflow");
  // The location is compared as well as the message, so the panic must be reported from the buffer
  // growth code.
  EXPECT_EQ(caught->file, "library/alloc/src/raw_vec");
  EXPECT_EQ(caught->line, 541u);
}

TEST(String, TextOperations) {
  String t = String::from("héllo");
  t.insert(0, U'¡');
  t.insert_str(t.len(), "!");
  EXPECT_EQ(s(t), "¡héllo!");
  auto last = t.pop();
  ASSERT_TRUE(last.is_some());
  EXPECT_EQ(*last, U'!');
  EXPECT_EQ(*t.pop(), U'o');
  // The inverted exclamation mark takes two bytes and `h` one, so a cut at byte 3 falls between
  // characters.
  t.truncate(3);
  EXPECT_EQ(s(t), "¡h");
  String copy;
  copy.clone_from(t);
  EXPECT_EQ(s(copy), "¡h");
  EXPECT_TRUE(copy == t);
  // Width counts characters, not bytes: two characters in three bytes get three spaces to reach
  // five.
  EXPECT_EQ(s(KELM_FORMAT("{:>5}|{:?}", t, t)), "   ¡h|\"¡h\"");
  String empty;
  EXPECT_TRUE(empty.pop().is_none());
}

TEST(String, CuttingInsideACharacterPanics) {
  // U+00E9 fills bytes 1 and 2, so index 2 lies inside it.
  auto truncate = test::catch_panic([] { String::from("héllo").truncate(2); });
  ASSERT_TRUE(truncate);
  EXPECT_EQ(truncate->message, "assertion failed: self.is_char_boundary(new_len)");
  auto insert = test::catch_panic([] { String::from("héllo").insert_str(2, "x"); });
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->message, "assertion failed: self.is_char_boundary(idx)");
}

TEST(String, AppendingOrInsertingItsOwnTextSurvivesGrowth) {
  String t = String::from("abcdefgh");
  ASSERT_EQ(t.capacity(), 8u);
  // The buffer is full, so this append has to reallocate while its source still points into the
  // old block.
  t.push_str(t.as_str());
  EXPECT_EQ(s(t), "abcdefghabcdefgh");
  t.shrink_to_fit();
  // With the spare room given back, two more bytes force growth again. The source, bytes 2 to 4,
  // lies behind the insertion index 1, so it is also part of the text that shifts.
  t.insert_str(1, t.as_str().slice(2, 4));
  EXPECT_EQ(s(t), "acdbcdefghabcdefgh");
  String u = String::from("xy");
  u.reserve_exact(10);
  u.insert_str(0, u.as_str());  // no growth, but the shift moves the source
  EXPECT_EQ(s(u), "xyxy");
}

TEST(String, OrdersBytewiseAgainstStringsStrsAndLiterals) {
  String b = String::from("b"), ab = String::from("ab");
  EXPECT_TRUE(ab < b);
  EXPECT_TRUE(b > ab);
  EXPECT_TRUE(b >= String::from("b"));
  EXPECT_TRUE(ab <= Str("ab"));
  EXPECT_TRUE(b > "a");
  // The literal stands on the left here, and a longer text sorts after its own prefix.
  EXPECT_TRUE("abc" > ab);
  EXPECT_EQ(ab <=> Str("ab"), std::strong_ordering::equal);
  // A byte order, not a character order: U+00E9 (c3 a9) sorts after 'z'.
  EXPECT_TRUE(Str("z") < Str("\u00e9"));
  EXPECT_TRUE(Str("") < Str("a"));
}

TEST(String, PushFmtAppendsWithoutAResultToDiscard) {
  String s = String::from("n=");
  s.push_fmt(KELM_FORMAT_ARGS("{}, {:>3}", 42, "x"));
  // The local `s` hides the helper of that name, so the string is compared directly.
  EXPECT_EQ(s, "n=42,   x");
}
