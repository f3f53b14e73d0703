// The channel pieces the library keeps: wake-up tokens across real threads,
// the synchronous flavour's queue of blocked senders, and the receive
// errors' texts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "alloc/src/prelude.hpp"
#include "std/src/sync/mpsc/blocking.hpp"
#include "std/src/sync/mpsc/mod.hpp"
#include "std/src/sync/mpsc/sync.hpp"
#include "std/src/thread/mod.hpp"

using kelm::Duration;
using kelm::String;
using kelm::std::time::Instant;
namespace mpsc = kelm::std::sync::mpsc;
namespace blocking = kelm::std::sync::mpsc::blocking;
namespace kthread = kelm::std::thread;

namespace {
// Exercises one-shot hand-offs between a wait token and its signal token, first alone and then
// through a queue whose nodes hold the signal halves. Waiting consumes its token, so the scenarios
// build fresh pairs, while the signal half can be called again and reports whether that call did
// the waking. Most waits have a deadline, often one that has already come, so the outcome shows
// the token's state without blocking. The formatting checks turn library strings into std::string
// for gtest to compare.
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(Tokens, SignalWakesTheWaiterOnce) {
  auto [wait, signal] = blocking::tokens();
  auto h = kthread::spawn([signal = std::move(signal)] {
    kthread::sleep_ms(20);
    const bool first = signal.signal();
    const bool second = signal.signal();
    return first && !second;
  });
  std::move(wait).wait();
  // The join carries back first && !second, so it is true only if the first signal reported a
  // wake-up and the repeat did not.
  EXPECT_TRUE(std::move(h).join().unwrap());
}

TEST(Tokens, WaitMaxUntilTimesOutOrWakes) {
  {
    auto [wait, signal] = blocking::tokens();
    // A deadline in the past: false at once, with no notification consumed.
    EXPECT_FALSE(std::move(wait).wait_max_until(Instant::now() - Duration::from_millis(1)));
  }
  {
    auto [wait, signal] = blocking::tokens();
    const Instant start = Instant::now();
    // The deadline and the elapsed check share one start, so a wait that ended before 30 ms would
    // fail the next line.
    EXPECT_FALSE(std::move(wait).wait_max_until(start + Duration::from_millis(30)));
    EXPECT_GE(start.elapsed(), Duration::from_millis(30));
  }
  {
    auto [wait, signal] = blocking::tokens();
    auto h = kthread::spawn([signal = std::move(signal)] { (void)signal.signal(); });
    // The signal may land before or after the wait begins. The 30 seconds are only an upper bound.
    EXPECT_TRUE(std::move(wait).wait_max_until(Instant::now() + Duration::from_secs(30)));
    ASSERT_TRUE(std::move(h).join().is_ok());
  }
  {
    // A signal through the machine-word form.
    auto [wait, signal] = blocking::tokens();
    const kelm::usize word = std::move(signal).cast_to_usize();
    EXPECT_TRUE(blocking::SignalToken::cast_from_usize(word).signal());
    // The deadline has come by the time it is checked, so true means that a signal already sent
    // wins over an expired clock.
    EXPECT_TRUE(std::move(wait).wait_max_until(Instant::now()));
  }
}

TEST(SyncQueue, DequeuesOldestFirstAndWakesItsThread) {
  mpsc::sync::Queue q;
  EXPECT_TRUE(q.dequeue().is_none());
  mpsc::sync::Node a, b;
  auto wa = q.enqueue(a);
  auto wb = q.enqueue(b);
  auto first = q.dequeue();
  ASSERT_TRUE(first.is_some());
  EXPECT_TRUE(a.token.is_none());  // taken out of the oldest node
  EXPECT_TRUE(b.token.is_some());
  EXPECT_TRUE(first->signal());
  EXPECT_TRUE(std::move(wa).wait_max_until(Instant::now()));
  EXPECT_FALSE(q.is_empty());
  auto second = q.dequeue();
  ASSERT_TRUE(second.is_some());
  EXPECT_TRUE(q.is_empty());
  EXPECT_TRUE(q.dequeue().is_none());
  // Dequeuing b's token is not enough to wake its waiter; only signal() does that.
  EXPECT_FALSE(std::move(wb).wait_max_until(Instant::now()));  // never signalled
}

TEST(RecvErrors, TextsAndDebugForms) {
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", mpsc::RecvError{}, mpsc::RecvError{})), "receiving on a closed channel|RecvError");
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", mpsc::TryRecvError::Empty, mpsc::TryRecvError::Empty)),
            "receiving on an empty channel|Empty");
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", mpsc::TryRecvError::Disconnected, mpsc::TryRecvError::Disconnected)),
            "receiving on a closed channel|Disconnected");
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", mpsc::RecvTimeoutError::Timeout, mpsc::RecvTimeoutError::Timeout)),
            "timed out waiting on channel|Timeout");
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", mpsc::RecvTimeoutError::Disconnected, mpsc::RecvTimeoutError::Disconnected)),
            "channel is empty and sending half is closed|Disconnected");
  // The text has 29 characters, so width 32 puts three spaces before it.
  EXPECT_EQ(s(KELM_FORMAT("[{:>32}]", mpsc::TryRecvError::Empty)), "[   receiving on an empty channel]");
  EXPECT_EQ(mpsc::to_try_recv_error(mpsc::RecvError{}), mpsc::TryRecvError::Disconnected);
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?}", mpsc::sync::Failure::Empty, mpsc::sync::Failure::Disconnected)),
            "Empty Disconnected");
}
