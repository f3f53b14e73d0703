/*
 * Tests turning text into integers, through the decimal FromStr path and through from_str_radix
 * for radix 2 to 36, for widths from 8 to 128 bits. Helpers flatten a parse result into one
 * string, "ok" with the value or "err" with the kind's number, so success and failure are compared
 * by a single equality. Fixed cases pin the error kinds at the bounds of the types; random texts
 * then set the two paths against each other, against the C library, against formatted values and
 * against a plain text comparison. Each random test seeds one generator and passes it along, so
 * the order of calls decides which texts a type gets.
 */
#include "core/src/num/mod.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
using core::num::from_str_radix;
using core::num::IntErrorKind;
using core::str::FromStr;

namespace {

// Skips UTF-8 validation on purpose: random_text may place a lone 0xC3 byte, which is not valid
// UTF-8, and the parser should still get to see it.
Str str_of(const std::string& t) { return Str::from_utf8_unchecked(t.data(), t.size()); }

// The parse as text: the value in decimal, or the error kind's number.
template <class T>
std::string show(const Result<T, core::num::ParseIntError>& r) {
  if (r.is_err()) return "err" + std::to_string(static_cast<int>(r.error().kind()));
  T v = r.value();
  // std::to_string has no 128-bit overload, so the high and low halves are printed apart: 2^64 + 5
  // becomes "ok1:5".
  if constexpr (sizeof(T) == 16) {
    // Exact for these tests: they compare two parses of the same text.
    return "ok" + std::to_string(static_cast<i64>(v >> 64)) + ":" + std::to_string(static_cast<u64>(v));
  } else {
    return "ok" + std::to_string(v);
  }
}
// Must build the same text as the error branch of show, since the tests compare the two strings.
std::string kind(IntErrorKind k) { return "err" + std::to_string(static_cast<int>(k)); }

template <class T>
std::string parse10(const char* t) {
  return show(FromStr<T>::from_str(Str::from_c_str(t)));
}

}  // namespace

