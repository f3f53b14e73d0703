/*
 * Checks the integer formatter by comparing its text with text made by other means: std::to_chars,
 * the C library's printf, std::to_string and digit-string arithmetic written out here. Random
 * values are drawn with a chosen limit on their bit length, turned into expected text by the
 * reference helpers, and compared with what KELM_FORMAT yields for the same value. Fixed tables
 * cover extremes, carries and padding that random values would seldom hit. The generators have
 * fixed seeds, so the same build meets the same values on every run. The last tests turn to sink
 * errors, the digit function and the digit-pair table.
 */
#include "core/src/fmt/num.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }

// ------------------------------------------------------------ oracles

template <class U>
std::string to_chars_str(U v, int base) {
  // The longest text is 64 binary digits plus a possible sign, so 80 bytes always suffice.
  // std::to_chars writes no terminator, which is why the string is cut at r.ptr.
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, base);
  return std::string(buf, r.ptr);
}

// 128-bit text from two 64-bit halves printed by the C library.
std::string u128_decimal(u128 v) {
  // 10^19 is the largest power of ten that fits in a u64, so every remainder modulo E19 fits one
  // too and has at most 19 digits.
  constexpr u64 E19 = 10000000000000000000ull;
  char buf[64];
  if (v <= ~u64(0)) {
    std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<u64>(v));
  } else if (v / E19 <= ~u64(0)) {
    // The lower chunk needs %019 or its leading zeros would vanish. For v = 2^64 the quotient is 1
    // and the remainder 8446744073709551616, which join to 18446744073709551616.
    std::snprintf(buf, sizeof buf, "%" PRIu64 "%019" PRIu64, static_cast<u64>(v / E19), static_cast<u64>(v % E19));
  } else {
    // From E19 * 2^64 upwards the quotient itself no longer fits a u64 and is split once more.
    // Three chunks are enough: the largest u128 has 39 digits, printed as "3" followed by two
    // chunks of 19.
    u128 hi = v / E19;
    std::snprintf(buf, sizeof buf, "%" PRIu64 "%019" PRIu64 "%019" PRIu64, static_cast<u64>(hi / E19),
                  static_cast<u64>(hi % E19), static_cast<u64>(v % E19));
  }
  return buf;
}
std::string i128_decimal(i128 v) {
  if (v >= 0) return u128_decimal(static_cast<u128>(v));
  // Negating as unsigned keeps the minimum in range: -2^127 has no positive i128 counterpart, but
  // 0 - 2^127 wraps to 2^127 in u128.
  return "-" + u128_decimal(u128(0) - static_cast<u128>(v));
}
// Valid for bases 2, 8 and 16 only. In binary and hex a 64-bit half is a whole number of digits
// (64 or 16), so the halves can be printed apart and the low one filled with zeros. Octal cannot
// be cut there, because 64 is not a multiple of 3.
std::string u128_radix(u128 v, int base) {
  u64 hi = static_cast<u64>(v >> 64), lo = static_cast<u64>(v);
  if (hi == 0) return to_chars_str(lo, base);
  int width = base == 2 ? 64 : 16;
  if (base == 8) {
    // 128 bits in octal: the low 63 bits are 21 digits, the rest above them.
    u128 high = v >> 63;
    u64 low = static_cast<u64>(v) & ((u64(1) << 63) - 1);
    std::string l = to_chars_str(low, 8);
    // The part above the low 63 bits has up to 65 bits, so the nested call may split again; what
    // is then left has at most 2 bits and ends the recursion. The largest u128 becomes "3", 21
    // sevens and 21 sevens.
    return u128_radix(high, 8) + std::string(21 - l.size(), '0') + l;
  }
  std::string l = to_chars_str(lo, base);
  return to_chars_str(hi, base) + std::string(width - l.size(), '0') + l;
}

std::string upper(std::string t) {
  for (char& c : t)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return t;
}

