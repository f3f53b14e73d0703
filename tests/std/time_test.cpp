// Instant and SystemTime over the real clocks: ordering on one thread, the
// difference operations and their panics, the wall clock against the
// epoch, and the Timespec arithmetic at the carry and overflow edges.
#include "std/src/time.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <limits>
#include <string>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
using kelm::std::time::Instant;
using kelm::std::time::SystemTime;
using kelm::std::time::SystemTimeError;
using kelm::std::time::UNIX_EPOCH;
namespace inner = kelm::std::sys::unix::time::inner;
using kelm::std::sys::unix::time::Timespec;

namespace {
::std::string s(const String& x) { return ::std::string(x.data(), x.len()); }
}  // namespace

TEST(Instant, NeverGoesBackwardsOnOneThread) {
  Instant prev = Instant::now();
  // Equal readings are allowed, since two calls can fall on the same clock value. ASSERT stops at
  // the first failure instead of reporting up to 200,000.
  for (int i = 0; i < 200'000; ++i) {
    Instant now = Instant::now();
    ASSERT_GE(now, prev);
    prev = now;
  }
}

TEST(Instant, DifferencesAndTheirPanics) {
  const Instant a = Instant::now();
  // Derived from a instead of read from the clock, so the differences below are exact.
  const Instant b = a + Duration::from_millis(5);
  EXPECT_EQ(b.duration_since(a), Duration::from_millis(5));
  EXPECT_EQ(b - a, Duration::from_millis(5));
  EXPECT_EQ(b - Duration::from_millis(5), a);
  // The same reversed pair is handled in three ways: the checked form gives None, the saturating
  // form gives zero, and duration_since and the minus operator panic.
  EXPECT_EQ(a.checked_duration_since(b), None);
  EXPECT_EQ(a.saturating_duration_since(b), Duration::ZERO);
  EXPECT_EQ(test::panic_message([&] { (void)a.duration_since(b); }), "supplied instant is later than self");
  EXPECT_EQ(test::panic_message([&] { (void)(a - b); }), "supplied instant is later than self");

  EXPECT_EQ(a.checked_add(Duration::MAX), None);
  EXPECT_EQ(a.checked_sub(Duration::MAX), None);
  EXPECT_EQ(test::panic_message([&] { (void)(a + Duration::MAX); }), "overflow when adding duration to instant");
  EXPECT_EQ(test::panic_message([&] { (void)(a - Duration::MAX); }),
            "overflow when subtracting duration from instant");
  Instant c = a;
  // The compound forms change c in place: plus 1 s, minus 500 ms, leaves it 500 ms after a.
  c += Duration::from_secs(1);
  c -= Duration::from_millis(500);
  EXPECT_EQ(c - a, Duration::from_millis(500));

  const Instant start = Instant::now();
  struct timespec req = {0, 20'000'000};
  ::nanosleep(&req, nullptr);
  EXPECT_GE(start.elapsed(), Duration::from_millis(20));
  // The upper bound is loose because a sleeping thread may be resumed late on a busy machine.
  EXPECT_LT(start.elapsed(), Duration::from_secs(10));
}

