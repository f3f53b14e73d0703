/*
 * Checks the unstable sort as a whole and its building blocks one by one. Whole sorts run on
 * generated patterns and are compared with `std::sort`, first by key order and then as a set of
 * elements, since equal keys may come out in any order. Heapsort, pivot choice, partitioning and
 * pattern breaking are called directly, so a fault in one of them shows without the others.
 * Further tests count comparisons on sorted input and let the comparison fail midway, after which
 * the elements must still all be present.
 */
#include "core/src/slice/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/src/macros.hpp"
#include "support/panic.hpp"
#include "support/sort_cases.hpp"

using namespace kelm;
using namespace kelm::test::sort_cases;

namespace {

// 0 and 1 leave nothing to sort; 49, 50 and 51 lie around the size from which the pivot choice
// makes its 12 comparisons.
constexpr usize LENGTHS[] = {0, 1, 2, 3, 7, 8, 20, 21, 22, 49, 50, 51, 127, 128, 129, 256, 257, 1000, 4099, 100000};

// The unstable sort must order the keys as std::sort does and keep every
// element exactly once.
void check_unstable(std::vector<Elem> v, const char* what) {
  // Used for the key order only: which of several equal keys comes first is not fixed, so whole
  // elements can't be compared at this point.
  std::vector<Elem> keys = v;
  std::sort(keys.begin(), keys.end(), by_key);
  std::vector<Elem> all = v;
  std::sort(all.begin(), all.end(), by_key_then_id);

  core::slice::sort_unstable_by(Slice<Elem>(v.data(), v.size()), by_key);
  for (usize i = 0; i < v.size(); ++i) ASSERT_EQ(v[i].key, keys[i].key) << what << " at " << i;
  // Sorting the output again by key and id gives it the same order as `all`. Elements 1a and 1b
  // may come out as 1b, 1a and pass, but 1a twice is caught here although the keys look right.
  std::sort(v.begin(), v.end(), by_key_then_id);
  ASSERT_TRUE(v == all) << what << ": not a permutation of the input";
}

TEST(SortUnstable, MatchesStdSortOnEveryPatternAndLength) {
  for (Pattern p : PATTERNS)
    for (usize n : LENGTHS) {
      // Names the case in the message, because a failed assertion leaves only `check_unstable` and
      // the loops go on to the next case.
      std::string what = std::string(name(p)) + " len " + std::to_string(n);
      check_unstable(make(p, n, n * 31 + 1), what.c_str());
    }
}

TEST(SortUnstable, MatchesStdSortOnAMillionElements) {
  for (Pattern p : PATTERNS) check_unstable(make(p, 1000000, 42), name(p));
}

TEST(SortUnstable, DefaultOrderAndStrings) {
  // The largest `u64` must come last; a comparison that treated the values as signed would put it
  // first.
  std::vector<u64> a = {5, 3, 9, 1, 1, 0, 18446744073709551615ull, 2};
  core::slice::sort_unstable(Slice<u64>(a.data(), a.size()));
  EXPECT_EQ(a, (std::vector<u64>{0, 1, 1, 2, 3, 5, 9, 18446744073709551615ull}));

  // Non-trivially-copyable elements move through the general path.
  std::mt19937 rng(3);
  std::vector<std::string> s;
  // The two draws may happen in either order, which is harmless because `want` is copied from the
  // finished vector. Equal strings can't be told apart, so the results may be compared directly.
  for (int i = 0; i < 3000; ++i) s.push_back(std::string(rng() % 40, static_cast<char>('a' + rng() % 26)));
  std::vector<std::string> want = s;
  std::sort(want.begin(), want.end());
  core::slice::sort_unstable(Slice<std::string>(s.data(), s.size()));
  EXPECT_EQ(s, want);
}

// Inputs built so that most partitions are unbalanced make the sort fall
// back to heapsort; the result must still be right.  A comparison that
// treats everything as equal exercises the equal-partition path alone.
TEST(SortUnstable, DegenerateComparisonsTerminateSorted) {
  std::vector<u64> v(5000);
  // Gives 0, 4999, 2, 4997 and so on: even places rise, odd places fall, and each number from 0 to
  // 4999 occurs once.
  for (usize i = 0; i < v.size(); ++i) v[i] = (i % 2 == 0) ? i : v.size() - i;
  std::vector<u64> want = v;
  std::sort(want.begin(), want.end());
  core::slice::sort_unstable(Slice<u64>(v.data(), v.size()));
  EXPECT_EQ(v, want);

  // Starts from the sorted vector. With a comparison that is always false no element is out of
  // order, and the test expects the sequence back unchanged.
  std::vector<u64> same = v;
  core::slice::sort_unstable_by(Slice<u64>(same.data(), same.size()), [](u64, u64) { return false; });
  EXPECT_EQ(same, v);
}

TEST(SortUnstable, HeapsortSortsOnItsOwn) {
  for (usize n : {0, 1, 2, 3, 10, 33, 1000}) {
    auto v = make(Pattern::Random, n, n);
    auto want = v;
    // Ordering by key and id leaves no freedom among equal keys, so heapsort's result can be
    // compared element by element although it isn't stable.
    std::sort(want.begin(), want.end(), by_key_then_id);
    auto less = by_key_then_id;
    core::slice::sort::heapsort(v.data(), v.size(), less);
    EXPECT_TRUE(v == want) << n;
  }
}

TEST(SortUnstable, ChoosePivotReversesAFullyDescendingSample) {
  std::vector<u64> v(100);
  // Strictly descending from 100 to 1.
  for (usize i = 0; i < v.size(); ++i) v[i] = 100 - i;
  auto less = [](u64 a, u64 b) { return a < b; };
  auto pivot = core::slice::sort::choose_pivot(v.data(), v.size(), less);
  EXPECT_TRUE(pivot.likely_sorted);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  // The middle sample sits at index 50 and holds 50. Reversing the 100 elements moves it to 99 -
  // 50 = 49, so index and value both follow it.
  EXPECT_EQ(pivot.index, 49u);  // the middle sample, mirrored
  EXPECT_EQ(v[pivot.index], 50u);

  std::vector<u64> sorted(100);
  for (usize i = 0; i < sorted.size(); ++i) sorted[i] = i;
  // Nothing needs swapping here, so the middle index stays 50.
  pivot = core::slice::sort::choose_pivot(sorted.data(), sorted.size(), less);
  EXPECT_TRUE(pivot.likely_sorted);
  EXPECT_EQ(pivot.index, 50u);
}

// Sorted input: the pivot choice sees no swap (12 comparisons from 50
// elements on), then one insertion-sort scan finds it sorted.  Descending
// input is reversed by the pivot choice and takes the same path.
TEST(SortUnstable, SortedInputReturnsAfterTheFirstPivotChoice) {
  for (usize n : {100, 100000}) {
    std::vector<u64> up(n), down(n);
    for (usize i = 0; i < n; ++i) {
      up[i] = i;
      down[i] = n - i;
    }
    usize calls = 0;
    auto counting = [&](u64 a, u64 b) {
      ++calls;
      return a < b;
    };
    core::slice::sort_unstable_by(Slice<u64>(up.data(), n), counting);
    // The scan compares each neighbouring pair once, n - 1 in all: 12 + 99 = 111 calls for 100
    // elements. One extra pass over the data would break the equality.
    EXPECT_EQ(calls, 12 + (n - 1));
    calls = 0;
    core::slice::sort_unstable_by(Slice<u64>(down.data(), n), counting);
    EXPECT_EQ(calls, 12 + (n - 1));
    EXPECT_TRUE(std::is_sorted(down.begin(), down.end()));
  }
}

TEST(SortUnstable, PartitionSplitsAroundThePivot) {
  std::mt19937_64 rng(9);
  for (usize n : {2, 5, 129, 300, 1000, 5000}) {
    std::vector<u64> v(n);
    for (auto& x : v) x = rng() % 1000;
    auto before = v;
    // A third of the way in, so the pivot has to be moved to its final place; for n = 2 it is
    // index 0.
    usize pivot_index = n / 3;
    u64 pivot = v[pivot_index];
    auto less = [](u64 a, u64 b) { return a < b; };
    auto p = core::slice::sort::partition(v.data(), n, pivot_index, less);
    ASSERT_EQ(v[p.mid], pivot);
    for (usize i = 0; i < p.mid; ++i) ASSERT_LT(v[i], pivot);
    // Elements equal to the pivot belong to the right side. With 5000 values below 1000 there must
    // be duplicates, so this matters.
    for (usize i = p.mid + 1; i < n; ++i) ASSERT_GE(v[i], pivot);
    std::sort(v.begin(), v.end());
    std::sort(before.begin(), before.end());
    ASSERT_EQ(v, before);
  }
}

TEST(SortUnstable, BreakPatternsIsADeterministicPermutation) {
  std::vector<u64> a(1000), b;
  for (usize i = 0; i < a.size(); ++i) a[i] = i;
  b = a;
  core::slice::sort::break_patterns(a.data(), a.size());
  // Run on an equal copy: the same input must give the same order, so no outside source of
  // randomness may be involved.
  core::slice::sort::break_patterns(b.data(), b.size());
  EXPECT_EQ(a, b);
  usize moved = 0;
  // The input was the identity, so an element has moved exactly when its value differs from its
  // index. Between one and six may do so.
  for (usize i = 0; i < a.size(); ++i) moved += a[i] != i;
  EXPECT_GT(moved, 0u);
  EXPECT_LE(moved, 6u);
  std::sort(a.begin(), a.end());
  for (usize i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], i);
}

