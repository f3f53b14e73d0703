// Digit generation: decoding, the shortest and exact strategies against
// std::to_chars and glibc printf, and the fallback from the fast strategy
// to the exact one.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "../exact_rational.hpp"
#include "../test_scale.hpp"
#include "core/src/num/flt2dec/decoder.hpp"
#include "core/src/num/flt2dec/estimator.hpp"
#include "core/src/num/flt2dec/strategy/dragon.hpp"
#include "core/src/num/flt2dec/strategy/grisu.hpp"
#include "support/panic.hpp"

using namespace kelm;
using namespace kelm::core::num::flt2dec;
using decoder::Decoded;
using decoder::FullDecoded;
namespace grisu = strategy::grisu;
namespace dragon = strategy::dragon;
using kelm::test::panic_message;

namespace {

// The digits and k stand for the value 0.d1d2d3... times 10^k, so 100.0 is "1" with k=3 and 0.1 is
// "1" with k=0. Equality also looks at the number of digits, so "10" and "1" with the same k
// differ.
struct Out {
  std::string digits;
  int k;
  bool operator==(const Out&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Out& o) { return os << o.digits << " k=" << o.k; }

// Copies the characters into a string, so a result can outlive the stack buffer that each helper
// below formats into.
Out out(Digits d) { return {std::string(reinterpret_cast<const char*>(d.digits.as_ptr()), d.digits.len()), d.exp}; }

template <class F>
Decoded dec(F v) {
  // Zero, infinities and NaN have no finite part. The check is an EXPECT because ASSERT needs a
  // void function, so a wrong kind is reported and the function still returns; callers filter such
  // values out first.
  auto d = decoder::decode(v);
  EXPECT_EQ(d.decoded.kind, FullDecoded::Kind::Finite);
  return d.decoded.finite;
}

template <class F>
Out shortest(F v) {
  u8 buf[MAX_SIG_DIGITS];
  return out(grisu::format_shortest(dec(v), buf));
}
template <class F>
Out dragon_shortest(F v) {
  u8 buf[MAX_SIG_DIGITS];
  return out(dragon::format_shortest(dec(v), buf));
}
// The limit is the lowest decimal position that may be produced: 2.5 with limit 0 stops at the
// units and gives "2". The default is the smallest i16, so that len alone decides where the digits
// end.
template <class F>
Out exact(F v, usize len, i16 limit = -32768) {
  // No call may ask for a len above 1100, the size of this array, because the slice is built from
  // len without a check here.
  u8 buf[1100];
  return out(grisu::format_exact(dec(v), Slice<u8>(buf, len), limit));
}
template <class F>
Out dragon_exact(F v, usize len, i16 limit = -32768) {
  u8 buf[1100];
  return out(dragon::format_exact(dec(v), Slice<u8>(buf, len), limit));
}

// Shortest digits and k from std::to_chars in scientific form.
template <class F>
Out oracle_shortest(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  auto epos = s.find('e');
  std::string mant = s.substr(0, epos);
  mant.erase(std::remove(mant.begin(), mant.end(), '.'), mant.end());
  // Scientific form has one digit before the point, while k counts from a point in front of the
  // first digit, hence the extra one: 0.1 prints as 1e-01 and gives k = -1 + 1 = 0.
  return {mant, std::stoi(s.substr(epos + 1)) + 1};
}

unsigned __int128 to_int(const std::string& d) {
  unsigned __int128 v = 0;
  for (char c : d) v = v * 10 + unsigned(c - '0');
  return v;
}

// Compares our shortest digits with the oracle's; where they differ the
// value must be an exact tie between the two candidates and ours the upper.
template <class F>
void check_shortest(F v, u64& ties) {
  // Zero has no finite decoding, and the bit-pattern sweeps do produce it.
  if (v == 0) return;
  Out ours = shortest(v), want = oracle_shortest(v);
  if (ours == want) return;
  // Equal length and equal k put both digit strings on the same scale; only then can they be
  // compared as integers that differ by one in the last place.
  ASSERT_EQ(ours.digits.size(), want.digits.size()) << v;
  ASSERT_EQ(ours.k, want.k) << v;
  unsigned __int128 a = to_int(ours.digits), b = to_int(want.digits);
  ASSERT_EQ(a, b + 1) << "not the upper candidate for " << v;
  int e;
  // frexp leaves m in [0.5, 1), so scaling it by the width of the significand gives an integer
  // without rounding, and v is exactly mant * 2^(e - bits).
  F m = std::frexp(v, &e);
  constexpr int bits = std::numeric_limits<F>::digits;
  u64 mant = u64(std::ldexp(m, bits));
  // The midpoint of the candidates is (a + b) / 2 units of the last digit, so the doubled sum is
  // passed to stay in integers. The unit is 10^(k - n) for n digits: with k=16 and 17 digits it is
  // a tenth.
  ASSERT_TRUE(kelm::test::equals_half_decimal(mant, e - bits, a + b, ours.k - int(ours.digits.size())))
      << "differs from the oracle without a tie: " << v;
  ++ties;
}

}  // namespace

TEST(Decode, ClassesAndBoundaries) {
  EXPECT_EQ(decoder::decode(0.0).decoded.kind, FullDecoded::Kind::Zero);
  EXPECT_TRUE(decoder::decode(-0.0).negative);
  EXPECT_EQ(decoder::decode(HUGE_VAL).decoded.kind, FullDecoded::Kind::Infinite);
  EXPECT_EQ(decoder::decode(std::nan("")).decoded.kind, FullDecoded::Kind::Nan);
  // The value is the first field times two to the fourth: 2 * 2^-1075 is 2^-1074, the smallest
  // subnormal. The two middle fields are the distances, in the same unit, to the ends of the
  // interval that rounds to this value.
  EXPECT_EQ(dec(5e-324), (Decoded{2, 1, 1, -1075, false}));
  // At a power of two the gap above is twice the gap below, hence 1 and 2 instead of 1 and 1. The
  // mantissa gets one more bit of scaling so that both half gaps remain integers.
  EXPECT_EQ(dec(1.0), (Decoded{u64(1) << 54, 1, 2, -54, true}));
  EXPECT_EQ(dec(3.0), (Decoded{u64(3) << 52, 1, 1, -52, true}));
  // An odd significand makes the last field false: a number exactly on an end of the interval
  // would round to the even neighbour, so the ends are not included.
  EXPECT_EQ(dec(1.0 + 0x1p-52), (Decoded{(u64(1) << 53) + 2, 1, 1, -53, false}));
  EXPECT_EQ(dec(2.2250738585072014e-308), (Decoded{u64(1) << 54, 1, 2, -1076, true}));
  EXPECT_EQ(dec(1.0f), (Decoded{u64(1) << 25, 1, 2, -25, true}));
  EXPECT_EQ(dec(1e-45f), (Decoded{2, 1, 1, -150, false}));
}

TEST(Estimator, NeverOverestimatesByMoreThanOne) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    // The mask clears the sign and the lowest exponent bit. The exponent field then can't be all
    // ones, so no infinity or NaN is drawn and only zero needs skipping.
    double v = std::bit_cast<double>(rng() & 0x7FEF'FFFF'FFFF'FFFF);
    if (v == 0) continue;
    Decoded d = dec(v);
    int k = estimator::estimate_scaling_factor(d.mant, d.exp);
    int true_k = oracle_shortest(v).k;  // 10^(true_k - 1) <= v < 10^true_k
    // The estimate may be one too low but not too high, so a caller has just one direction to
    // correct. For 1.0, whose k is 1, both 0 and 1 pass.
    EXPECT_TRUE(k == true_k || k == true_k - 1) << v;
  }
}