// Values of every bit length, so every digit count is reached.
template <class T>
T random_value(std::mt19937_64& rng) {
  using U = core::num::Unsigned<T>;
  u128 bits = (static_cast<u128>(rng()) << 64) | rng();
  // The length runs from 0 to the full width inclusive, 0 to 8 for a one-byte type. Drawing the
  // length first gives short values the same share as long ones, where plain random bits would
  // nearly always yield the longest digit counts.
  unsigned len = static_cast<unsigned>(rng() % (8 * sizeof(T) + 1));
  // The mask limits the value to len bits: len = 3 gives mask 7 and values 0 to 7. A length of 128
  // takes the bits whole, since shifting a u128 by 128 is undefined. Signed types turn negative
  // only at full length with the top bit set.
  U v = static_cast<U>(len == 0 ? 0 : len >= 128 ? bits : bits & ((u128(1) << len) - 1));
  return static_cast<T>(v);
}

template <class T>
std::string reference_decimal(T v) {
  // The 128-bit types go to the chunked printers because the standard does not promise
  // std::to_chars overloads for them. The branch must be if constexpr so that the to_chars call is
  // not even compiled for those types.
  if constexpr (sizeof(T) == 16) {
    if constexpr (core::num::is_signed<T>)
      return i128_decimal(v);
    else
      return u128_decimal(v);
  } else {
    return to_chars_str(v, 10);
  }
}
template <class T>
std::string reference_radix(T v, int base) {
  using U = core::num::Unsigned<T>;
  // Radix output shows the two's complement bits at the width of T, so i8(-1) is "ff". Without
  // this cast std::to_chars would print "-1".
  U bits = static_cast<U>(v);
  if constexpr (sizeof(T) == 16)
    return u128_radix(bits, base);
  else
    return to_chars_str(bits, base);
}

template <class T>
void check_random_against_oracles(std::mt19937_64& rng) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the remaining types
  // are still checked.
  for (int i = 0; i < 4000; ++i) {
    T v = random_value<T>(rng);
    std::string dec = reference_decimal(v);
    ASSERT_EQ(s(KELM_FORMAT("{}", v)), dec);
    ASSERT_EQ(s(KELM_FORMAT("{:?}", v)), dec);
    ASSERT_EQ(s(KELM_FORMAT("{:b}", v)), reference_radix(v, 2));
    ASSERT_EQ(s(KELM_FORMAT("{:o}", v)), reference_radix(v, 8));
    ASSERT_EQ(s(KELM_FORMAT("{:x}", v)), reference_radix(v, 16));
    ASSERT_EQ(s(KELM_FORMAT("{:X}", v)), upper(reference_radix(v, 16)));
    ASSERT_EQ(s(KELM_FORMAT("{:#x}", v)), "0x" + reference_radix(v, 16));
    ASSERT_EQ(s(KELM_FORMAT("{:x?}", v)), reference_radix(v, 16));
    ASSERT_EQ(s(KELM_FORMAT("{:X?}", v)), upper(reference_radix(v, 16)));
  }
}

}  // namespace

TEST(IntegerFormat, EveryWidthAndRadixMatchesToCharsOnRandomValues) {
  // One generator runs through all the calls, so adding, removing or moving a type changes the
  // values that later types see.
  std::mt19937_64 rng(20261220);
  check_random_against_oracles<u8>(rng);
  check_random_against_oracles<u16>(rng);
  check_random_against_oracles<u32>(rng);
  check_random_against_oracles<u64>(rng);
  check_random_against_oracles<u128>(rng);
  check_random_against_oracles<usize>(rng);
  check_random_against_oracles<i8>(rng);
  check_random_against_oracles<i16>(rng);
  check_random_against_oracles<i32>(rng);
  check_random_against_oracles<i64>(rng);
  check_random_against_oracles<i128>(rng);
  check_random_against_oracles<isize>(rng);
  // long long is a type of its own even where the fixed-width 64-bit types are defined as long, so
  // it may select a different overload and is tested separately.
  check_random_against_oracles<long long>(rng);
  check_random_against_oracles<unsigned long long>(rng);
}

