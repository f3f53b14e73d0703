// Vec: its index contracts (messages and the caller's location) and the
// element operations built on RawVec.
#include "alloc/src/vec.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
// The size check comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
Vec<int> three() { return Vec<int>::from({1, 2, 3}); }
}  // namespace

TEST(Vec, IndexContractsPanicAtTheCaller) {
  // Each table row holds both __LINE__ and the call expected to panic, so a row must stay on one
  // source line. Wrapping it could make the recorded line differ from the one the panic reports.
  // The lambdas capture nothing, which lets them convert to the plain function pointer.
  struct Case {
    u32 line;
    void (*run)();
    const char* message;
  } cases[] = {
      {__LINE__, [] { three().insert(4, 9); }, "insertion index (is 4) should be <= len (is 3)"},
      {__LINE__, [] { (void)three().remove(3); }, "removal index (is 3) should be < len (is 3)"},
      {__LINE__, [] { (void)three().swap_remove(7); }, "swap_remove index (is 7) should be < len (is 3)"},
      {__LINE__, [] { (void)three().split_off(4); }, "`at` split index (is 4) should be <= len (is 3)"},
      {__LINE__, [] { (void)three()[3]; }, "index out of bounds: the len is 3 but the index is 3"},
      {__LINE__, [] { Vec<int> v; (void)v.remove(0); }, "removal index (is 0) should be < len (is 0)"},
  };
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { c.run(); });
    // Stops the test here when nothing was caught, since the checks below dereference the result.
    ASSERT_TRUE(caught) << c.message;
    EXPECT_EQ(caught->message, c.message);
    // Only the end of the path is compared, because the directory part depends on how the compiler
    // was given the file.
    EXPECT_TRUE(ends_with(caught->file, "vec_test.cpp")) << caught->file;
    EXPECT_EQ(caught->line, c.line);
  }
}

TEST(Vec, InsertRemoveSwapRemoveAndSplitOff) {
  Vec<int> v = three();
  v.insert(3, 4);  // at len is allowed
  v.insert(0, 0);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[0, 1, 2, 3, 4]");
  EXPECT_EQ(v.remove(1), 1);
  // After the removal v is [0, 2, 3, 4]. The last element, 4, fills slot 0 instead of the rest
  // shifting down, giving [4, 2, 3].
  EXPECT_EQ(v.swap_remove(0), 0);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[4, 2, 3]");
  Vec<int> tail = v.split_off(1);
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?}", v, tail)), "[4] [2, 3]");
  // v holds one element here, so 1 equals its length: the highest split index accepted, and it
  // yields an empty tail.
  Vec<int> none = v.split_off(1);
  EXPECT_TRUE(none.is_empty());
}

TEST(Vec, NonTrivialElementsAreMovedAndDestroyed) {
  Vec<String> v;
  for (const char* w : {"b", "d"}) v.push(String::from(Str::from_c_str(w)));
  v.insert(0, String::from("a"));
  v.insert(2, String::from("c"));
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[\"a\", \"b\", \"c\", \"d\"]");
  String removed = v.remove(1);
  EXPECT_EQ(s(removed), "b");
  // From ["a", "c", "d"], the last string moves into the vacated front slot, so the order becomes
  // "d", "c".
  String last = v.swap_remove(0);
  EXPECT_EQ(s(last), "a");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[\"d\", \"c\"]");
  // Cloned before the truncation, so the later checks show that destroying an element of v leaves
  // the copy's strings intact.
  Vec<String> copy = v.clone();
  v.truncate(1);
  EXPECT_EQ(v.len(), 1u);
  EXPECT_EQ(copy.len(), 2u);
  auto popped = copy.pop();
  ASSERT_TRUE(popped.is_some());
  EXPECT_EQ(s(*popped), "c");
}