TEST(Shortest, PublishedEdgeCases) {
  EXPECT_EQ(shortest(5e-324), (Out{"5", -323}));
  EXPECT_EQ(shortest(1.7976931348623157e308), (Out{"17976931348623157", 309}));
  EXPECT_EQ(shortest(0.1), (Out{"1", 0}));
  EXPECT_EQ(shortest(1.0), (Out{"1", 1}));
  EXPECT_EQ(shortest(100.0), (Out{"1", 3}));
  EXPECT_EQ(shortest(2.0), (Out{"2", 1}));
  EXPECT_EQ(shortest(2.2250738585072014e-308), (Out{"22250738585072014", -307}));
  EXPECT_EQ(shortest(1.0f), (Out{"1", 1}));
  EXPECT_EQ(shortest(3.4028235e38f), (Out{"34028235", 39}));
  EXPECT_EQ(shortest(1e-45f), (Out{"1", -44}));
  // An exact tie between two 17-digit candidates: the fast strategy gives up
  // and the exact one rounds up.
  double tie = 5873740144812981.0 / 4;
  u8 buf[MAX_SIG_DIGITS];
  EXPECT_TRUE(grisu::format_shortest_opt(dec(tie), buf).is_none());
  // The value is 1468435036203245.25, halfway between the endings 45.2 and 45.3. The exact
  // strategy takes the upper one, while to_chars keeps the even last digit, which is why
  // check_shortest tolerates ties.
  EXPECT_EQ(shortest(tie), (Out{"14684350362032453", 16}));
  EXPECT_EQ(oracle_shortest(tie), (Out{"14684350362032452", 16}));
}

