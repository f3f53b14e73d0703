// Condvar: waking real waiters, the two-mutex check, timed waits that are
// never early (zero, one nanosecond, and the 1000-year clamp of
// Duration::MAX), the deadline arithmetic, poisoning through a wait, and a
// notify race under load.
#include "std/src/sync/condvar.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/prelude.hpp"
#include "std/src/sys/unix/condvar.hpp"
#include "support/panic.hpp"

using kelm::Duration;
using kelm::String;
using kelm::u64;
using kelm::std::time::Instant;
namespace ksync = kelm::std::sync;
namespace unix_cv = kelm::std::sys::unix::condvar;
namespace test = kelm::test;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(Condvar, WaitWhileWakesOnNotify) {
  ksync::Mutex<bool> ready(false);
  ksync::Condvar cv;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *ready.lock().unwrap() = true;
    cv.notify_one();
  });
  auto g = cv.wait_while(ready.lock().unwrap(), [](bool& r) { return !r; }).unwrap();
  EXPECT_TRUE(*g);
  t.join();
  EXPECT_EQ(s(KELM_FORMAT("{:>16?}|{:?}", cv, ksync::WaitTimeoutResult(true))),
            "  Condvar { .. }|WaitTimeoutResult(true)");
}

TEST(Condvar, BoundToTheFirstMutexForLife) {
  ksync::Mutex<int> a(0), b(0);
  ksync::Condvar cv;
  (void)cv.wait_timeout(a.lock().unwrap(), Duration::from_nanos(1)).unwrap();
  EXPECT_EQ(test::panic_message([&] { (void)cv.wait_timeout(b.lock().unwrap(), Duration::from_nanos(1)); }),
            "attempted to use a condition variable with two mutexes");
  EXPECT_FALSE(a.is_poisoned());
  auto r = cv.wait_timeout(a.lock().unwrap(), Duration::from_nanos(1));
  EXPECT_TRUE(r.is_ok());
}

TEST(Condvar, TimedWaitsAreNeverEarly) {
  ksync::Mutex<int> m(0);
  ksync::Condvar cv;
  for (Duration d : {Duration::ZERO, Duration::from_nanos(1), Duration::from_millis(30)}) {
    const Instant start = Instant::now();
    auto r = cv.wait_timeout(m.lock().unwrap(), d).unwrap();
    if (r.second.timed_out()) {
      EXPECT_GE(start.elapsed(), d);
    }
  }
  // With a condition that never turns false, the total wait is at least
  // the duration, however often the platform wakes early.
  {
    const Instant start = Instant::now();
    auto r = cv.wait_timeout_while(m.lock().unwrap(), Duration::from_millis(40), [](int&) { return true; }).unwrap();
    EXPECT_TRUE(r.second.timed_out());
    EXPECT_GE(start.elapsed(), Duration::from_millis(40));
  }
  // A condition already false returns at once, not timed out.
  auto q = cv.wait_timeout_while(m.lock().unwrap(), Duration::ZERO, [](int&) { return false; }).unwrap();
  EXPECT_FALSE(q.second.timed_out());
  EXPECT_EQ(s(KELM_FORMAT("{:?}", q.second)), "WaitTimeoutResult(false)");
}