// The arguments are value, numerator and denominator. In the first case the true quotient exceeds
// 64 bits, so the cast keeps its low 64 bits and the function is expected to wrap in the same way.
TEST(Instant, MulDivAndTickConversion) {
  // Values whose plain product would overflow 64 bits.
  EXPECT_EQ(inner::mul_div_u64(::std::numeric_limits<u64>::max(), 125, 3), 
            static_cast<u64>(static_cast<u128>(::std::numeric_limits<u64>::max()) * 125 / 3));
  // 3,000,000,021 / 7 is 428,571,431 with remainder 4, so the result is rounded down.
  EXPECT_EQ(inner::mul_div_u64(1'000'000'007, 3, 7), 428'571'431u);
  EXPECT_EQ(test::panic_message([] { (void)inner::mul_div_u64(10, 1, 0); }), "attempt to divide by zero");
  // The quotient is 18,446,744,073, and one second more is 18,446,744,074,000,000,000 ns, just
  // above the u64 maximum.
  EXPECT_EQ(inner::checked_dur2intervals(Duration::new_(::std::numeric_limits<u64>::max() / 1'000'000'000 + 1, 0)),
            None);
  // One second and 5 ns give 1,000,000,005 intervals, so here an interval equals a nanosecond.
  EXPECT_EQ(inner::checked_dur2intervals(Duration::new_(1, 5)), Some(u64(1'000'000'005)));
}

TEST(SystemTime, AgainstTheEpochAndTheOsClock) {
  struct timeval before;
  ::gettimeofday(&before, nullptr);
  // Taken between two OS readings, so its whole seconds must lie between theirs, provided the wall
  // clock is not set back meanwhile.
  const SystemTime now = SystemTime::now();
  struct timeval after;
  ::gettimeofday(&after, nullptr);
  const Duration since = now.duration_since(UNIX_EPOCH).unwrap();
  EXPECT_GE(since.as_secs(), u64(before.tv_sec));
  EXPECT_LE(since.as_secs(), u64(after.tv_sec));
  EXPECT_EQ(since.subsec_nanos() % 1000, 0u);  // microseconds times 1000
  // A zero difference counts as success, not as an error.
  EXPECT_EQ(UNIX_EPOCH.duration_since(UNIX_EPOCH), Ok(Duration::ZERO));
  EXPECT_TRUE(now.elapsed().is_ok());
}

TEST(SystemTime, LaterTimeIsAnErrorValue) {
  const SystemTime t = UNIX_EPOCH + Duration::new_(10, 250'000'000);
  // Asking in the wrong order gives an error that carries the distance, so the caller still learns
  // the 10.25 s.
  auto r = UNIX_EPOCH.duration_since(t);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().duration(), Duration::new_(10, 250'000'000));
  EXPECT_EQ(s(KELM_FORMAT("{}", r.error())), "second time provided was later than self");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", r.error())), "SystemTimeError(10.25s)");
  // The description is worded differently from the displayed text above, and both are pinned.
  EXPECT_EQ(SystemTimeError::description(), Str("other time was not earlier than self"));
  EXPECT_EQ(t.duration_since(UNIX_EPOCH), Ok(Duration::new_(10, 250'000'000)));
  EXPECT_EQ(s(KELM_FORMAT("{:?}", t)), "SystemTime { tv_sec: 10, tv_nsec: 250000000 }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", inner::Instant{42})), "Instant { t: 42 }");
}

TEST(SystemTime, CarriesBorrowsAndOverflows) {
  // One nanosecond more makes 1,000,000,000, which carries into the seconds: {6, 0}.
  const SystemTime t = SystemTime::from_inner(inner::SystemTime{Timespec{5, 999'999'999}});
  EXPECT_EQ((t + Duration::NANOSECOND).as_inner().t, (Timespec{6, 0}));
  EXPECT_EQ((t - Duration::new_(0, 999'999'999)).as_inner().t, (Timespec{5, 0}));
  const SystemTime u = SystemTime::from_inner(inner::SystemTime{Timespec{5, 1}});
  // 1 - 2 is negative, so a second is borrowed: 1,000,000,001 - 2 = 999,999,999, with 4 seconds
  // left.
  EXPECT_EQ((u - Duration::new_(0, 2)).as_inner().t, (Timespec{4, 999'999'999}));
  // Before the epoch: negative seconds, still ordered and subtractable.
  const SystemTime before = UNIX_EPOCH - Duration::new_(1, 500'000'000);
  // Nanoseconds stay non-negative even before the epoch, so -1.5 s is stored as -2 s plus
  // 500,000,000 ns.
  EXPECT_EQ(before.as_inner().t, (Timespec{-2, 500'000'000}));
  EXPECT_EQ(UNIX_EPOCH.duration_since(before), Ok(Duration::new_(1, 500'000'000)));
  EXPECT_EQ(before.duration_since(UNIX_EPOCH).error().duration(), Duration::new_(1, 500'000'000));

  const SystemTime max = SystemTime::from_inner(inner::SystemTime{Timespec{INT64_MAX, 999'999'999}});
  // The nanosecond carries into seconds that are already at their maximum.
  EXPECT_EQ(max.checked_add(Duration::NANOSECOND), None);
  EXPECT_EQ(UNIX_EPOCH.checked_add(Duration::from_secs(u64(INT64_MAX) + 1)), None);
  // 0 - 2^63 would equal INT64_MIN, yet the result is None: a duration whose seconds do not fit a
  // signed 64-bit value is refused outright.
  EXPECT_EQ(UNIX_EPOCH.checked_sub(Duration::from_secs(u64(INT64_MAX) + 1)), None);
  const SystemTime min = SystemTime::from_inner(inner::SystemTime{Timespec{INT64_MIN, 0}});
  // The borrow would take the seconds below INT64_MIN.
  EXPECT_EQ(min.checked_sub(Duration::NANOSECOND), None);
  // SystemTime panics with the same wording as Instant, including the word "instant".
  EXPECT_EQ(test::panic_message([&] { (void)(max + Duration::NANOSECOND); }),
            "overflow when adding duration to instant");
  EXPECT_EQ(test::panic_message([&] { (void)(min - Duration::NANOSECOND); }),
            "overflow when subtracting duration from instant");
  // The whole span of the clock: u64 seconds hold it exactly.
  EXPECT_EQ(max.duration_since(min), Ok(Duration::new_(::std::numeric_limits<u64>::max(), 999'999'999)));
}
