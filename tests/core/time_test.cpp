// Duration: the Debug form with its units, precision and rounding, the
// checked, saturating and panicking arithmetic, and float seconds.
#include "core/src/time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
constexpr u64 U64_MAX = std::numeric_limits<u64>::max();
// Nanoseconds of a full second or more are carried into the seconds by `new_`, so the arguments
// need not be normalised.
Duration d(u64 secs, u32 nanos) { return Duration::new_(secs, nanos); }
}  // namespace

TEST(DurationDebug, UnitsPrecisionAndRounding) {
  // Without a precision the fraction is printed as far as it has non-zero digits; with one it is
  // rounded or padded with zeros to that length. Rounding may carry into the whole part, as 1.96 s
  // at one decimal becomes 2.0s, but the unit stays: 1999950 ns at three decimals is 2.000ms. A
  // width adds no padding to the expected texts.
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:?}", Duration::from_millis(1500)), "1.5s"},
      {KELM_FORMAT("{:?}", Duration::from_millis(1)), "1ms"},
      {KELM_FORMAT("{:?}", Duration::from_micros(1)), "1\u00b5s"},
      {KELM_FORMAT("{:?}", Duration::from_nanos(1)), "1ns"},
      {KELM_FORMAT("{:?}", Duration::ZERO), "0ns"},
      {KELM_FORMAT("{:?}", d(1, 1)), "1.000000001s"},
      {KELM_FORMAT("{:?}", Duration::from_nanos(123'456'789)), "123.456789ms"},
      {KELM_FORMAT("{:?}", Duration::from_nanos(1'500)), "1.5\u00b5s"},
      {KELM_FORMAT("{:?}", Duration::from_nanos(999)), "999ns"},
      {KELM_FORMAT("{:.2?}", Duration::from_millis(1500)), "1.50s"},
      {KELM_FORMAT("{:.0?}", Duration::from_millis(1500)), "2s"},
      {KELM_FORMAT("{:.0?}", Duration::from_millis(1400)), "1s"},
      {KELM_FORMAT("{:.1?}", Duration::from_millis(1960)), "2.0s"},
      {KELM_FORMAT("{:.12?}", Duration::from_millis(1500)), "1.500000000000s"},
      {KELM_FORMAT("{:.3?}", Duration::from_nanos(1'999'950)), "2.000ms"},
      {KELM_FORMAT("{:.0?}", Duration::from_nanos(1'499)), "1\u00b5s"},
      {KELM_FORMAT("{:.2?}", Duration::from_nanos(7)), "7.00ns"},
      {KELM_FORMAT("{:+?}", Duration::from_secs(1)), "+1s"},
      {KELM_FORMAT("{:10?}|{:<8?}|", Duration::from_secs(1), Duration::from_millis(2)), "1s|2ms|"},
      {KELM_FORMAT("{:?}", Duration::MAX), "18446744073709551615.999999999s"},
      // Rounding the largest value up carries into a 21st digit, not to 0.
      {KELM_FORMAT("{:.0?}", Duration::MAX), "18446744073709551616s"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(DurationArith, TableOfResults) {
  // Dividing 7 s by 2 leaves a remainder of 1 s, which becomes 500000000 ns.
  EXPECT_EQ(d(7, 0) / 2, d(3, 500'000'000));
  EXPECT_EQ(d(1, 1) * 3, d(3, 3));
  EXPECT_EQ(3u * d(1, 1), d(3, 3));
  // The nanoseconds add up to 1100000000, so one second is carried; the subtraction below borrows
  // it back.
  EXPECT_EQ(d(1, 600'000'000) + d(0, 500'000'000), d(2, 100'000'000));
  EXPECT_EQ(d(2, 100'000'000) - d(0, 500'000'000), d(1, 600'000'000));
  EXPECT_EQ(d(0, 999'999'999) * 3, d(2, 999'999'997));
  // The remainder of the seconds is carried into the nanoseconds, and the
  // own nanoseconds are divided separately (truncation of each part).
  EXPECT_EQ(d(1, 1) / 3, d(0, 333'333'333));
  // Dividing the joined 5999999999 ns by 7 would give 857142857, one more, so this case pins down
  // the separate truncation.
  EXPECT_EQ(d(5, 999'999'999) / 7, d(0, 857'142'856));  // 714285714 + 142857142
  EXPECT_EQ(Duration::MAX / 1, Duration::MAX);
  // The value runs through 1 s, 1.5 s, 3 s, 2 s and 0.5 s, so each compound operator must store
  // its result for the next.
  Duration x = Duration::from_secs(1);
  x += Duration::from_millis(500);
  x *= 2;
  x -= Duration::from_secs(1);
  x /= 4;
  EXPECT_EQ(x, Duration::from_millis(500));
  EXPECT_EQ(Duration::new_(1, 2'500'000'000u), d(3, 500'000'000));
}

TEST(DurationArith, CheckedAndSaturatingAtTheEdges) {
  // The nanoseconds reach a full second and the carry no longer fits in the seconds. The next case
  // fills them to 999999999 without a carry and lands exactly on the maximum.
  EXPECT_EQ(d(U64_MAX, 999'999'999).checked_add(Duration::NANOSECOND), None);
  EXPECT_EQ(d(U64_MAX, 0).checked_add(d(0, 999'999'999)), Some(Duration::MAX));
  EXPECT_EQ(d(1, 0).checked_sub(d(2, 0)), None);
  // The seconds are equal, so the nanosecond that is lacking cannot be borrowed; one line down a
  // whole second is there to borrow from.
  EXPECT_EQ(d(1, 0).checked_sub(d(1, 1)), None);
  EXPECT_EQ(d(1, 0).checked_sub(d(0, 1)), Some(d(0, 999'999'999)));
  // Half of the maximum plus one is 2^63, the smallest number of whole seconds whose double no
  // longer fits in 64 bits.
  EXPECT_EQ(d(U64_MAX / 2 + 1, 0).checked_mul(2), None);
  EXPECT_EQ(d(U64_MAX, 500'000'000).checked_mul(2), None);  // the carry overflows
  EXPECT_EQ(d(1, 0).checked_div(0), None);
  // The saturating forms clamp to the nearest end of the range, the maximum on overflow and zero
  // when the result would be negative.
  EXPECT_EQ(Duration::MAX.saturating_add(Duration::SECOND), Duration::MAX);
  EXPECT_EQ(Duration::SECOND.saturating_sub(Duration::MAX), Duration::ZERO);
  EXPECT_EQ(Duration::MAX.saturating_mul(2), Duration::MAX);
  // Seconds decide the order first, and nanoseconds only count when the seconds are equal.
  EXPECT_LT(d(1, 999'999'999), d(2, 0));
  EXPECT_LT(d(1, 1), d(1, 2));
}

TEST(DurationArith, OperatorsPanicWithTheirTexts) {
  EXPECT_EQ(test::panic_message([] { (void)(Duration::MAX + Duration::NANOSECOND); }),
            "overflow when adding durations");
  EXPECT_EQ(test::panic_message([] { (void)(Duration::from_secs(1) - Duration::from_secs(2)); }),
            "overflow when subtracting durations");
  EXPECT_EQ(test::panic_message([] { (void)(Duration::MAX * 2); }), "overflow when multiplying duration by scalar");
  EXPECT_EQ(test::panic_message([] { (void)(Duration::SECOND / 0); }),
            "divide by zero error when dividing duration by scalar");
  // The extra nanoseconds make one whole second, which overflows seconds already at their maximum.
  EXPECT_EQ(test::panic_message([] { (void)Duration::new_(U64_MAX, 1'000'000'000); }), "overflow in Duration::new");
  auto caught = test::catch_panic([] { (void)Duration::new_(U64_MAX, 2'000'000'000u); });
  ASSERT_TRUE(caught);
  // The panic has to name this test file, where `new_` is called, and not the file that implements
  // it.
  EXPECT_EQ(caught->file, __FILE__);  // the caller's location
}

TEST(DurationFloat, ConversionsAndTheirPanics) {
  EXPECT_EQ(Duration::from_secs_f64(2.7), d(2, 700'000'000));
  EXPECT_EQ(Duration::from_secs_f64(0.0), Duration::ZERO);
  EXPECT_EQ(Duration::from_secs_f32(0.5f), d(0, 500'000'000));
  // This is 2^32, one more than 32 bits can hold, so the whole seconds have to be converted at a
  // greater width.
  EXPECT_EQ(Duration::from_secs_f64(4294967296.0), d(4294967296, 0));
  EXPECT_DOUBLE_EQ(d(2, 700'000'000).as_secs_f64(), 2.7);
  EXPECT_FLOAT_EQ(d(2, 700'000'000).as_secs_f32(), 2.7f);
  EXPECT_EQ(d(2, 700'000'000).mul_f64(3.14), d(8, 478'000'000));
  // The quotient is 0.85987261146..., which comes to 859872611 whole nanoseconds.
  EXPECT_EQ(d(2, 700'000'000).div_f64(3.14), d(0, 859'872'611));
  EXPECT_DOUBLE_EQ(d(2, 700'000'000).div_duration_f64(d(5, 400'000'000)), 0.5);
  // Smaller parts are cut off: the 2 ns vanish here, and 2003 ns count as 2 whole microseconds in
  // the next case.
  EXPECT_EQ(d(1, 2).as_millis(), 1000u);
  EXPECT_EQ(d(1, 2'003).as_micros(), 1'000'002u);
  // The total is 2^64 * 10^9 - 1, far beyond 64 bits, so both sides are computed in 128 bits.
  EXPECT_TRUE(Duration::MAX.as_nanos() == u128(U64_MAX) * 1'000'000'000 + 999'999'999);

  const char* negative = "cannot convert float seconds to Duration: value is negative";
  const char* too_big = "cannot convert float seconds to Duration: value is either too big or NaN";
  // A value of -1e-12 is less than a nanosecond from zero yet still counts as negative, so the
  // sign is judged before any rounding. 2^64 is the first whole second out of range, and it shares
  // its text with NaN and infinity.
  struct Case {
    f64 secs;
    const char* want;
  } cases[] = {
      {-1.0, negative},
      {-1e-12, negative},
      {std::nan(""), too_big},
      {std::numeric_limits<f64>::infinity(), too_big},
      {18446744073709551616.0, too_big},
  };
  for (const Case& c : cases) EXPECT_EQ(test::panic_message([&] { (void)Duration::from_secs_f64(c.secs); }), c.want);
}
