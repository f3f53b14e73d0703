// BTreeMap's lookups by place: entries, popping either end and ranges over
// bounds, against std::map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/collections/btree/map.hpp"
#include "alloc/src/fmt.hpp"
#include "support/panic.hpp"

using namespace kelm;
using kelm::core::ops::BoundKind;

namespace {

using Std = std::map<u64, u64>;

// The pairs std::map holds between the same bounds.
std::vector<std::pair<u64, u64>> expected_range(const Std& want, BoundKind lk, u64 lo, BoundKind hk, u64 hi) {
  // `lower_bound` stops at `lo` itself and `upper_bound` just past it. With keys 2, 4, 6, an
  // included 4 starts at 4 and an excluded 4 starts at 6.
  auto first = lk == BoundKind::Unbounded ? want.begin()
               : lk == BoundKind::Included ? want.lower_bound(lo)
                                           : want.upper_bound(lo);
  // The choice is mirrored here because `last` is one past the end: to include `hi` the iterator
  // must stand behind it, hence `upper_bound`.
  auto last = hk == BoundKind::Unbounded ? want.end()
              : hk == BoundKind::Included ? want.upper_bound(hi)
                                          : want.lower_bound(hi);
  std::vector<std::pair<u64, u64>> out;
  for (auto it = first; it != last; ++it) out.push_back(*it);
  return out;
}

Bound<u64> make_bound(BoundKind kind, u64 key) {
  if (kind == BoundKind::Included) return Included(key);
  if (kind == BoundKind::Excluded) return Excluded(key);
  return Unbounded;
}

// Applies the same random operation to both maps and compares results and lengths. The seed is
// fixed, so a failure repeats at the step it prints. With 2000 keys and 40000 steps, keys recur
// often enough to meet both occupied and vacant entries.
TEST(BTreeMapApi, EntriesPopsAndRangesMatchStdMap) {
  std::mt19937_64 rng(7);
  BTreeMap<u64, u64> m;
  Std want;
  constexpr u64 KEYS = 2000;
  for (int step = 0; step < 40000; ++step) {
    u64 k = rng() % KEYS;
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {  // count occurrences through the entry
        // A new key starts at 0 and is raised to 1 through the returned reference, matching
        // `want[k]`, which also default-creates 0.
        ++std::move(m.entry(k)).or_insert(0);
        ++want[k];
        break;
      }
      case 3: {
        u64 v = rng();
        // The two closures store different values, so the result tells which one ran: `v` for a
        // key already present, `v + 1` for a new one.
        std::move(m.entry(k)).and_modify([&](u64& x) { x = v; }).or_insert_with([&] { return v + 1; });
        auto it = want.find(k);
        if (it != want.end())
          it->second = v;
        else
          want.emplace(k, v + 1);
        break;
      }
      case 4: {
        bool first = rng() % 2;
        auto got = first ? m.pop_first() : m.pop_last();
        ASSERT_EQ(got.is_some(), !want.empty()) << step;
        if (got.is_some()) {
          auto it = first ? want.begin() : std::prev(want.end());
          ASSERT_EQ(got->first, it->first) << step;
          ASSERT_EQ(got->second, it->second) << step;
          want.erase(it);
        }
        break;
      }
      case 5: {
        (void)m.remove(k);
        want.erase(k);
        break;
      }
      default: {  // a range, walked from both ends alternately
        BoundKind kinds[] = {BoundKind::Included, BoundKind::Excluded, BoundKind::Unbounded};
        BoundKind lk = kinds[rng() % 3], hk = kinds[rng() % 3];
        // `hi` is 1 to 500 above `lo`, so the bounds are never equal or reversed, which would make
        // `range` panic. It may lie beyond the largest key, up to 2499.
        u64 lo = rng() % KEYS, hi = lo + rng() % (KEYS / 4) + 1;
        auto expected = expected_range(want, lk, lo, hk, hi);
        auto r = m.range(make_bound(lk, lo), make_bound(hk, hi));
        usize front = 0, back = expected.size();
        int pattern = static_cast<int>(rng() % 3);  // forward, backward, alternating
        for (int i = 0;; ++i) {
          bool from_front = pattern == 0 || (pattern == 2 && i % 2 == 0);
          auto item = from_front ? r.next() : r.next_back();
          if (item.is_none()) break;
          // Checked before indexing, so a range that yields too many items fails here instead of
          // reading outside `expected`.
          ASSERT_LT(front, back) << step;
          const auto& e = from_front ? expected[front++] : expected[--back];
          ASSERT_EQ(item->first, e.first) << step;
          ASSERT_EQ(item->second, e.second) << step;
        }
        // `front` and `back` close in on each other from both ends; they meet exactly when each
        // expected pair was yielded once.
        ASSERT_EQ(front, back) << step << ": the range ended early";
        ASSERT_TRUE(r.next().is_none());
        ASSERT_TRUE(r.next_back().is_none());
      }
    }
    ASSERT_EQ(m.len(), want.size()) << step;
  }
}