TEST(IntegerParse, EdgeCases) {
  EXPECT_EQ(parse10<i32>(""), kind(IntErrorKind::Empty));
  EXPECT_EQ(parse10<u32>(""), kind(IntErrorKind::Empty));
  // A sign with no digit after it counts as empty input, not as a bad digit.
  EXPECT_EQ(parse10<i32>("+"), kind(IntErrorKind::Empty));
  EXPECT_EQ(parse10<u32>("+"), kind(IntErrorKind::Empty));
  EXPECT_EQ(parse10<i32>("-"), kind(IntErrorKind::Empty));
  // For an unsigned type the minus is not a sign at all but a wrong byte, so even "-0" fails
  // although its value would fit.
  EXPECT_EQ(parse10<u32>("-"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<u32>("-0"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>("-0"), "ok0");
  EXPECT_EQ(parse10<i32>("+5"), "ok5");
  EXPECT_EQ(parse10<u8>("255"), "ok255");
  EXPECT_EQ(parse10<u8>("256"), kind(IntErrorKind::Overflow));
  EXPECT_EQ(parse10<i8>("-129"), kind(IntErrorKind::Underflow));
  // 128 itself does not fit in i8, so a parser that built the magnitude first and negated it
  // afterwards would wrongly reject this bound.
  EXPECT_EQ(parse10<i8>("-128"), "ok-128");
  EXPECT_EQ(parse10<i8>("128"), kind(IntErrorKind::Overflow));
  EXPECT_EQ(parse10<i32>("12a"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>(" 1"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>("1 "), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>("1_000"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>("0x10"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>("+-1"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>("--1"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i32>("٣"), kind(IntErrorKind::InvalidDigit));  // a non-ASCII digit
  // Leading zeros add length but no value, so the number of characters alone must not be taken as
  // an overflow.
  EXPECT_EQ(parse10<u32>("00000000000000000000004294967295"), "ok4294967295");
  EXPECT_EQ(parse10<u32>("4294967296"), kind(IntErrorKind::Overflow));
  EXPECT_EQ(parse10<i64>("-9223372036854775808"), "ok-9223372036854775808");
  EXPECT_EQ(parse10<i64>("-9223372036854775809"), kind(IntErrorKind::Underflow));
  EXPECT_EQ(parse10<i64>("9223372036854775808"), kind(IntErrorKind::Overflow));
  EXPECT_EQ(parse10<u64>("18446744073709551615"), "ok18446744073709551615");
  EXPECT_EQ(parse10<u64>("18446744073709551616"), kind(IntErrorKind::Overflow));
  // The first offending byte decides: an overflow before a bad digit is an
  // overflow, a bad digit before the overflow is a bad digit.
  EXPECT_EQ(parse10<u8>("999x"), kind(IntErrorKind::Overflow));
  // Traced for u8: 9, then 99, then x stops the parse before the last 9 could overflow. In "999x"
  // above, the third digit already makes 999, which is over 255, before x is reached.
  EXPECT_EQ(parse10<u8>("99x9"), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(parse10<i8>("-999x"), kind(IntErrorKind::Underflow));
}

TEST(IntegerParse, OneHundredTwentyEightBitExtremes) {
  auto u = FromStr<u128>::from_str("340282366920938463463374607431768211455");
  ASSERT_TRUE(u.is_ok());
  EXPECT_EQ(u.value(), core::num::max_value<u128>());
  EXPECT_EQ(FromStr<u128>::from_str("340282366920938463463374607431768211456").error().kind(), IntErrorKind::Overflow);
  auto i = FromStr<i128>::from_str("-170141183460469231731687303715884105728");
  ASSERT_TRUE(i.is_ok());
  EXPECT_EQ(i.value(), core::num::min_value<i128>());
  EXPECT_EQ(FromStr<i128>::from_str("-170141183460469231731687303715884105729").error().kind(),
            IntErrorKind::Underflow);
  EXPECT_EQ(FromStr<i128>::from_str("170141183460469231731687303715884105728").error().kind(), IntErrorKind::Overflow);
  // In radix 2 the maximum is exactly 128 ones; a one followed by 128 zeros is 2^128, the first
  // value that no longer fits.
  EXPECT_EQ(from_str_radix<u128>(str_of(std::string(128, '1')), 2).value(), core::num::max_value<u128>());
  EXPECT_EQ(from_str_radix<u128>(str_of("1" + std::string(128, '0')), 2).error().kind(), IntErrorKind::Overflow);
  EXPECT_EQ(from_str_radix<i128>("-80000000000000000000000000000000", 16).value(), core::num::min_value<i128>());
}

TEST(IntegerParse, RadixDigitsAndLetters) {
  // Each z is worth 35, so the value is 35 * 36 + 35 = 1295, and upper and lower case letters
  // count the same.
  EXPECT_EQ(show(from_str_radix<i32>("zz", 36)), "ok1295");
  EXPECT_EQ(show(from_str_radix<i32>("Zz", 36)), "ok1295");
  EXPECT_EQ(show(from_str_radix<u8>("ff", 16)), "ok255");
  EXPECT_EQ(show(from_str_radix<u8>("FF", 16)), "ok255");
  EXPECT_EQ(show(from_str_radix<u8>("100", 16)), kind(IntErrorKind::Overflow));
  EXPECT_EQ(show(from_str_radix<i8>("-80", 16)), "ok-128");
  EXPECT_EQ(show(from_str_radix<i8>("-81", 16)), kind(IntErrorKind::Underflow));
  EXPECT_EQ(show(from_str_radix<u32>("12", 2)), kind(IntErrorKind::InvalidDigit));
  // The letter a is worth 10, so it is no digit in radix 10 and becomes one in radix 11.
  EXPECT_EQ(show(from_str_radix<u32>("a", 10)), kind(IntErrorKind::InvalidDigit));
  EXPECT_EQ(show(from_str_radix<u32>("a", 11)), "ok10");
  EXPECT_EQ(show(from_str_radix<u32>("g", 16)), kind(IntErrorKind::InvalidDigit));
  // Bytes next to the letters and digits in ASCII are not digits.
  for (const char* t : {"/", ":", "@", "[", "`", "{"})
    EXPECT_EQ(show(from_str_radix<u32>(Str::from_c_str(t), 36)), kind(IntErrorKind::InvalidDigit)) << t;
  EXPECT_EQ(show(from_str_radix<u32>("", 16)), kind(IntErrorKind::Empty));
}

TEST(IntegerParse, RadixOutsideTwoToThirtySixPanicsAtTheFixedSite) {
  for (u32 radix : {0u, 1u, 37u, 1000u}) {
    auto caught = test::catch_panic([radix] { (void)from_str_radix<i32>("1", radix); });
    ASSERT_TRUE(caught) << radix;
    EXPECT_EQ(caught->message, "from_str_radix_int: must lie in the range `[2, 36]` - found " + std::to_string(radix));
    // File and line are those of a fixed place in the library, not of the caller, and the test
    // pins both as part of the panic.
    EXPECT_EQ(caught->file, "library/core/src/num/mod");
    EXPECT_EQ(caught->line, 814u);
  }
  // Both ends of the range are accepted; the text "1" is a valid number in either radix.
  EXPECT_FALSE(test::catch_panic([] { (void)from_str_radix<u128>("1", 2); }));
  EXPECT_FALSE(test::catch_panic([] { (void)from_str_radix<u128>("1", 36); }));
}

namespace {

// Random texts of sign, digits of the radix and a few wrong bytes.
std::string random_text(std::mt19937_64& rng, u32 radix, bool wrong_bytes) {
  static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string t;
  // One text in eight starts with a plus and two in eight with a minus; the rest have no sign.
  switch (rng() % 8) {
    case 0:
      t = "+";
      break;
    case 1:
    case 2:
      t = "-";
      break;
    default:
      break;
  }
  // Up to 44 digits, which in decimal is more than the 39 of the largest u128. Zero is possible
  // too, so a text may be empty or a bare sign.
  usize len = rng() % 45;
  // Leading zeros and long runs of the largest digit sit near the limits.
  int style = static_cast<int>(rng() % 4);
  // Style 1 turns the first half into zeros and style 2 repeats the largest digit of the radix;
  // the other two styles leave the digits random.
  for (usize i = 0; i < len; ++i) {
    u32 d = static_cast<u32>(rng() % radix);
    if (style == 1 && i < len / 2) d = 0;
    if (style == 2) d = radix - 1;
    // Digit values from 10 up index the lower case letters directly, and adding 26 moves to the
    // upper case copy: 10 picks a or, at index 36, A.
    char c = d < 10 ? DIGITS[d] : DIGITS[d + (rng() % 2 ? 26 : 0)];
    t += c;
  }
  if (wrong_bytes && !t.empty() && rng() % 4 == 0) {
    static const char WRONG[] = " _-+.x/:@[`{\xc3";
    // The size is reduced by one so that the terminating zero is never picked. A plus or minus
    // that lands in front can still give a valid text, which is fine because the caller compares
    // two parsers instead of expecting an error.
    t[rng() % t.size()] = WRONG[rng() % (sizeof(WRONG) - 1)];
  }
  return t;
}

// The decimal text of a bound of T, with a digit changed, added or dropped:
// the overflow tests sit exactly there.
template <class T>
std::string near_bound_text(std::mt19937_64& rng) {
  std::string t;
  if (core::num::is_signed<T> && rng() % 2)
    t = std::to_string(static_cast<long long>(core::num::min_value<T>()));
  else
    t = std::to_string(static_cast<unsigned long long>(core::num::max_value<T>()));
  // Skips the minus, so that changing a digit or inserting a zero leaves the sign alone.
  usize first = t[0] == '-' ? 1 : 0;
  switch (rng() % 4) {
    case 0:
      // For i8 this can turn -128 into -129, one past the bound, or into -120, well inside it; the
      // new digit may also equal the old one.
      t[first + rng() % (t.size() - first)] = static_cast<char>('0' + rng() % 10);
      break;
    case 1:
      t += static_cast<char>('0' + rng() % 10);
      break;
    case 2:
      t.pop_back();
      break;
    default:
      break;
  }
  // The zero goes between sign and digits, which makes the text longer without changing its value.
  if (rng() % 8 == 0) t.insert(first, "0");
  return t;
}

template <class T>
void check_fast_path_equals_generic(std::mt19937_64& rng) {
  for (int i = 0; i < 20000; ++i) {
    // Even rounds sit at the bounds of T and odd rounds are free texts with wrong bytes. Neither
    // has a known answer; the test only demands that both paths give the same value or the same
    // error kind.
    std::string t = i % 2 ? random_text(rng, 10, true) : near_bound_text<T>(rng);
    ASSERT_EQ(show(FromStr<T>::from_str(str_of(t))), show(from_str_radix<T>(str_of(t), 10))) << t;
  }
}

// Where the C library's strtoll/strtoull take the same texts as ours
// (a sign, digits, nothing else; no '-' for unsigned types, no "0x" for
// radix 16) the results must agree, with ERANGE and the type's bounds as
// overflow and underflow.
template <class T>
void check_against_strtol(std::mt19937_64& rng) {
  for (int i = 0; i < 20000; ++i) {
    u32 radix = 2 + static_cast<u32>(rng() % 35);
    std::string t = random_text(rng, radix, false);
    std::string digits = t;
    // The stripped copy only serves the filters below; both parsers get the full text with its
    // sign.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.erase(0, 1);
    // With no digits the C function converts nothing and returns 0, while our parser reports an
    // error.
    if (digits.empty()) continue;
    // strtoull accepts a minus and negates the result in unsigned arithmetic, where our parser
    // reports a wrong digit.
    if (!core::num::is_signed<T> && t[0] == '-') continue;
    if (radix == 16 && digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) continue;
    auto got = from_str_radix<T>(str_of(t), radix);
    // The C functions set errno on overflow but don't reset it on success, so an old ERANGE would
    // spoil the next round.
    errno = 0;
    char* end = nullptr;
    std::string want;
    if constexpr (core::num::is_signed<T>) {
      long long v = std::strtoll(t.c_str(), &end, static_cast<int>(radix));
      // Confirms that the C function consumed the whole text; otherwise its value would belong to
      // a shorter number than ours.
      ASSERT_EQ(end, t.c_str() + t.size()) << t;
      // ERANGE covers values beyond 64 bits and the two comparisons cover narrower types: for i8,
      // "-200" comes back as -200, lies below -128 and is expected as an underflow.
      if (errno == ERANGE || v > core::num::max_value<T>() || v < core::num::min_value<T>())
        want = kind(t[0] == '-' ? IntErrorKind::Underflow : IntErrorKind::Overflow);
      else
        want = "ok" + std::to_string(static_cast<T>(v));
    } else {
      unsigned long long v = std::strtoull(t.c_str(), &end, static_cast<int>(radix));
      ASSERT_EQ(end, t.c_str() + t.size()) << t;
      if (errno == ERANGE || v > core::num::max_value<T>())
        want = kind(IntErrorKind::Overflow);
      else
        want = "ok" + std::to_string(static_cast<T>(v));
    }
    ASSERT_EQ(show(got), want) << t << " in radix " << radix;
  }
}

}  // namespace

TEST(IntegerParse, DecimalFastPathEqualsGenericPathOnRandomTexts) {
  std::mt19937_64 rng(1);
  check_fast_path_equals_generic<u8>(rng);
  check_fast_path_equals_generic<u16>(rng);
  check_fast_path_equals_generic<u32>(rng);
  check_fast_path_equals_generic<u64>(rng);
  check_fast_path_equals_generic<usize>(rng);
  check_fast_path_equals_generic<i8>(rng);
  check_fast_path_equals_generic<i16>(rng);
  check_fast_path_equals_generic<i32>(rng);
  check_fast_path_equals_generic<i64>(rng);
  check_fast_path_equals_generic<isize>(rng);
  check_fast_path_equals_generic<long long>(rng);
}

// The 128-bit types are absent because strtoll and strtoull stop at 64 bits; they are covered by
// the two tests that follow.
TEST(IntegerParse, AgreesWithStrtollAndStrtoullInEveryRadix) {
  std::mt19937_64 rng(2);
  check_against_strtol<u8>(rng);
  check_against_strtol<u16>(rng);
  check_against_strtol<u32>(rng);
  check_against_strtol<u64>(rng);
  check_against_strtol<i8>(rng);
  check_against_strtol<i16>(rng);
  check_against_strtol<i32>(rng);
  check_against_strtol<i64>(rng);
}

TEST(IntegerParse, FormattedValuesOfEveryWidthParseBack) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    u128 bits = (static_cast<u128>(rng()) << 64) | rng();
    // A shift of 0 to 127 spreads the values over all lengths; without it nearly every number
    // would have close to the full number of digits.
    bits >>= rng() % 128;
    // Only a draw that was not shifted can have the top bit set, so those are the ones that turn
    // negative here.
    i128 sv = static_cast<i128>(bits);
    String t = KELM_FORMAT("{}", sv);
    ASSERT_EQ(FromStr<i128>::from_str(t.as_str()).value(), sv);
    String u = KELM_FORMAT("{}", bits);
    ASSERT_EQ(FromStr<u128>::from_str(u.as_str()).value(), bits);
    String x = KELM_FORMAT("{:x}", bits);
    // Works because the plain hexadecimal format writes no 0x prefix, which the parser would
    // refuse.
    ASSERT_EQ(from_str_radix<u128>(x.as_str(), 16).value(), bits);
    String o = KELM_FORMAT("{:o}", bits);
    ASSERT_EQ(from_str_radix<u128>(o.as_str(), 8).value(), bits);
    i32 v32 = static_cast<i32>(rng());
    String d = KELM_FORMAT("{}", v32);
    ASSERT_EQ(FromStr<i32>::from_str(d.as_str()).value(), v32);
  }
}

TEST(IntegerParse, OneHundredTwentyEightBitOverflowIsExactlyAboveTheMaximum) {
  // A digit text is above the maximum exactly when it is longer than its
  // 39 digits, or as long and greater as text.
  const std::string max = "340282366920938463463374607431768211455";
  std::mt19937_64 rng(4);
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    // Lengths 37 to 40 lie on both sides of the maximum's 39 digits.
    usize len = 37 + rng() % 4;
    bool follow = rng() % 2;  // copy a prefix of the maximum, then diverge
    for (usize k = 0; k < len; ++k) {
      // Each place keeps following the maximum with a chance of 11 in 12. The size check protects
      // the index for the 40th digit, where a full copy of the maximum overflows after all.
      if (follow && k < max.size() && rng() % 12 != 0)
        t += max[k];
      else {
        follow = false;
        t += static_cast<char>('0' + rng() % 10);
      }
    }
    // For a text of zeros only the search returns npos, and the minimum turns that into the text's
    // length, so substr yields an empty string instead of throwing.
    std::string stripped = t.substr(std::min(t.find_first_not_of('0'), t.size()));
    bool above = stripped.size() > max.size() || (stripped.size() == max.size() && stripped > max);
    auto r = FromStr<u128>::from_str(str_of(t));
    ASSERT_EQ(r.is_err(), above) << t;
    if (above) {
      ASSERT_EQ(r.error().kind(), IntErrorKind::Overflow);
      // A magnitude above the u128 maximum is also far beyond the lower bound of i128, so the same
      // digits with a minus must underflow.
      ASSERT_EQ(FromStr<i128>::from_str(str_of("-" + t)).error().kind(), IntErrorKind::Underflow);
    } else {
      String back = KELM_FORMAT("{}", r.value());
      ASSERT_EQ(std::string(back.data(), back.len()), stripped.empty() ? "0" : stripped);
    }
  }
}