// --------------------------------------------------------- panicking comparisons

constexpr auto SORT_UNSTABLE = [](auto v, auto& is_less) { core::slice::sort_unstable_by(v, is_less); };

// Order is not expected after a failure, only that no element is lost or doubled; an element held
// in a temporary has to be put back before the failure leaves the sort.
TEST(SortUnstable, FailingComparisonLeavesAPermutation) { check_permutation_after_failure<false>(11, SORT_UNSTABLE); }

TEST(SortUnstable, PanickingComparisonLeavesAPermutation) { check_permutation_after_failure<true>(23, SORT_UNSTABLE); }

// Plain elements take the copying paths (selection merges, a copied
// pivot); a failure there must leave a permutation as well.
TEST(SortUnstable, FailingComparisonOnPlainElementsLeavesAPermutation) {
  check_plain_permutation_after_failure(SORT_UNSTABLE);
}

TEST(SortUnstable, PanicInComparisonReachesTheCaller) {
  auto caught = test::catch_panic([] {
    std::vector<u64> v(100, 1);
    // The return type is spelled out because the body has no return statement and would otherwise
    // be deduced as void.
    core::slice::sort_unstable_by(Slice<u64>(v.data(), v.size()), [](u64, u64) -> bool { KELM_PANIC("no order"); });
  });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "no order");
}

}  // namespace
