// Condition-variable waits while a signal (no SA_RESTART) keeps
// interrupting the waiting thread: an interrupted wait is at most a
// spurious wake-up, so the `_while` forms return only once the condition
// is false, and a timed wait neither ends early nor hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "std/src/sync/condvar.hpp"
#include "support/interrupt.hpp"

using kelm::core::time::Duration;
using kelm::std::sync::Condvar;
using kelm::std::sync::Mutex;
using kelm::std::time::Instant;
namespace ti = kelm::test::interrupt;
using namespace std::chrono_literals;

TEST(InterruptedCondvar, WaitWhileSeesTheNotification) {
  Mutex<int> m(0);
  Condvar cv;
  std::thread setter([&] {
    for (int i = 1; i <= 5; ++i) {
      std::this_thread::sleep_for(10ms);
      *m.lock().unwrap() = i;
      cv.notify_all();
    }
  });
  {
    ti::SignalStorm storm(100us);
    auto g = cv.wait_while(m.lock().unwrap(), [](int& v) { return v < 5; }).unwrap();
    EXPECT_EQ(*g, 5);
    EXPECT_GT(storm.delivered(), 0);  // some arrived: the retry road ran
  }
  setter.join();
}

TEST(InterruptedCondvar, TimedWaitsLastTheirTime) {
  Mutex<bool> m(false);
  Condvar cv;
  ti::SignalStorm storm(100us);
  const Instant start = Instant::now();
  auto r = cv.wait_timeout_while(m.lock().unwrap(), Duration::from_millis(80), [](bool& ready) { return !ready; });
  const Duration took = start.elapsed();
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(r.value().second.timed_out());
  EXPECT_GE(took.as_millis(), 80u);
  EXPECT_LT(took.as_millis(), 5000u);
  EXPECT_GT(storm.delivered(), 0);  // some arrived: the retry road ran
}