TEST(IntegerFormat, PaddingMatchesPrintf) {
  std::mt19937_64 rng(7);
  char want[128];
  for (int i = 0; i < 3000; ++i) {
    i64 v = random_value<i64>(rng);
    // Widths run from 0 to 29 while a decimal i64 has at most 20 characters, so both padded and
    // overlong cases occur. The width reaches the formatter as argument 1, through "1$", and
    // printf through "*".
    usize w = rng() % 30;
    int wi = static_cast<int>(w);
    std::snprintf(want, sizeof want, "%*" PRId64, wi, v);
    ASSERT_EQ(s(KELM_FORMAT("{:1$}", v, w)), want);
    std::snprintf(want, sizeof want, "%-*" PRId64, wi, v);
    ASSERT_EQ(s(KELM_FORMAT("{:<1$}", v, w)), want);
    std::snprintf(want, sizeof want, "%0*" PRId64, wi, v);
    ASSERT_EQ(s(KELM_FORMAT("{:01$}", v, w)), want);
    std::snprintf(want, sizeof want, "%+0*" PRId64, wi, v);
    ASSERT_EQ(s(KELM_FORMAT("{:+01$}", v, w)), want);
    // The hex and octal conversions of printf take unsigned arguments, so a negative v is compared
    // through its 64-bit pattern.
    u64 u = static_cast<u64>(v);
    std::snprintf(want, sizeof want, "%0*" PRIx64, wi, u);
    ASSERT_EQ(s(KELM_FORMAT("{:01$x}", u, w)), want);
    std::snprintf(want, sizeof want, "%*" PRIo64, wi, u);
    ASSERT_EQ(s(KELM_FORMAT("{:1$o}", u, w)), want);
    if (u != 0) {  // printf drops the prefix of 0
      // The two prefix characters count towards the width on both sides: 255 at width 8 is
      // 0X0000FF from printf and 0x0000FF here, so only the character at index 1 has to be
      // changed.
      std::snprintf(want, sizeof want, "%#0*" PRIX64, wi, u);
      std::string got = s(KELM_FORMAT("{:#01$X}", u, w));
      ASSERT_EQ(got, std::string(want).replace(1, 1, "x"));  // the prefix stays lower-case
    }
  }
}

TEST(IntegerFormat, ExtremesOfEveryWidth) {
  EXPECT_EQ(s(KELM_FORMAT("{}", i8(-128))), "-128");
  EXPECT_EQ(s(KELM_FORMAT("{}", i16(-32768))), "-32768");
  EXPECT_EQ(s(KELM_FORMAT("{}", core::num::min_value<i64>())), "-9223372036854775808");
  EXPECT_EQ(s(KELM_FORMAT("{}", core::num::max_value<u64>())), "18446744073709551615");
  EXPECT_EQ(s(KELM_FORMAT("{}", core::num::max_value<u128>())), "340282366920938463463374607431768211455");
  EXPECT_EQ(s(KELM_FORMAT("{}", core::num::min_value<i128>())), "-170141183460469231731687303715884105728");
  EXPECT_EQ(s(KELM_FORMAT("{}", core::num::max_value<i128>())), "170141183460469231731687303715884105727");
  // A 19-digit chunk with inner zeros must keep them.
  EXPECT_EQ(s(KELM_FORMAT("{}", u128(10000000000000000000ull) * 10000000000000000000ull)),
            "100000000000000000000000000000000000000");
  EXPECT_EQ(s(KELM_FORMAT("{:b}", core::num::max_value<u128>())), std::string(128, '1'));
  // 128 bits make 42 groups of three plus two bits left over at the top, hence a leading 3
  // followed by 42 sevens.
  EXPECT_EQ(s(KELM_FORMAT("{:o}", core::num::max_value<u128>())), "3" + std::string(42, '7'));
  EXPECT_EQ(s(KELM_FORMAT("{:#X}", core::num::min_value<i128>())), "0x8" + std::string(31, '0'));
}