TEST(BTreeMapApi, EntryInsertsOnceAndReturnsTheStoredValue) {
  BTreeMap<String, int> m;
  EXPECT_FALSE(m.entry(String::from("a")).is_occupied());
  int& a = std::move(m.entry(String::from("a"))).or_insert(1);
  EXPECT_EQ(a, 1);
  // Filling the map splits nodes; the returned reference is the value's place.
  for (int i = 0; i < 200; ++i) {
    int& v = std::move(m.entry(KELM_FORMAT("k{}", i))).or_default();
    // Writes through the reference and reads back by lookup, which shows that it still points into
    // the tree when the insertion itself split a node.
    v = i;
    EXPECT_EQ(*m.get(KELM_FORMAT("k{}", i)), i);
  }
  auto e = m.entry(String::from("a"));
  EXPECT_TRUE(e.is_occupied());
  EXPECT_EQ(e.key(), "a");
  EXPECT_EQ(*e.get(), 1);
  int calls = 0;
  // The entry is occupied, so the closure must not run: the stored 1 comes back and `calls` stays
  // 0.
  EXPECT_EQ(std::move(e).or_insert_with([&] {
    ++calls;
    return 9;
  }),
            1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(m.len(), 201u);
}

TEST(BTreeMapApi, RangesOverEmptyMapsAndWholeMaps) {
  BTreeMap<int, int> m;
  EXPECT_TRUE(m.range(Included(1), Excluded(5)).next().is_none());
  EXPECT_TRUE(m.range(Unbounded, Unbounded).next_back().is_none());
  EXPECT_TRUE(m.pop_first().is_none());
  EXPECT_TRUE(m.pop_last().is_none());
  for (int i = 0; i < 100; ++i) (void)m.insert(i, -i);
  int n = 0;
  for (auto [k, v] : m.range(Unbounded, Unbounded)) {
    EXPECT_EQ(k, n);
    EXPECT_EQ(v, -n);
    ++n;
  }
  EXPECT_EQ(n, 100);
  // An empty range strictly inside the keys.
  EXPECT_TRUE(m.range(Excluded(10), Excluded(11)).next().is_none());
  // Equal bounds are valid here and give an empty range; it is the pair with both ends excluded
  // that panics.
  EXPECT_TRUE(m.range(Included(10), Excluded(10)).next().is_none());
}

TEST(BTreeMapApi, InvalidRangesPanicAtTheCaller) {
  BTreeMap<int, int> m;
  (void)m.insert(1, 1);
  struct Case {
    void (*run)(const BTreeMap<int, int>&);
    const char* message;
  } cases[] = {
      {[](const BTreeMap<int, int>& map) { (void)map.range(Included(5), Included(4)); },
       "range start is greater than range end in BTreeMap"},
      {[](const BTreeMap<int, int>& map) { (void)map.range(Excluded(5), Excluded(5)); },
       "range start and end are equal and excluded in BTreeMap"},
  };
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { c.run(m); });
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->message, c.message);
    // The reported file must be this one, where `range` was called, not the header that detects
    // the bad bounds.
    EXPECT_EQ(caught->file, __FILE__);
  }
}

TEST(BTreeMapApi, IteratorsReportSizeHintsOfTheProtocol) {
  BTreeMap<int, int> m;
  for (int i = 0; i < 30; ++i) (void)m.insert(i, i);
  auto it = m.iter();
  (void)it.next();
  EXPECT_EQ(it.size_hint(), (core::iter::SizeHint{29, Some(usize{29})}));
  auto into = std::move(m).into_iter();
  (void)into.next_back();
  // `next_back` took key 29, so keys 0 to 28 remain. Key and value are equal, so the sum below is
  // twice 406, or 812.
  EXPECT_EQ(into.size_hint(), (core::iter::SizeHint{29, Some(usize{29})}));
  int sum = 0;
  for (auto& [k, v] : into) sum += k + v;
  EXPECT_EQ(sum, 2 * (28 * 29 / 2));
}

}  // namespace