// Intervals a unit wide around a 61-bit mantissa come from no float; their
// shortest digits run past 17.  With room the fast strategy still agrees
// with the exact one; with the minimum buffer it stops at its end.
TEST(Shortest, NarrowIntervalsBeyondSeventeenDigits) {
  std::mt19937_64 rng(61);
  usize longest = 0;
  for (int i = 0; i < 2000; ++i) {
    // The mantissa lies in [2^60 - 2, 2^61 - 3], so adding the upper distance of 1 stays below the
    // 2^61 that the strategies require. The low bit of i alternates between included and excluded
    // interval ends.
    Decoded d{(u64(1) << 60) + (rng() >> 4) % (u64(1) << 60) - 2, 1, 1, i16(int(rng() % 200) - 100), bool(i & 1)};
    u8 a[32], b[32];
    Option<Digits> g = grisu::format_shortest_opt(d, a);
    if (g.is_none()) continue;
    EXPECT_EQ(out(*g), out(dragon::format_shortest(d, b))) << d.mant << " " << d.exp;
    longest = std::max(longest, g->digits.len());
  }
  // Makes sure the sweep really got past 17 digits; without it the loop could pass while testing
  // only ordinary lengths.
  EXPECT_GT(longest, MAX_SIG_DIGITS);
  // The interval reaches from ...947 to ...949 and holds no multiple of ten, so no digit can be
  // dropped and all 19 are needed.
  Decoded wide{(u64(1) << 61) - 4, 1, 1, 0, true};  // 2305843009213693948: 19 digits
  u8 big[32];
  EXPECT_EQ(out(grisu::format_shortest(wide, big)), (Out{"2305843009213693948", 19}));
  u8 small[MAX_SIG_DIGITS];
  // Seventeen digits fill the buffer, and writing the eighteenth at index 17 trips the bounds
  // check.
  EXPECT_EQ(panic_message([&] { (void)grisu::format_shortest_opt(wide, small); }),
            "index out of bounds: the len is 17 but the index is 17");
}

TEST(Shortest, RandomF64AgreeWithToChars) {
  std::mt19937_64 rng(20261220);
  u64 ties = 0, gave_up = 0;
  const u64 n = kelm::test::cases(20'000'000);
  for (u64 i = 0; i < n; ++i) {
    u64 bits = rng() & 0x7FFF'FFFF'FFFF'FFFF;
    // An exponent field of 0x7FF means infinity or NaN, which have no digits to compare.
    if ((bits >> 52) == 0x7FF || bits == 0) continue;
    double v = std::bit_cast<double>(bits);
    check_shortest(v, ties);
    // A failed ASSERT inside check_shortest only leaves that helper, so the loop has to stop
    // itself or it would go on reporting for millions of values.
    if (HasFatalFailure()) return;
    if (i % 64 == 0) {
      u8 buf[MAX_SIG_DIGITS];
      if (grisu::format_shortest_opt(dec(v), buf).is_none()) {
        ++gave_up;
        // After the fast strategy gives up, shortest takes its digits from the exact one, so this
        // comparison covers the fallback; the other branch compares two independent results.
        EXPECT_EQ(dragon_shortest(v), shortest(v));
      } else {
        EXPECT_EQ(dragon_shortest(v), shortest(v)) << v;
      }
    }
  }
  RecordProperty("ties", std::to_string(ties));
  RecordProperty("grisu_gave_up", std::to_string(gave_up));
}

TEST(Shortest, TiesAmongLargeValuesWithFewFractionBits) {
  // Values in [2^50, 2^54) with quarter or half units are where two 17-digit
  // candidates can be equally close; sweep them densely.
  std::mt19937_64 rng(99);
  u64 ties = 0;
  for (u64 i = 0; i < kelm::test::cases(2'000'000); ++i) {
    // The shift and the set bit give an integer in [2^52, 2^53). Dividing it by 1, 2, 4 or 8 is
    // exact and leaves at most three fraction bits.
    double v = std::ldexp(double((rng() >> 11) | (u64(1) << 52)), -int(rng() % 4));
    check_shortest(v, ties);
    if (HasFatalFailure()) return;
  }
  // Without a tie the tolerant branch of check_shortest would never run here, and the sweep would
  // prove nothing about it.
  EXPECT_GT(ties, 0u) << "the sweep should meet exact ties";
  RecordProperty("ties", std::to_string(ties));
}