TEST(Vec, GrowthFollowsTheBufferRule) {
  Vec<u8> bytes;
  bytes.push(1);
  EXPECT_EQ(bytes.capacity(), 8u);
  // Eight more pushes make nine elements, one past the capacity of 8, which forces a single
  // doubling to 16.
  for (int i = 0; i < 8; ++i) bytes.push(2);
  EXPECT_EQ(bytes.capacity(), 16u);
  Vec<u64> words;
  words.push(1);
  EXPECT_EQ(words.capacity(), 4u);
  words.shrink_to_fit();
  EXPECT_EQ(words.capacity(), 1u);
  // The argument counts additional elements: length 1 plus 2 gives exactly 3, with no rounding up
  // to the growth minimum.
  words.reserve_exact(2);
  EXPECT_EQ(words.capacity(), 3u);
  // The requested floor of 2 exceeds the length of 1, so the capacity stops at 2.
  words.shrink_to(2);
  EXPECT_EQ(words.capacity(), 2u);
  // The largest usize added to the length of 1 overflows, and this fallible call returns that as
  // an error.
  EXPECT_TRUE(words.try_reserve(static_cast<usize>(-1)).error().is_capacity_overflow());
  auto larger = test::catch_panic([] {
    Vec<u64> w = Vec<u64>::with_capacity(2);
    w.shrink_to(3);
  });
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->message, "Tried to shrink to a larger capacity");
}

TEST(Vec, ResizeRetainAndLookups) {
  Vec<int> v = Vec<int>::from({1, 2, 3, 4, 5, 6});
  v.retain([](const int& x) { return x % 2 == 0; });
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[2, 4, 6]");
  v.resize(5, 9);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[2, 4, 6, 9, 9]");
  // v[1] is 4, so the last of the 40 elements must read 4 even after the buffer has been replaced.
  v.resize(40, v[1]);  // an element of the vector itself, across growth
  EXPECT_EQ(v[39], 4);
  Vec<std::string> names;  // neither trivially relocatable nor built from a copy made in advance
  names.emplace("a name longer than the small buffer");
  for (int i = 0; i < 8; ++i) names.emplace(names[0]);
  EXPECT_EQ(names[8], "a name longer than the small buffer");
  // Shrinking keeps the leading element, and the fill value 0 goes unused.
  v.resize(1, 0);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[2]");
  EXPECT_TRUE(v.contains(2));
  EXPECT_FALSE(v.contains(3));
  EXPECT_EQ(*v.first(), 2);
  EXPECT_EQ(*v.last(), 2);
  Vec<String> words;
  words.resize(2, String::from("w"));
  EXPECT_EQ(s(KELM_FORMAT("{:?}", words)), "[\"w\", \"w\"]");
  EXPECT_TRUE(Vec<int>().first().is_none());
}

TEST(Vec, ExtendFromItsOwnElementsSurvivesGrowth) {
  Vec<int> v = Vec<int>::from({1, 2, 3});
  // With length and capacity both 3, the append below has to grow the buffer that its own source
  // slice points into. Spare capacity would leave that case untested.
  ASSERT_EQ(v.capacity(), 3u);
  v.extend_from_slice(v.as_slice());
  EXPECT_EQ(s(KELM_FORMAT("{:?}", v)), "[1, 2, 3, 1, 2, 3]");
  Vec<String> w;
  for (const char* t : {"a", "b", "c", "d"}) w.push(String::from(Str::from_c_str(t)));
  ASSERT_EQ(w.capacity(), 4u);
  // The source starts at index 2 rather than the front, so its offset within the buffer matters as
  // well when the full vector grows.
  w.extend_from_slice(w.as_slice().slice_from(2));
  EXPECT_EQ(s(KELM_FORMAT("{:?}", w)), "[\"a\", \"b\", \"c\", \"d\", \"c\", \"d\"]");
}

TEST(Vec, BracedListsAndOrdering) {
  Vec<int> v{1, 2, 3};
  EXPECT_EQ(v, (Vec<int>::from({1, 2, 3})));
  Vec<String> words{String::from("a"), String::from("b")};
  EXPECT_EQ(words.len(), 2u);
  // A strict prefix orders before the longer vector. The outer parentheses keep the macro from
  // splitting its argument at the comma inside the braces.
  EXPECT_TRUE((Vec<int>{1, 2}) < v);
  // The second elements decide, 3 against 2, so the shorter vector is the greater one.
  EXPECT_TRUE((Vec<int>{1, 3}) > v);
  EXPECT_TRUE(v.as_slice() <= (Vec<int>{1, 2, 3}).as_slice());
  // Copyable options of owned strings clone element by element.
  Vec<Option<String>> opts;
  opts.push(Some(String::from("x")));
  opts.push(None);
  Vec<Option<String>> copy = opts.clone();
  EXPECT_EQ(copy.len(), 2u);
  EXPECT_EQ(*copy[0], "x");
  EXPECT_TRUE(copy[1].is_none());
}
