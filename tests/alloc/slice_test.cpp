#include "alloc/src/slice.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc/src/vec.hpp"
#include "core/src/macros.hpp"
#include "support/panic.hpp"
#include "support/sort_cases.hpp"

using namespace kelm;
using namespace kelm::test::sort_cases;

// Every allocation of the library, from this program and from inside the
// shared library alike, goes through the exported symbol `__kelm_alloc`.  A
// definition in the executable takes precedence over the library's own
// (ELF symbol interposition), so this one sees every call and forwards it to
// the library's definition, found as the next one in lookup order.
namespace {
struct AllocLog {
  bool on = false;
  usize calls = 0;
  usize last_size = 0;
};
AllocLog ALLOCS;
}  // namespace

extern "C" void* __kelm_alloc(usize size, usize align) {
  using Fn = void* (*)(usize, usize);
  static Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "__kelm_alloc"));
  if (ALLOCS.on) {
    ++ALLOCS.calls;
    ALLOCS.last_size = size;
  }
  return next(size, align);
}

namespace {

constexpr usize LENGTHS[] = {0, 1, 2, 3, 9, 10, 11, 19, 20, 21, 22, 30, 31, 64, 100, 1000, 4099, 100000};

// Stability checked exactly: the result must equal std::stable_sort's
// element for element, identities included.
void check_stable(std::vector<Elem> v, const char* what) {
  std::vector<Elem> want = v;
  std::stable_sort(want.begin(), want.end(), by_key);
  alloc::slice::sort_by(Slice<Elem>(v.data(), v.size()), by_key);
  for (usize i = 0; i < v.size(); ++i) {
    ASSERT_EQ(v[i].key, want[i].key) << what << " at " << i;
    ASSERT_EQ(v[i].id, want[i].id) << what << " at " << i << ": equal keys reordered";
  }
}

TEST(MergeSort, MatchesStdStableSortOnEveryPatternAndLength) {
  for (Pattern p : PATTERNS)
    for (usize n : LENGTHS) {
      std::string what = std::string(name(p)) + " len " + std::to_string(n);
      check_stable(make(p, n, n * 17 + 3), what.c_str());
    }
}

TEST(MergeSort, MatchesStdStableSortOnAMillionElements) {
  for (Pattern p : PATTERNS) check_stable(make(p, 1000000, 7), name(p));
}

TEST(MergeSort, StrictlyDescendingRunsAreReversedStably) {
  // Pairs of equal keys in descending order: a run is reversed only while
  // strictly descending, so each equal pair keeps its order.
  std::vector<Elem> v;
  for (u32 i = 0; i < 200; ++i) v.push_back({(199 - i) / 2, i});
  check_stable(v, "descending pairs");
}

// A sorted or strictly descending slice is one run: finding it takes
// n - 1 comparisons, and nothing is merged.
TEST(MergeSort, OneRunCostsOneScan) {
  for (usize n : {21, 1000, 100000}) {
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
    alloc::slice::sort_by(Slice<u64>(up.data(), n), counting);
    EXPECT_EQ(calls, n - 1);
    calls = 0;
    alloc::slice::sort_by(Slice<u64>(down.data(), n), counting);
    EXPECT_EQ(calls, n - 1);
    EXPECT_TRUE(std::is_sorted(down.begin(), down.end()));
  }
}

TEST(MergeSort, DefaultOrderAndStrings) {
  std::mt19937 rng(5);
  std::vector<std::string> s;
  for (int i = 0; i < 5000; ++i) s.push_back(std::string(rng() % 30, static_cast<char>('a' + rng() % 3)));
  std::vector<std::string> want = s;
  std::stable_sort(want.begin(), want.end());
  alloc::slice::sort(Slice<std::string>(s.data(), s.size()));
  EXPECT_EQ(s, want);
}

TEST(MergeSort, AllocatesOneHalfLengthBufferOnlyAbove20Elements) {
  // The counter sees the library's allocations: a vector's buffer is one.
  ALLOCS = {true, 0, 0};
  { Vec<u64> probe = Vec<u64>::with_capacity(3); }
  ALLOCS.on = false;
  ASSERT_EQ(ALLOCS.calls, 1u) << "the allocation counter is not interposed";

  for (usize n : {0, 1, 2, 19, 20, 21, 22, 1000, 100001}) {
    for (Pattern p : {Pattern::Random, Pattern::Sorted, Pattern::Reversed}) {
      auto v = make(p, n, n);
      ALLOCS = {true, 0, 0};
      alloc::slice::sort_by(Slice<Elem>(v.data(), v.size()), by_key);
      ALLOCS.on = false;
      if (n <= 20) {
        EXPECT_EQ(ALLOCS.calls, 0u) << name(p) << " len " << n;
      } else {
        EXPECT_EQ(ALLOCS.calls, 1u) << name(p) << " len " << n;
        EXPECT_EQ(ALLOCS.last_size, n / 2 * sizeof(Elem)) << name(p) << " len " << n;
      }
    }
  }
}

TEST(MergeSort, RunStackNeverOverflows) {
  // Runs of exactly MIN_RUN everywhere give the deepest stacks the collapse
  // rule allows; a million elements must stay far below the inline capacity.
  std::vector<u64> v(1000000);
  for (usize i = 0; i < v.size(); ++i) v[i] = (i / 10) % 2 == 0 ? i % 10 : 10 - i % 10;
  std::vector<u64> want = v;
  std::stable_sort(want.begin(), want.end());
  alloc::slice::sort(Slice<u64>(v.data(), v.size()));
  EXPECT_EQ(v, want);
}

TEST(MergeSort, CollapseRule) {
  using alloc::slice::detail::collapse;
  using alloc::slice::detail::RunStack;
  auto stack = [](std::initializer_list<alloc::slice::detail::Run> runs) {
    RunStack s;
    for (auto r : runs) s.push(r);
    return s;
  };
  EXPECT_EQ(collapse(stack({{50, 50}})), None);
  EXPECT_EQ(collapse(stack({{10, 90}, {0, 10}})), Some(usize(0)));          // reached index 0
  EXPECT_EQ(collapse(stack({{60, 40}, {20, 40}})), Some(usize(0)));         // runs[n-2] <= runs[n-1]
  EXPECT_EQ(collapse(stack({{70, 30}, {50, 20}})), None);                   // invariants hold
  EXPECT_EQ(collapse(stack({{75, 25}, {60, 15}, {50, 10}})), Some(usize(1)));  // 25 <= 15 + 10
  EXPECT_EQ(collapse(stack({{90, 10}, {50, 40}, {30, 20}})), Some(usize(0)));  // r = n-3: 10 < 20
  EXPECT_EQ(collapse(stack({{70, 30}, {50, 20}, {40, 10}, {35, 5}})), Some(usize(2)));  // 30 <= 20 + 10
}

// --------------------------------------------------------- single merges

// Two sorted runs of `nl` and `nr` keyed elements in a given arrangement.
// Keys come from few values, so ties across the runs are frequent.
enum class Layout { Interleaved, RightBelowLeft, LeftBelowRight, RightInsideLeft };
std::vector<Elem> two_runs(usize nl, usize nr, Layout layout, u64 seed) {
  std::mt19937_64 rng(seed);
  std::vector<Elem> v(nl + nr);
  for (usize i = 0; i < v.size(); ++i) {
    bool left = i < nl;
    u64 k = rng() % 6;
    switch (layout) {
      case Layout::Interleaved: break;
      case Layout::RightBelowLeft: k += left ? 10 : 0; break;
      case Layout::LeftBelowRight: k += left ? 0 : 10; break;
      case Layout::RightInsideLeft: k = left ? (i < nl / 2 ? 0 : 20) : 10 + k; break;
    }
    v[i] = {k, static_cast<u32>(i)};
  }
  std::stable_sort(v.begin(), v.begin() + static_cast<isize>(nl), by_key);
  std::stable_sort(v.begin() + static_cast<isize>(nl), v.end(), by_key);
  return v;
}

// A merge through a buffer of exactly `cap` elements on the heap, so that
// the sanitizer run sees any access past it.  From `cap` = nl + nr on the
// runs are merged from both ends; below it the shorter run is parked.
template <class T, class F>
void merge_with_buffer(std::vector<T>& v, usize nl, usize cap, F& is_less) {
  auto buf = std::make_unique<std::aligned_storage_t<sizeof(T), alignof(T)>[]>(cap);
  alloc::slice::detail::merge(v.data(), v.size(), nl, reinterpret_cast<T*>(buf.get()), cap, is_less);
}

TEST(MergeSort, MergesMatchStdMergeWhateverTheLayoutAndBuffer) {
  const usize SIZES[] = {1, 2, 7, 31, 32, 33, 100, 700, 1500};
  for (Layout layout : {Layout::Interleaved, Layout::RightBelowLeft, Layout::LeftBelowRight, Layout::RightInsideLeft})
    for (usize nl : SIZES)
      for (usize nr : SIZES) {
        auto input = two_runs(nl, nr, layout, nl * 131 + nr);
        std::vector<Elem> want(input.size());
        std::merge(input.begin(), input.begin() + static_cast<isize>(nl), input.begin() + static_cast<isize>(nl),
                   input.end(), want.begin(), by_key);
        for (usize cap : {std::min(nl, nr), nl + nr - 1, nl + nr}) {
          if (cap < std::min(nl, nr)) continue;
          auto v = input;
          merge_with_buffer(v, nl, cap, by_key);
          ASSERT_EQ(v, want) << "layout " << static_cast<int>(layout) << " runs " << nl << "+" << nr << " buffer " << cap;
        }
      }
}

// Plain elements ordered by a comparator that is no order: the slice must
// still hold its elements, each once, and no access may leave the runs or
// the buffer.  Answers that alternate make both ends of a two-ended merge
// take from the same run, so they meet inside it.
TEST(MergeSort, ComparatorsThatAreNoOrderLeaveAPermutation) {
  std::mt19937_64 rng(99);
  usize calls = 0;
  auto coin = [&](const Elem&, const Elem&) { return rng() % 2 == 0; };
  auto alternating = [&](const Elem&, const Elem&) { return calls++ % 2 == 1; };
  auto check = [](std::vector<Elem> got, std::vector<Elem> want, const char* what, usize n) {
    auto by_id = [](const Elem& a, const Elem& b) { return a.id < b.id; };
    std::sort(got.begin(), got.end(), by_id);
    std::sort(want.begin(), want.end(), by_id);
    ASSERT_EQ(got, want) << what << " " << n;
  };
  for (usize nl : {1, 5, 40, 333})
    for (usize nr : {1, 6, 41, 700}) {
      auto input = two_runs(nl, nr, Layout::Interleaved, nl + nr);
      for (int trial = 0; trial < 20; ++trial) {
        auto v = input;
        if (trial % 2 == 0) merge_with_buffer(v, nl, nl + nr, coin);
        else merge_with_buffer(v, nl, nl + nr, alternating);
        check(v, input, "merge", nl * 1000 + nr);
      }
    }
  for (usize n : {21, 22, 41, 100, 1000, 5000}) {
    auto input = make(Pattern::Random, n, n);
    for (int trial = 0; trial < 10; ++trial) {
      auto v = input;
      if (trial % 2 == 0) alloc::slice::sort_by(Slice<Elem>(v.data(), n), coin);
      else alloc::slice::sort_by(Slice<Elem>(v.data(), n), alternating);
      check(v, input, "sort", n);
    }
  }
}

// A panic out of any comparison of a merge, the two-ended one included,
// leaves the slice holding each element once.
TEST(MergeSort, PanicInAMergeLeavesAPermutation) {
  for (auto runs : {std::pair<usize, usize>{40, 40}, {3, 90}, {90, 3}, {500, 300}})
    for (usize cap : {std::min(runs.first, runs.second), runs.first + runs.second}) {
      usize nl = runs.first, nr = runs.second;
      auto input = two_runs(nl, nr, Layout::Interleaved, nl * nr);
      std::vector<Elem> want = input;
      std::sort(want.begin(), want.end(), by_key_then_id);
      for (usize fail_at = 0; fail_at < nl + nr; fail_at += 7) {
        usize calls = 0;
        auto is_less = [&](const Elem& a, const Elem& b) {
          if (calls++ == fail_at) KELM_PANIC("comparison failed");
          return by_key(a, b);
        };
        auto v = input;
        auto caught = test::catch_panic([&] { merge_with_buffer(v, nl, cap, is_less); });
        if (!caught) break;  // the merge needed fewer comparisons
        EXPECT_EQ(caught->message, "comparison failed");
        std::sort(v.begin(), v.end(), by_key_then_id);
        ASSERT_EQ(v, want) << nl << "+" << nr << " buffer " << cap << " fail_at " << fail_at;
      }
    }
}

// The chunks short runs are extended to are sorted by a network on plain
// elements: stable, and a panic inside it loses nothing.
TEST(MergeSort, ShortRunsAreSortedStablyAndPanicSafely) {
  for (usize n : {21, 29, 30, 31, 59, 60, 61}) {
    check_stable(make(Pattern::FewUnique, n, n), "few-unique");
    check_stable(make(Pattern::AllEqual, n, n), "all-equal");
    auto input = make(Pattern::Random, n, n);
    std::vector<Elem> want = input;
    std::sort(want.begin(), want.end(), by_key_then_id);
    for (usize fail_at = 0; fail_at < 4 * n; fail_at += 3) {
      usize calls = 0;
      auto is_less = [&](const Elem& a, const Elem& b) {
        if (calls++ == fail_at) KELM_PANIC("comparison failed");
        return by_key(a, b);
      };
      auto v = input;
      (void)test::catch_panic([&] { alloc::slice::sort_by(Slice<Elem>(v.data(), n), is_less); });
      std::sort(v.begin(), v.end(), by_key_then_id);
      ASSERT_EQ(v, want) << "n " << n << " fail_at " << fail_at;
    }
  }
}

// Plain elements need not be default-constructible for the copying paths.
struct Keyed {
  u32 key;
  u32 id;
  Keyed(u32 k, u32 i) : key(k), id(i) {}
  bool operator==(const Keyed&) const = default;
};
static_assert(std::is_trivially_copyable_v<Keyed> && !std::is_default_constructible_v<Keyed>);

TEST(MergeSort, SortsPlainElementsWithoutADefaultConstructor) {
  std::mt19937 rng(3);
  std::vector<Keyed> v;
  for (u32 i = 0; i < 5000; ++i) v.emplace_back(rng() % 7, i);
  auto by = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
  std::vector<Keyed> want = v;
  std::stable_sort(want.begin(), want.end(), by);
  alloc::slice::sort_by(Slice<Keyed>(v.data(), v.size()), by);
  EXPECT_EQ(v, want);
}

// The sort's merges near the length where both runs stop fitting into the
// half-length buffer: the last merge of 2m + 1 elements as m + 1 runs on
// m, and its neighbours.
TEST(MergeSort, MergesAroundTheBufferFitBoundary) {
  for (usize n : {40, 41, 42, 43, 2047, 2048, 2049, 4099}) {
    for (Pattern p : {Pattern::Random, Pattern::FewUnique, Pattern::Sawtooth}) {
      // Two presorted halves: one merge, the slice's own length.
      auto v = make(p, n, n);
      std::stable_sort(v.begin(), v.begin() + static_cast<isize>(n / 2), by_key);
      std::stable_sort(v.begin() + static_cast<isize>(n / 2), v.end(), by_key);
      std::string what = std::string(name(p)) + " halves " + std::to_string(n);
      check_stable(v, what.c_str());
      // Three presorted parts: the first merge fits, the last does not.
      v = make(p, n, n + 1);
      for (usize part = 0; part < 3; ++part)
        std::stable_sort(v.begin() + static_cast<isize>(n * part / 3), v.begin() + static_cast<isize>(n * (part + 1) / 3),
                         by_key);
      what = std::string(name(p)) + " thirds " + std::to_string(n);
      check_stable(v, what.c_str());
    }
  }
}

// --------------------------------------------------------- panicking comparisons

constexpr auto MERGE_SORT = [](auto v, auto& is_less) { alloc::slice::sort_by(v, is_less); };

TEST(MergeSort, FailingComparisonLeavesAPermutation) { check_permutation_after_failure<false>(13, MERGE_SORT); }
TEST(MergeSort, PanickingComparisonLeavesAPermutation) { check_permutation_after_failure<true>(29, MERGE_SORT); }

// Plain elements take the copying paths (selection merges, a copied
// pivot); a failure there must leave a permutation as well.
TEST(MergeSort, FailingComparisonOnPlainElementsLeavesAPermutation) { check_plain_permutation_after_failure(MERGE_SORT); }

TEST(MergeSort, PanicInComparisonReachesTheCaller) {
  auto caught = test::catch_panic([] {
    std::vector<u64> v(100, 1);
    alloc::slice::sort_by(Slice<u64>(v.data(), v.size()), [](u64, u64) -> bool { KELM_PANIC("no order"); });
  });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "no order");
}

}  // namespace
