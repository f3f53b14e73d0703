// The range-for protocol: each item is built in the cursor's storage by
// `next`, destroyed before the following `next`, and a panic from either
// leaves nothing destroyed twice and nothing behind.
#include <gtest/gtest.h>

#include <vector>

#include "core/src/iter/protocol.hpp"
#include "support/panic.hpp"
#include "support/tracked.hpp"

using namespace kelm;
using kelm::test::at_every_position;
using kelm::test::Op;
using kelm::test::Tracked;

namespace {

// Yields `Tracked(1) .. Tracked(n)`, each built in its `Option` (no
// temporary), recording how many items were alive each time `next` was
// entered and how many moves happened outside it; `panic_at` (from 1) makes
// that call panic.
class Counter : public core::iter::RangeFor<Counter> {
 public:
  explicit Counter(int n, int panic_at = 0) : n_(n), panic_at_(panic_at), moves_at_exit_(Tracked::count(Op::Move)) {}
  Option<Tracked> next() {
    alive_at_next.push_back(Tracked::live());
    moves_between += Tracked::count(Op::Move) - moves_at_exit_;
    ++calls_;
    if (calls_ == panic_at_) core::panicking::panic("next panicked");
    Option<Tracked> out;
    if (calls_ <= n_) out.emplace(calls_);
    moves_at_exit_ = Tracked::count(Op::Move);
    return out;
  }
  core::iter::SizeHint size_hint() const { return {0, None}; }
  std::vector<usize> alive_at_next;
  long moves_between = 0;

 private:
  int n_, panic_at_, calls_ = 0;
  long moves_at_exit_;
};

TEST(RangeFor, BuildsEachItemInPlaceAndDropsItBeforeTheNext) {
  Counter c(4);
  std::vector<int> seen;
  for (Tracked& t : c) seen.push_back(t.value);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Tracked::live(), 0u);
  // Every call finds the previous item gone: none is held across `next`.
  EXPECT_EQ(c.alive_at_next, (std::vector<usize>(5, 0)));
  // The cursor moves no item: each stays where `next` built it.
  EXPECT_EQ(c.moves_between, 0);
}

TEST(RangeFor, APanickingDestructorLeavesNothingTwiceAndNothingBehind) {
  // Each item's destruction in turn panics: on a step, or (left by the
  // `break`) in the cursor's own destruction.
  at_every_position(
      Op::Destroy, [] { return 0; },
      [](int&) {
        Counter c(5);
        for (Tracked& t : c)
          if (t.value == 4) break;
      },
      [](int&, bool) {});
}

TEST(RangeFor, APanickingNextEndsTheLoopWithNoItemHeld) {
  for (int at : {1, 2, 4}) {
    SCOPED_TRACE(at);
    int bodies = 0;
    auto caught = test::catch_panic([&] {
      Counter c(5, at);
      for (Tracked& t : c) {
        ++bodies;
        EXPECT_EQ(t.value, bodies);
      }
    });
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->message, "next panicked");
    EXPECT_EQ(bodies, at - 1);
    EXPECT_EQ(Tracked::live(), 0u);
  }
}

}  // namespace