TEST(IntegerFormat, DecimalAtEveryDigitCountAndBitLengthBoundary) {
  // Where the digit count changes (10^k - 1, 10^k) and where the bit
  // length does (2^k - 1, 2^k), both signs, against the C++ library.
  std::vector<u64> values = {0, 1};
  // The last power of ten in a u64 is 10^19. Multiplying that by ten would wrap, so the step sets
  // p to 0 once p exceeds 10^18, and the p != 0 test ends the loop.
  for (u64 p = 10; p != 0 && p <= 10000000000000000000ull; p = p > 1000000000000000000ull ? 0 : p * 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
  }
  // The loop stops at k = 63 because shifting a u64 by 64 is undefined; 2^64 - 1 is added
  // separately below.
  for (int k = 1; k < 64; ++k) {
    values.push_back((u64(1) << k) - 1);
    values.push_back(u64(1) << k);
  }
  values.push_back(~u64(0));
  for (u64 v : values) {
    ASSERT_EQ(s(KELM_FORMAT("{}", v)), std::to_string(v));
    // Values of 2^63 and above become negative here, so each sign is reached from both n and m. At
    // v = 2^63 the two coincide, both being the i64 minimum.
    i64 n = static_cast<i64>(v), m = static_cast<i64>(0 - v);  // m = -n without overflow
    ASSERT_EQ(s(KELM_FORMAT("{}|{}|{:+}", n, m, n)), std::to_string(n) + "|" + std::to_string(m) + "|" +
                                                         (n >= 0 ? "+" : "") + std::to_string(n));
  }
}

TEST(IntegerFormat, RadixEdgeCases) {
  // In "{:#010b}" the width includes the prefix, so 5 gets eight digits after 0b. In "{:*^#8x}"
  // the four characters of 0xff leave four fill characters, two on each side.
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:b} {:o} {:x} {:X} {:e}", 0, 0, 0, 0, 0), "0 0 0 0 0e0"},
      {KELM_FORMAT("{:#b}", 5), "0b101"},
      {KELM_FORMAT("{:#o}", 8), "0o10"},
      {KELM_FORMAT("{:#X}", 255), "0xFF"},
      {KELM_FORMAT("{:#010b}", 5), "0b00000101"},
      {KELM_FORMAT("{:x}", i16(-1)), "ffff"},
      {KELM_FORMAT("{:x}", i8(-1)), "ff"},
      {KELM_FORMAT("{:x}", i32(-1)), "ffffffff"},
      {KELM_FORMAT("{:+x}", 255), "+ff"},
      {KELM_FORMAT("{:#b}", 0), "0b0"},
      {KELM_FORMAT("{:*^#8x}", 255), "**0xff**"},
      {KELM_FORMAT("{:x?}", 255), "ff"},
      {KELM_FORMAT("{:X?}", 255), "FF"},
      {KELM_FORMAT("{:?}", 255), "255"},
      {KELM_FORMAT("{:#x?}", 255), "0xff"},
      {KELM_FORMAT("{:5?}|{:<5?}", -3, 4), "   -3|4    "},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(IntegerFormat, ScientificNotation) {
  // Ties round away from zero: 1250 at one digit gives 1.3e3, where rounding to even would give
  // 1.2e3. A carry out of the leading digit raises the exponent, so 999 at one digit is 1.0e3 and
  // 95 at none is 1e2. Without a precision, trailing zeros are dropped.
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:e}", 1234), "1.234e3"},
      {KELM_FORMAT("{:e}", 1200), "1.2e3"},
      {KELM_FORMAT("{:e}", 0), "0e0"},
      {KELM_FORMAT("{:e}", 10), "1e1"},
      {KELM_FORMAT("{:e}", -5), "-5e0"},
      {KELM_FORMAT("{:+e}", 5), "+5e0"},
      {KELM_FORMAT("{:E}", 1234), "1.234E3"},
      {KELM_FORMAT("{:.2e}", 1234), "1.23e3"},
      {KELM_FORMAT("{:.2e}", 1235), "1.24e3"},
      {KELM_FORMAT("{:.1e}", 1250), "1.3e3"},
      {KELM_FORMAT("{:.5e}", 12), "1.20000e1"},
      {KELM_FORMAT("{:.0e}", 1234), "1e3"},
      {KELM_FORMAT("{:.1e}", 999), "1.0e3"},
      {KELM_FORMAT("{:.0e}", 95), "1e2"},
      {KELM_FORMAT("{:.3e}", 0), "0.000e0"},
      {KELM_FORMAT("{:e}", core::num::max_value<u64>()), "1.8446744073709551615e19"},
      {KELM_FORMAT("{:e}", core::num::min_value<i64>()), "-9.223372036854775808e18"},
      {KELM_FORMAT("{:e}", core::num::max_value<u128>()), "3.40282366920938463463374607431768211455e38"},
      {KELM_FORMAT("{:.0e}", core::num::max_value<u128>()), "3e38"},
      {KELM_FORMAT("{:.37e}", core::num::max_value<u128>()), "3.4028236692093846346337460743176821146e38"},
      {KELM_FORMAT("{:E}", core::num::min_value<i128>()), "-1.70141183460469231731687303715884105728E38"},
      {KELM_FORMAT("{:e}", i8(-128)), "-1.28e2"},
      // Width and the zero flag work as for floats.
      {KELM_FORMAT("{:10e}|{:<10e}|{:^10e}", 1234, 1234, 1234), "   1.234e3|1.234e3   | 1.234e3  "},
      {KELM_FORMAT("{:010e}", -1234), "-001.234e3"},
      {KELM_FORMAT("{:+010.1E}", 1234), "+00001.2E3"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
  // Added zeros beyond the 64 of one chunk.
  EXPECT_EQ(s(KELM_FORMAT("{:.70e}", 1)), "1." + std::string(70, '0') + "e0");
}

