// Checked slice indexing: the order of the checks and the caller's location.
#include "core/src/slice/mod.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
// The size test guards the unsigned subtraction when `text` is the shorter string.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// At namespace scope, so the captureless lambdas below can reach it. The tests share it, and the
// second one still expects 4 at index 3.
int storage[4] = {1, 2, 3, 4};
}  // namespace

// `slice(9, 5)` on four elements breaks two rules at once and shows which is tested first.
// `slice_inclusive(0, 4)` is turned into the exclusive end 5, which is why the message names 5;
// for the largest `usize` that step has no result, so it gets a message of its own.
TEST(SliceIndex, FailuresFollowTheOrderOfChecks) {
  struct Case {
    u32 line;
    void (*run)();
    const char* message;
  } cases[] = {
      {__LINE__, [] { (void)Slice<int>(storage, 3)[5]; }, "index out of bounds: the len is 3 but the index is 5"},
      {__LINE__, [] { (void)Slice<int>(storage).slice(2, 1); }, "slice index starts at 2 but ends at 1"},
      // Reversed bounds are reported before an end past the length.
      {__LINE__, [] { (void)Slice<int>(storage).slice(9, 5); }, "slice index starts at 9 but ends at 5"},
      {__LINE__, [] { (void)Slice<int>(storage).slice(0, 9); }, "range end index 9 out of range for slice of length 4"},
      {__LINE__, [] { (void)Slice<int>(storage).slice_from(6); },
       "range start index 6 out of range for slice of length 4"},
      {__LINE__, [] { (void)Slice<int>(storage).slice_to(5); }, "range end index 5 out of range for slice of length 4"},
      {__LINE__, [] { (void)Slice<int>(storage).slice_inclusive(0, usize(-1)); },
       "attempted to index slice up to maximum usize"},
      {__LINE__, [] { (void)Slice<int>(storage).slice_inclusive(0, 4); },
       "range end index 5 out of range for slice of length 4"},
      {__LINE__, [] { (void)Slice<int>(storage).split_at(5); }, "assertion failed: mid <= self.len()"},
      {__LINE__, [] { Slice<int>(storage).swap(0, 4); }, "index out of bounds: the len is 4 but the index is 4"},
      {__LINE__, [] { Slice<int>(storage, 3).copy_from_slice(Slice<const int>(storage, 2)); },
       "source slice length (2) does not match destination slice length (3)"},
  };
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { c.run(); });
    ASSERT_TRUE(caught) << c.message;
    EXPECT_EQ(caught->message, c.message);
    EXPECT_TRUE(ends_with(caught->file, "index_test.cpp")) << caught->file;
    // Holds because `__LINE__` and the failing call stand on the same line of a row.
    EXPECT_EQ(caught->line, c.line) << c.message;
  }
}

TEST(SliceIndex, ValidBoundsDoNotPanic) {
  Slice<int> all(storage);
  // A start equal to the length is valid and gives an empty slice; 5 would be the first bad one.
  EXPECT_EQ(all.slice(4, 4).len(), 0u);
  EXPECT_EQ(all.slice_from(4).len(), 0u);
  EXPECT_EQ(all.slice_inclusive(1, 3).len(), 3u);
  EXPECT_EQ(all[3], 4);
  // `get` reports a bad index as none, where `[]` panics.
  EXPECT_TRUE(all.get(4).is_none());
  // Splitting at the length is allowed and leaves the right half empty.
  auto halves = all.split_at(4);
  EXPECT_EQ(halves.left.len(), 4u);
  EXPECT_EQ(halves.right.len(), 0u);
}
