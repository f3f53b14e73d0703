// Once and SyncOnceCell: exactly one run under many first callers, waiters
// released after it, poisoning and the forced re-run, and the cell's
// set/get/try-init paths including a re-entrant producer.
#include "std/src/sync/once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/prelude.hpp"
#include "std/src/lazy.hpp"
#include "std/src/thread/mod.hpp"
#include "support/panic.hpp"

using kelm::Err;
using kelm::Ok;
using kelm::Result;
using kelm::String;
using kelm::Unit;
namespace ksync = kelm::std::sync;
namespace lazy = kelm::std::lazy;
namespace kthread = kelm::std::thread;
namespace test = kelm::test;

namespace {
// Races threads into one-time initialisation and checks who ran, who waited and what is left after
// a failure. A Once remembers a panic: ordinary calls then panic too, until a forced run
// completes. The cell, in contrast, goes back to empty when its producer fails or panics, so a
// later call can fill it. Shared atomics count runs and early releases, and they are read after
// the threads are joined.
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(Once, ManyFirstCallersRunTheInitialiserOnceAndAllWaitForIt) {
  // Rounds of fresh Onces; the initialiser is slow enough that the others
  // queue up as waiters behind it.
  for (int round = 0; round < 50; ++round) {
    ksync::Once once;
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<int> early{0};
    std::atomic<int> go{0};
    std::vector<kthread::JoinHandle<void>> ts;
    constexpr int N = 10;
    for (int t = 0; t < N; ++t)
      ts.push_back(kthread::spawn([&] {
        // Spinning until all ten threads have checked in makes them reach call_once nearly
        // together.
        go.fetch_add(1);
        while (go.load() < N) kthread::yield_now();
        once.call_once([&] {
          runs.fetch_add(1);
          // Rounds 0, 5, 10 and so on hold the initialiser for 2 ms and the others for 50 us,
          // which varies how many callers have to wait and how many find it done.
          std::this_thread::sleep_for(std::chrono::microseconds(round % 5 == 0 ? 2000 : 50));
          finished = true;
        });
        // The initialiser sets finished as its last act, so a caller that returns from call_once
        // and reads false was let go too soon.
        if (!finished.load()) early.fetch_add(1);
      }));
    for (auto& t : ts) ASSERT_TRUE(std::move(t).join().is_ok());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(early.load(), 0);
    EXPECT_TRUE(once.is_completed());
  }
}

TEST(Once, PanickingInitialiserPoisonsAndForceRunsAgain) {
  ksync::Once once;
  EXPECT_EQ(test::panic_message([&] { once.call_once([] { KELM_PANIC("init fails"); }); }), "init fails");
  EXPECT_FALSE(once.is_completed());
  // The empty closure cannot panic, so the message comes from the Once itself refusing an ordinary
  // call.
  EXPECT_EQ(test::panic_message([&] { once.call_once([] {}); }), "Once instance has previously been poisoned");
  // Waiters of a poisoned run see the poison too.
  bool saw_poison = false;
  // The forced form runs despite the poison, and st tells the closure about it. Returning normally
  // completes the Once and clears the poison.
  once.call_once_force([&](const ksync::OnceState& st) {
    saw_poison = st.poisoned();
    EXPECT_EQ(s(KELM_FORMAT("{:?}", st)), "OnceState { poisoned: true, set_state_on_drop_to: 3 }");
  });
  EXPECT_TRUE(saw_poison);
  EXPECT_TRUE(once.is_completed());
  int again = 0;
  // Once completed, neither form runs its closure, so the counter stays at 0.
  once.call_once([&] { ++again; });
  once.call_once_force([&](const ksync::OnceState&) { ++again; });
  EXPECT_EQ(again, 0);
  EXPECT_EQ(s(KELM_FORMAT("{:>12?}", once)), " Once { .. }");
}

TEST(Once, PoisonedWhileOthersWaitWakesThemAll) {
  ksync::Once once;
  std::atomic<bool> entered{false};
  std::atomic<int> poisoned_seen{0};
  auto runner = kthread::spawn([&] {
    (void)test::catch_panic([&] {
      once.call_once([&] {
        // Set from inside the initialiser, so the waiters start only after the run has begun. The
        // 50 ms pause gives them time to block before the panic. One that arrives late still finds
        // the poison, so the count of 4 does not depend on timing.
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        KELM_PANIC("late failure");
      });
    });
  });
  while (!entered.load()) kthread::yield_now();
  std::vector<kthread::JoinHandle<void>> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.push_back(kthread::spawn([&] {
      if (test::panic_message([&] { once.call_once([] {}); }) == "Once instance has previously been poisoned")
        poisoned_seen.fetch_add(1);
    }));
  ASSERT_TRUE(std::move(runner).join().is_ok());
  for (auto& w : waiters) ASSERT_TRUE(std::move(w).join().is_ok());
  EXPECT_EQ(poisoned_seen.load(), 4);
}

TEST(Once, PoisonThroughTheStateEndsPoisoned) {
  ksync::Once once;
  // The closure returns normally, yet the poison request made through the state decides how the
  // run ends.
  once.call_once_force([](const ksync::OnceState& st) { st.poison(); });
  EXPECT_FALSE(once.is_completed());
  EXPECT_EQ(test::panic_message([&] { once.call_once([] {}); }), "Once instance has previously been poisoned");
}

TEST(SyncOnceCell, SetGetAndInitOnce) {
  lazy::SyncOnceCell<String> cell;
  EXPECT_TRUE(cell.get().is_none());
  EXPECT_EQ(s(KELM_FORMAT("{:?}", cell)), "SyncOnceCell(Uninit)");
  EXPECT_TRUE(cell.set(String::from("first")).is_ok());
  auto again = cell.set(String::from("second"));
  ASSERT_TRUE(again.is_err());
  EXPECT_EQ(s(again.error()), "second");  // handed back
  EXPECT_EQ(s(*cell.get()), "first");
  EXPECT_EQ(s(cell.get_or_init([] { return String::from("never"); })), "first");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", cell)), "SyncOnceCell(\"first\")");
  // Taking the value also resets the cell, which is why the get_or_init below runs its closure,
  // unlike the one above.
  auto taken = cell.take();
  EXPECT_EQ(s(*taken), "first");
  EXPECT_FALSE(cell.is_initialized());
  EXPECT_EQ(s(cell.get_or_init([] { return String::from("after take"); })), "after take");
}

TEST(SyncOnceCell, FailedOrPanickingProducersLeaveItEmpty) {
  lazy::SyncOnceCell<int> cell;
  auto r = cell.get_or_try_init([]() -> Result<int, String> { return Err(String::from("no")); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(s(r.error()), "no");
  EXPECT_FALSE(cell.is_initialized());
  // A producer's panic reaches the caller but does not stick to the cell: the next attempt stores
  // 5.
  EXPECT_EQ(test::panic_message([&] { (void)cell.get_or_init([]() -> int { KELM_PANIC("producer panics"); }); }),
            "producer panics");
  EXPECT_FALSE(cell.is_initialized());
  auto ok = cell.get_or_try_init([]() -> Result<int, String> { return Ok(5); });
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(*ok.value(), 5);
  // The second closure sees the value where it stays.
  const int* pinned_at = nullptr;
  lazy::SyncOnceCell<int> pin;
  // The first closure makes the value and the second gets a reference to it in the cell. Equal
  // addresses show that it was not moved afterwards.
  const int& v = pin.get_or_init_pin([] { return 9; }, [&](int& x) { pinned_at = &x; });
  EXPECT_EQ(v, 9);
  EXPECT_EQ(pinned_at, &v);
}

TEST(SyncOnceCell, ReentrantInitialisationPanicsInsteadOfDeadlocking) {
  lazy::SyncOnceCell<int> cell;
  // The inner call starts while the outer producer is still running on the same thread, so waiting
  // for that producer could never end. After the panic the cell is empty, and the next call stores
  // its own 3.
  EXPECT_EQ(test::panic_message([&] {
              (void)cell.get_or_init([&] { return cell.get_or_init([] { return 1; }) + 1; });
            }),
            "reentrant init");
  EXPECT_FALSE(cell.is_initialized());
  EXPECT_EQ(cell.get_or_init([] { return 3; }), 3);
}

TEST(SyncOnceCell, RacingInitialisersAgreeOnOneValue) {
  lazy::SyncOnceCell<int> cell;
  std::atomic<int> produced{0};
  std::vector<kthread::JoinHandle<int>> ts;
  for (int t = 0; t < 8; ++t)
    ts.push_back(kthread::spawn([&, t] {
      return cell.get_or_init([&] {
        produced.fetch_add(1);
        return 100 + t;
      });
    }));
  // The main thread races too. Its -1 cannot be mistaken for a spawned thread's value, which lies
  // between 100 and 107.
  const int first = cell.get_or_init([] { return -1; });
  for (auto& t : ts) EXPECT_EQ(std::move(t).join().unwrap(), first);
  // produced counts only the spawned threads' closures. If thread 3 wins, first is 103 and the sum
  // is 1 + 0; if the main thread wins, first is -1 and the sum is 0 + 1.
  EXPECT_EQ(produced.load() + (first == -1 ? 1 : 0), 1);
}
