// Arc and Weak: counts, the value's single destruction, upgrades, and
// sharing across threads.
#include "alloc/src/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/prelude.hpp"

using kelm::Arc;
using kelm::String;
using kelm::Weak;

namespace {
// Shared by the tests in this file, so each test that reads it sets it to zero first.
std::atomic<int> g_destroyed{0};
struct Tracked {
  int v;
  explicit Tracked(int x) : v(x) {}
  // The source is marked with -1 and its destructor then counts nothing, so moving a value into an
  // `Arc` does not look like a second destruction.
  Tracked(Tracked&& o) noexcept : v(o.v) { o.v = -1; }
  ~Tracked() {
    if (v >= 0) g_destroyed.fetch_add(1);
  }
};
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(Arc, CountsAndSingleDestruction) {
  g_destroyed = 0;
  {
    Arc<Tracked> a = Arc<Tracked>::make(5);
    EXPECT_EQ(Arc<Tracked>::strong_count(a), 1u);
    EXPECT_NE(Arc<Tracked>::get_mut(a), nullptr);
    Arc<Tracked> b = a.clone();
    EXPECT_EQ(Arc<Tracked>::strong_count(a), 2u);
    EXPECT_TRUE(Arc<Tracked>::ptr_eq(a, b));
    // Exclusive access needs a sole owner, so the clone makes `get_mut` return null.
    EXPECT_EQ(Arc<Tracked>::get_mut(a), nullptr);
    EXPECT_EQ(b->v, 5);
    // A move hands over the share of `b`: the count stays at 2, and `b` gives nothing up when it
    // ends.
    Arc<Tracked> c = std::move(b);
    EXPECT_EQ(Arc<Tracked>::strong_count(c), 2u);
    EXPECT_EQ(g_destroyed.load(), 0);
  }
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(Arc, WeakUpgradesOnlyWhileTheValueLives) {
  g_destroyed = 0;
  Weak<Tracked> w = [] {
    Arc<Tracked> a = Arc<Tracked>::make(7);
    Weak<Tracked> weak = Arc<Tracked>::downgrade(a);
    EXPECT_EQ(Arc<Tracked>::weak_count(a), 1u);
    // One weak handle is enough to refuse access although the strong count is 1, since it could be
    // upgraded at any moment.
    EXPECT_EQ(Arc<Tracked>::get_mut(a), nullptr);
    auto up = weak.upgrade();
    EXPECT_TRUE(up.is_some());
    EXPECT_EQ((*up)->v, 7);
    EXPECT_EQ(Arc<Tracked>::strong_count(a), 2u);
    // `a` and `up` end with the lambda, so the value dies while a weak handle leaves.
    return weak;
  }();
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(w.strong_count(), 0u);
  EXPECT_TRUE(w.upgrade().is_none());
  Weak<Tracked> w2 = w.clone();
  EXPECT_TRUE(w2.upgrade().is_none());
}

TEST(Arc, DisplayAndDebugForwardToTheValue) {
  Arc<int> n = Arc<int>::make(42);
  EXPECT_EQ(s(KELM_FORMAT("{} {:?} {:>4}", n, n, n)), "42 42   42");
}

TEST(Arc, ClonesAndDropsAcrossThreads) {
  g_destroyed = 0;
  {
    Arc<Tracked> shared = Arc<Tracked>::make(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The clone is made on the spawning thread, so every worker owns a share before it starts.
      threads.emplace_back([mine = shared.clone()] {
        for (int i = 0; i < 10000; ++i) {
          Arc<Tracked> c = mine.clone();
          Weak<Tracked> w = Arc<Tracked>::downgrade(c);
          // `c` keeps the value alive, so the upgrade cannot fail however the other threads
          // interleave.
          EXPECT_TRUE(w.upgrade().is_some());
        }
      });
    }
    // Exact counts mean something only after the joins, once the workers' handles are gone.
    for (auto& t : threads) t.join();
    EXPECT_EQ(Arc<Tracked>::strong_count(shared), 1u);
    EXPECT_EQ(Arc<Tracked>::weak_count(shared), 0u);
  }
  EXPECT_EQ(g_destroyed.load(), 1);
}
