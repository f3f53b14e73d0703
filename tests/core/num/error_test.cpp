/*
 * Checks the integer error types from three sides: their texts, the conversions that produce them,
 * and the panic shown when one is unwrapped. Formatted results are copied into std::string so they
 * can be compared with literals. Narrowing is first tested at hand-picked limits and then on
 * random values, where a round trip through static_cast serves as the reference. The last test
 * parses bad text and catches the resulting panic to examine its message and source file.
 */
#include "core/src/num/error.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
using core::num::IntErrorKind;
using core::num::ParseIntError;
using core::num::TryFromIntError;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(ParseIntError, TextsDescriptionsAndDebugOfEveryKind) {
  struct Case {
    IntErrorKind kind;
    const char* text;
    const char* name;
  } cases[] = {
      {IntErrorKind::Empty, "cannot parse integer from empty string", "Empty"},
      {IntErrorKind::InvalidDigit, "invalid digit found in string", "InvalidDigit"},
      {IntErrorKind::Overflow, "number too large to fit in target type", "Overflow"},
      {IntErrorKind::Underflow, "number too small to fit in target type", "Underflow"},
      {IntErrorKind::Zero, "number would be zero for non-zero type", "Zero"},
  };
  int value = 0;
  for (const Case& c : cases) {
    // The table must follow the enum's order, because the counter also checks that the kinds are
    // numbered 0, 1, 2 and so on without gaps.
    EXPECT_EQ(static_cast<int>(c.kind), value++);
    ParseIntError e(c.kind);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.description(), Str::from_c_str(c.text));
    EXPECT_EQ(s(KELM_FORMAT("{}", e)), c.text);
    EXPECT_EQ(s(KELM_FORMAT("{:?}", c.kind)), c.name);
    EXPECT_EQ(s(KELM_FORMAT("{:?}", e)), std::string("ParseIntError { kind: ") + c.name + " }");
  }
  // Display pads like any text.
  EXPECT_EQ(s(KELM_FORMAT("[{:>32}]", ParseIntError(IntErrorKind::InvalidDigit))),
            "[   invalid digit found in string]");
  // Precision cuts the text to its first seven characters, and the space after the word is the
  // seventh.
  EXPECT_EQ(s(KELM_FORMAT("{:.7}", ParseIntError(IntErrorKind::Empty))), "cannot ");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", ParseIntError(IntErrorKind::Overflow))), "ParseIntError {\n    kind: Overflow,\n}");
}

TEST(TryFromIntError, TextsAndDebug) {
  TryFromIntError e;
  EXPECT_EQ(TryFromIntError::description(), Str("out of range integral type conversion attempted"));
  EXPECT_EQ(s(KELM_FORMAT("{}", e)), "out of range integral type conversion attempted");
  // The message has 47 characters, so a width of 50 leaves three spaces.
  EXPECT_EQ(s(KELM_FORMAT("{:>50}|", e)), "   out of range integral type conversion attempted|");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", e)), "TryFromIntError(())");
  // The error carries a unit value, which the alternate form prints on its own indented line.
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", e)), "TryFromIntError(\n    (),\n)");
}

TEST(TryFrom, NarrowingAtTheBoundsOfEveryPair) {
  using core::convert::try_from;
  EXPECT_EQ(try_from<u8>(255).value(), 255);
  EXPECT_TRUE(try_from<u8>(256).is_err());
  // A negative source must be refused for an unsigned target, even though a cast would wrap -1 to
  // 255.
  EXPECT_TRUE(try_from<u8>(-1).is_err());
  EXPECT_EQ(try_from<i8>(-128).value(), -128);
  EXPECT_TRUE(try_from<i8>(-129).is_err());
  EXPECT_TRUE(try_from<i8>(128u).is_err());
  EXPECT_EQ(try_from<u32>(i64(4294967295)).value(), 4294967295u);
  EXPECT_TRUE(try_from<u32>(i64(4294967296)).is_err());
  // 2^63 is one more than the largest i64; a cast would turn it into the most negative value.
  EXPECT_TRUE(try_from<i64>(u64(1) << 63).is_err());
  EXPECT_EQ(try_from<u64>(core::num::max_value<i64>()).value(), ~u64(0) >> 1);
  EXPECT_TRUE(try_from<u64>(i128(-1)).is_err());
  EXPECT_TRUE(try_from<u64>(u128(1) << 64).is_err());
  // 2^64 - 1 is the largest value that fits, directly below the refused 2^64 of the line before.
  EXPECT_EQ(try_from<u64>((u128(1) << 64) - 1).value(), ~u64(0));
  EXPECT_TRUE(try_from<i128>(core::num::max_value<u128>()).is_err());
  EXPECT_EQ(try_from<u128>(core::num::max_value<i128>()).value(), core::num::max_value<u128>() >> 1);
  EXPECT_TRUE(try_from<u128>(core::num::min_value<i128>()).is_err());
  EXPECT_EQ(try_from<i128>(core::num::min_value<i64>()).value(), core::num::min_value<i64>());
  EXPECT_EQ(try_from<usize>(isize(7)).value(), 7u);
  EXPECT_TRUE(try_from<usize>(isize(-7)).is_err());
  EXPECT_EQ(try_from<i16>(u8(200)).value(), 200);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", try_from<u8>(300).error())), "TryFromIntError(())");
}

TEST(TryFrom, AgreesWithRoundTripOnRandomValues) {
  // A conversion is lossless exactly when converting back gives the same
  // value and the sign survives.
  std::mt19937_64 rng(5);
  auto check = [](auto v, auto target) {
    using T = decltype(target);
    auto r = core::convert::try_from<T>(v);
    T narrowed = static_cast<T>(v);
    // The round trip alone is not enough. An i64 of -1 cast to u64 and back is -1 again, although
    // u64 cannot hold it; the differing signs reveal the loss. The same goes for a u64 of 2^63
    // cast to i64.
    bool lossless = static_cast<decltype(v)>(narrowed) == v && ((narrowed < 0) == (v < 0));
    EXPECT_EQ(r.is_ok(), lossless);
    if (r.is_ok()) {
      EXPECT_EQ(r.value(), narrowed);
    }
  };
  for (int i = 0; i < 20000; ++i) {
    // Shifting by a random 0 to 63 bits spreads the magnitudes. Unshifted 64-bit values would
    // almost never fit the narrow targets, leaving the success path nearly untested. The signed
    // shift keeps negative values negative.
    i64 v = static_cast<i64>(rng()) >> (rng() % 64);
    u64 u = rng() >> (rng() % 64);
    check(v, u8{});
    check(v, i8{});
    check(v, u16{});
    check(v, i16{});
    check(v, u32{});
    check(v, i32{});
    check(v, u64{});
    check(u, i64{});
    check(u, i32{});
    check(u, u8{});
  }
}

TEST(ParseIntError, UnwrapPanicShowsTheDebugForm) {
  // Parsing stops at the a after two good digits, so the error is InvalidDigit and unwrap panics
  // with it.
  auto caught = test::catch_panic([] { (void)core::str::FromStr<i32>::from_str("12a").unwrap(); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "called `Result::unwrap()` on an `Err` value: ParseIntError { kind: InvalidDigit }");
  // The panic must name the file that called unwrap, not the header that implements it.
  EXPECT_EQ(caught->file, __FILE__);
}