namespace {
// Round-half-up on the decimal digits of `digits` at `prec` fractional
// digits, the text way.
std::string reference_exp(std::string digits, bool negative, int prec) {
  // The exponent has to come from the full digit count, before any zeros are stripped: "1200"
  // gives 3, then shrinks to "12" and prints as 1.2e3.
  int exponent = static_cast<int>(digits.size()) - 1;
  std::string mant = digits;
  // A negative prec stands for no precision given. The size test keeps one digit, so that "0" does
  // not become empty.
  if (prec < 0) {
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  } else if (static_cast<int>(mant.size()) > prec + 1) {
    // The first dropped digit alone decides half-up rounding. It must be read before the resize
    // cuts it off.
    bool up = mant[prec + 1] >= '5';
    mant.resize(prec + 1);
    if (up) {
      int i = prec;
      while (i >= 0 && mant[i] == '9') mant[i--] = '0';
      // Every kept digit was a nine and is now zero. "999" at prec 1 keeps "99", turns it into
      // "00", then "100", and drops the last zero to leave "10" with exponent 3, printed as 1.0e3.
      if (i < 0) {
        mant.insert(mant.begin(), '1');
        mant.pop_back();
        ++exponent;
      } else {
        ++mant[i];
      }
    }
  } else {
    // "12" at prec 5 needs six digits, so four zeros are added and the result is 1.20000e1.
    mant.append(prec + 1 - mant.size(), '0');
  }
  std::string out = negative ? "-" : "";
  out += mant[0];
  if (mant.size() > 1) out += "." + mant.substr(1);
  return out + "e" + std::to_string(exponent);
}

template <class T>
void check_exp_against_reference(std::mt19937_64& rng) {
  for (int i = 0; i < 3000; ++i) {
    T v = random_value<T>(rng);
    // Runs of trailing zeros and nines stress the stripping and the carry.
    if (i % 3 == 1 && v > 100) v = static_cast<T>(v / 100 * 100);
    if (i % 3 == 2) v = static_cast<T>(v - v % 1000 + 999);
    std::string dec = reference_decimal(v);
    // reference_exp works on bare digits, so the sign is taken off here and passed separately.
    bool neg = dec[0] == '-';
    std::string digits = neg ? dec.substr(1) : dec;
    ASSERT_EQ(s(KELM_FORMAT("{:e}", v)), reference_exp(digits, neg, -1)) << dec;
    // Precisions go up to 41, past the 38 fractional digits of the longest u128, so zero filling
    // can occur for every type as well as rounding.
    usize prec = rng() % 42;
    ASSERT_EQ(s(KELM_FORMAT("{:.1$e}", v, prec)), reference_exp(digits, neg, static_cast<int>(prec)))
        << dec << " at " << prec;
  }
}
}  // namespace