TEST(Shortest, InterestingF32Patterns) {
  std::mt19937 rng(5);
  u64 ties = 0;
  // Stopping before exponent 255 leaves out infinities and NaNs. A fraction of 0 is a power of
  // two, with its uneven interval, and exponent 0 covers the subnormals.
  for (u32 exp = 0; exp < 255; ++exp) {
    const u32 fixed[] = {0, 1, 2, 3, 0x7FFFFF, 0x7FFFFE, 0x400000, 0x400001, 0x3FFFFF};
    for (u32 m : fixed) check_shortest(std::bit_cast<float>(exp << 23 | m), ties);
    for (int i = 0; i < int(kelm::test::cases(4000)); ++i)
      check_shortest(std::bit_cast<float>(u32(exp << 23 | (rng() & 0x7FFFFF))), ties);
    if (HasFatalFailure()) return;
  }
  // Every subnormal and the first normals.
  for (u32 bits = 1; bits < (u32(2) << 23); bits += u32(kelm::test::CASE_DIVISOR)) {
    // Patterns below 2^24 have an exponent field of 0 or 1. The step is 1 in full builds and 50
    // under the sanitizers, so those visit only a sample.
    check_shortest(std::bit_cast<float>(bits), ties);
    if (HasFatalFailure()) return;
  }
}

TEST(Exact, PublishedEdgeCases) {
  EXPECT_EQ(exact(0.1, 3), (Out{"100", 0}));
  EXPECT_EQ(exact(2.0 / 3.0, 3), (Out{"667", 0}));
  // A tie with no digit produced rounds up, and the carry digit is appended.
  EXPECT_EQ(exact(0.5, 1024, 0), (Out{"1", 1}));
  EXPECT_EQ(dragon_exact(0.5, 1024, 0), (Out{"1", 1}));
  // Once a digit has been produced a tie goes to the even digit: 2.5 stays at 2, while 1.5 below
  // goes up to 2.
  EXPECT_EQ(dragon_exact(2.5, 1024, 0), (Out{"2", 1}));
  EXPECT_EQ(exact(1.5, 1024, 0), (Out{"2", 1}));
  EXPECT_EQ(exact(2.5, 1024, 0), (Out{"2", 1}));
  // Nothing of 0.001 reaches the hundredths and it rounds down, so no digit is left and k is the
  // limit itself.
  EXPECT_EQ(exact(0.001, 1024, -2), (Out{"", -2}));
  // The digits 99 round up to 100. The carry moves k from 1 to 2 and the result is cut back to the
  // two digits asked for.
  EXPECT_EQ(exact(9.99, 2), (Out{"10", 2}));
  EXPECT_EQ(exact(1.0, 30), (Out{"100000000000000000000000000000", 1}));
  EXPECT_EQ(exact(5e-324, 3), (Out{"494", -323}));
}

namespace {
// The exact digits and k from printf("%.*e").
Out oracle_exact(double v, int ndigits) {
  char buf[1400];
  // The precision counts digits after the point, and one more stands before it, hence ndigits - 1.
  std::snprintf(buf, sizeof buf, "%.*e", ndigits - 1, v);
  std::string s(buf);
  auto epos = s.find('e');
  std::string mant = s.substr(0, epos);
  mant.erase(std::remove(mant.begin(), mant.end(), '.'), mant.end());
  return {mant, std::stoi(s.substr(epos + 1)) + 1};
}
}  // namespace