TEST(Condvar, MaxDurationIsClampedNotAnImmediateFailure) {
  // An unclamped deadline would make the platform's timed wait fail at
  // once; the waiter would then come back before the notification.
  ksync::Mutex<bool> done(false);
  ksync::Condvar cv;
  std::atomic<int> early_returns{0};
  std::thread waiter([&] {
    auto g = done.lock().unwrap();
    while (!*g) {
      auto r = cv.wait_timeout(std::move(g), Duration::MAX).unwrap();
      g = std::move(r.first);
      EXPECT_FALSE(r.second.timed_out());
      if (!*g) early_returns.fetch_add(1);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  *done.lock().unwrap() = true;
  cv.notify_all();
  waiter.join();
  EXPECT_LE(early_returns.load(), 2);  // spurious wake-ups are allowed, a busy loop is not
}

TEST(Condvar, DeadlineCarriesClampsAndSaturates) {
  struct Case {
    timeval now;
    Duration dur;
    timespec want;
  } cases[] = {
      {{100, 0}, Duration::new_(1, 1), {101, 1}},
      {{100, 500'000}, Duration::new_(0, 600'000'000), {101, 100'000'000}},
      {{100, 999'999}, Duration::new_(2, 999'999'999), {103, 999'998'999}},
      {{INT64_MAX - 1, 999'999}, Duration::from_secs(1), {INT64_MAX, 999'999'000}},
      {{INT64_MAX - 1, 999'999}, Duration::from_secs(2), unix_cv::TIMESPEC_MAX},
      {{INT64_MAX, 999'999}, Duration::new_(0, 1'000), unix_cv::TIMESPEC_MAX},
      {{1, 0}, Duration::MAX, unix_cv::TIMESPEC_MAX},
  };
  for (const Case& c : cases) {
    const timespec got = unix_cv::Condvar::deadline(c.now, c.dur);
    EXPECT_EQ(got.tv_sec, c.want.tv_sec);
    EXPECT_EQ(got.tv_nsec, c.want.tv_nsec);
  }
  EXPECT_EQ(unix_cv::MAX_WAIT, Duration::from_secs(31'536'000'000));
}

TEST(Condvar, WaitReportsAPoisonedMutexAndKeepsTheGuard) {
  ksync::Mutex<int> m(0);
  ksync::Condvar cv;
  std::thread([&] {
    (void)test::catch_panic([&] {
      auto g = m.lock().unwrap();
      KELM_PANIC("poison it");
    });
  }).join();
  auto g = m.lock().error().into_inner();
  auto r = cv.wait_timeout(std::move(g), Duration::from_millis(1));
  ASSERT_TRUE(r.is_err());
  auto pair = std::move(r).error().into_inner();
  *pair.first = 4;  // still held
  EXPECT_TRUE(m.try_lock().error().is_would_block());
}

TEST(Condvar, NotifyRaceUnderLoadLosesNothing) {
  // Producers hand out tokens one by one with notify_one; consumers take
  // them.  A lost wake-up leaves a consumer asleep and the count short.
  struct State {
    u64 tokens = 0;
    u64 taken = 0;
    bool closed = false;
  };
  ksync::Mutex<State> m;
  ksync::Condvar cv;
  constexpr int PRODUCERS = 4, CONSUMERS = 4, PER_PRODUCER = 20'000;
  std::vector<std::thread> ts;
  for (int c = 0; c < CONSUMERS; ++c)
    ts.emplace_back([&] {
      auto g = m.lock().unwrap();
      for (;;) {
        g = cv.wait_while(std::move(g), [](State& st) { return st.tokens == 0 && !st.closed; }).unwrap();
        if (g->tokens == 0) return;
        g->tokens -= 1;
        g->taken += 1;
      }
    });
  std::vector<std::thread> ps;
  for (int p = 0; p < PRODUCERS; ++p)
    ps.emplace_back([&] {
      for (int i = 0; i < PER_PRODUCER; ++i) {
        m.lock().unwrap()->tokens += 1;
        cv.notify_one();
      }
    });
  for (auto& p : ps) p.join();
  // Every token must be taken without further notifications (bounded).
  const Instant start = Instant::now();
  while (m.lock().unwrap()->tokens != 0 && start.elapsed() < Duration::from_secs(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(m.lock().unwrap()->tokens, 0u);
  m.lock().unwrap()->closed = true;
  cv.notify_all();
  for (auto& t : ts) t.join();
  EXPECT_EQ(m.lock().unwrap()->taken, u64(PRODUCERS) * PER_PRODUCER);
}