TEST(IntegerFormat, ScientificMatchesTextRoundingOnRandomValues) {
  std::mt19937_64 rng(99);
  check_exp_against_reference<u32>(rng);
  check_exp_against_reference<i32>(rng);
  check_exp_against_reference<u64>(rng);
  check_exp_against_reference<i64>(rng);
  check_exp_against_reference<u128>(rng);
  check_exp_against_reference<i128>(rng);
}

namespace {
// A sink that fails once `budget` bytes have been accepted.
class FailingSink final : public core::fmt::Write {
 public:
  explicit FailingSink(usize budget) : budget_(budget) {}
  core::fmt::Result write_str(Str t) override {
    // A piece that does not fit is refused whole, leaving budget and text unchanged. A later,
    // shorter piece could still be accepted, so a formatter that ignored the error might finish
    // with Ok.
    if (t.len() > budget_) return Err(core::fmt::Error{});
    budget_ -= t.len();
    text_.append(t.data(), t.len());
    return Ok();
  }
  std::string text_;

 private:
  usize budget_;
};
}  // namespace

TEST(IntegerFormat, SinkErrorIsReturnedUnchanged) {
  // The outputs are 8, 8, 10 and 31 bytes long, so every budget here runs out before the end. Each
  // call gets its own sink because accepted bytes use up the budget.
  for (usize budget : {0, 1, 3}) {
    FailingSink a(budget), b(budget), c(budget), d(budget);
    EXPECT_TRUE(core::fmt::write(a, KELM_FORMAT_ARGS("{:>8}", 12345)).is_err());
    EXPECT_TRUE(core::fmt::write(b, KELM_FORMAT_ARGS("{:#x}", 0xabcdef)).is_err());
    EXPECT_TRUE(core::fmt::write(c, KELM_FORMAT_ARGS("{:010e}", -1234)).is_err());
    EXPECT_TRUE(core::fmt::write(d, KELM_FORMAT_ARGS("{}", u128(1) << 100)).is_err());
  }
  FailingSink ok(64);
  EXPECT_TRUE(core::fmt::write(ok, KELM_FORMAT_ARGS("{:>8}|{:#x}|{:e}", 12345, 255, 1200)).is_ok());
  EXPECT_EQ(ok.text_, "   12345|0xff|1.2e3");
}

TEST(IntegerFormat, DigitConversionRejectsValuesOutsideTheRadix) {
  EXPECT_EQ(core::fmt::num::radix_digit(15, 16, false), 'f');
  EXPECT_EQ(core::fmt::num::radix_digit(15, 16, true), 'F');
  EXPECT_EQ(core::fmt::num::radix_digit(7, 8, false), '7');
  // 16 is the first value with no digit in base 16. The message names the inclusive upper limit,
  // base - 1, and then the value. The ASSERT_TRUE must precede the use of caught, which holds
  // nothing to read if no panic occurred.
  auto caught = test::catch_panic([] { (void)core::fmt::num::radix_digit(16, 16, false); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "number not in the range 0..=15: 16");
  EXPECT_EQ(test::panic_message([] { (void)core::fmt::num::radix_digit(2, 2, false); }),
            "number not in the range 0..=1: 2");
}

TEST(IntegerFormat, DigitPairTableHoldsEveryPairInOrder) {
  for (int k = 0; k < 100; ++k) {
    // Pair k occupies positions 2k and 2k + 1, tens first: for k = 47, index 94 holds '4' and
    // index 95 holds '7'. Numbers below ten keep a leading '0'.
    EXPECT_EQ(core::fmt::num::DEC_DIGITS_LUT[2 * k], '0' + k / 10);
    EXPECT_EQ(core::fmt::num::DEC_DIGITS_LUT[2 * k + 1], '0' + k % 10);
  }
}