TEST(Exact, RandomSignificantDigitsAgreeWithPrintf) {
  std::mt19937_64 rng(42);
  for (u64 i = 0; i < kelm::test::cases(300'000); ++i) {
    u64 bits = rng() & 0x7FFF'FFFF'FFFF'FFFF;
    if ((bits >> 52) == 0x7FF || bits == 0) continue;
    double v = std::bit_cast<double>(bits);
    int nd = 1 + int(rng() % 40);
    // Exponential mode has no position limit, so every digit count is produced.
    Out ours = exact(v, usize(nd));
    ASSERT_EQ(ours, oracle_exact(v, nd)) << v << " with " << nd << " digits";
    if (i % 16 == 0) {
      ASSERT_EQ(dragon_exact(v, usize(nd)), ours) << v;
    }
  }
  for (double v : {1.0, 0.1, 1e300, 5e-324, 1.7976931348623157e308, 2.0 / 3.0}) {
    // No double has more than 767 significant digits, so a length of 1100 also checks the zeros
    // that fill the rest of the buffer.
    EXPECT_EQ(exact(v, 1100), oracle_exact(v, 1100)) << v;
  }
}

TEST(Exact, PreconditionsPanic) {
  u8 buf[32];
  Decoded d = dec(1.0);
  EXPECT_EQ(panic_message([&] { grisu::format_shortest_opt(d, Slice<u8>(buf, 16)); }),
            "assertion failed: buf.len() >= MAX_SIG_DIGITS");
  EXPECT_EQ(panic_message([&] { dragon::format_shortest(d, Slice<u8>(buf, 16)); }),
            "assertion failed: buf.len() >= MAX_SIG_DIGITS");
  EXPECT_EQ(panic_message([&] { grisu::format_exact_opt(d, Slice<u8>(buf, 0), 0); }),
            "assertion failed: !buf.is_empty()");
  // Each case starts again from the valid decoding of 1.0 and spoils one field, so the message
  // shows which check fired.
  Decoded bad = d;
  bad.mant = 0;
  EXPECT_EQ(panic_message([&] { grisu::format_shortest_opt(bad, buf); }), "assertion failed: d.mant > 0");
  EXPECT_EQ(panic_message([&] { dragon::format_exact(bad, buf, 0); }), "assertion failed: d.mant > 0");
  bad = d;
  bad.minus = 0;
  EXPECT_EQ(panic_message([&] { dragon::format_shortest(bad, buf); }), "assertion failed: d.minus > 0");
  bad = d;
  bad.plus = 0;
  EXPECT_EQ(panic_message([&] { grisu::format_shortest_opt(bad, buf); }), "assertion failed: d.plus > 0");
  bad = d;
  bad.plus = ~u64(0);
  EXPECT_EQ(panic_message([&] { grisu::format_shortest_opt(bad, buf); }),
            "assertion failed: d.mant.checked_add(d.plus).is_some()");
  bad = d;
  bad.minus = bad.mant + 1;
  EXPECT_EQ(panic_message([&] { dragon::format_shortest(bad, buf); }),
            "assertion failed: d.mant.checked_sub(d.minus).is_some()");
  bad = d;
  // The shortest strategy needs room for the upper end of the interval and so checks mant + plus;
  // the exact one has no interval and checks mant alone.
  bad.mant = u64(1) << 61;
  EXPECT_EQ(panic_message([&] { grisu::format_shortest_opt(bad, buf); }),
            "assertion failed: d.mant + d.plus < (1 << 61)");
  EXPECT_EQ(panic_message([&] { grisu::format_exact_opt(bad, buf, 0); }), "assertion failed: d.mant < (1 << 61)");
}

TEST(Grisu, CachedPowersAndHelpers) {
  EXPECT_EQ(grisu::CACHED_POW10[0].f, 0xe61acf033d1a45dfull);
  EXPECT_EQ(grisu::CACHED_POW10[0].e, -1087);
  EXPECT_EQ(grisu::CACHED_POW10[80].f, 0xeb96bf6ebadf77d9ull);
  EXPECT_EQ(grisu::CACHED_POW10[80].k, 332);
  for (int i = 1; i < 81; ++i) {
    int step = grisu::CACHED_POW10[i].e - grisu::CACHED_POW10[i - 1].e;
    EXPECT_TRUE(step == 26 || step == 27);
  }
  // Every exponent of a decoded f64 or f32 lands in the window.
  for (int e = -1137; e <= 960; ++e) {
    // The arguments are the window ALPHA <= e + c + 64 <= GAMMA solved for the exponent c of the
    // cached power.
    auto c = grisu::cached_power(i16(grisu::ALPHA - e - 64), i16(grisu::GAMMA - e - 64));
    int scaled = e + c.fp.e + 64;
    EXPECT_GE(scaled, grisu::ALPHA) << e;
    EXPECT_LE(scaled, grisu::GAMMA) << e;
  }
  // A request above the table's reach ends in the index check instead of returning a power outside
  // the window.
  EXPECT_EQ(panic_message([] { grisu::cached_power(0, 2000); }),
            "index out of bounds: the len is 81 but the index is 116");
  EXPECT_EQ(grisu::max_pow10_no_more_than(9).n, 0);
  EXPECT_EQ(grisu::max_pow10_no_more_than(10).pow, 10u);
  EXPECT_EQ(grisu::max_pow10_no_more_than(4294967295u).n, 9);
}

TEST(Dragon, MulPow10MatchesRepeatedMultiplication) {
  for (usize n : {0, 1, 7, 8, 9, 16, 17, 100, 255, 256, 300, 340}) {
    // Starting from 3 instead of 1 shows that the operand is multiplied and not just replaced by
    // the power of ten.
    dragon::Big32x40 a = dragon::Big32x40::from_small(3), b = a;
    dragon::mul_pow10(a, n);
    for (usize i = 0; i < n; ++i) b.mul_small(10);
    EXPECT_TRUE(a == b) << n;
  }
}
