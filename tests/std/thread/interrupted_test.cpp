// Sleeping while a signal (no SA_RESTART) keeps interrupting the thread:
// an interrupted sleep goes on for the time that is left, so it ends
// neither early nor much late.
#include <gtest/gtest.h>

#include <chrono>

#include "std/src/thread/mod.hpp"
#include "std/src/time.hpp"
#include "support/interrupt.hpp"

using kelm::core::time::Duration;
using kelm::std::time::Instant;
namespace ti = kelm::test::interrupt;
using namespace std::chrono_literals;

TEST(InterruptedSleep, LastsItsWholeTime) {
  for (kelm::u64 ms : {1u, 30u, 120u}) {
    SCOPED_TRACE(ms);
    ti::SignalStorm storm(200us);
    const Instant start = Instant::now();
    kelm::std::thread::sleep(Duration::from_millis(ms));
    const Duration took = start.elapsed();
    EXPECT_GE(took.as_millis(), ms);
    EXPECT_LT(took.as_millis(), ms + 2000);
    if (ms >= 30) {
      // At least one interruption, so the sleep did resume; a loaded
      // machine may deliver far fewer than the timer's rate suggests.
      EXPECT_GT(storm.delivered(), 0);
    }
  }
}
