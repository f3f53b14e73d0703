// Wide shifts against libgcc's routines and the native shifts, and the
// leading-zero count against the processor's bit scan.
#include "compiler_support/src/shift.hpp"

#include <gtest/gtest.h>

#include "compiler_support/oracle.hpp"
#include "compiler_support/src/count.hpp"

using namespace kelm;
using namespace kelm::compiler_support;

namespace {

using Shift128 = i128(i128, i32);
using Shift64 = i64(i64, i32);

// Checks left, arithmetic right and logical right shifts at both widths for every count below the
// operand width, directly and through the exported symbols. The 128-bit results are compared with
// libgcc and the 64-bit ones with native shifts. The leading-zero count is derived from the bsr
// instruction, with zero handled apart.
TEST(Shifts128, MatchLibgccForEveryCount) {
  struct Routine {
    const char* name;
    i128 (*ours)(i128, i32);
  } routines[] = {{"__ashlti3", shift::ashlti3}, {"__ashrti3", shift::ashrti3}, {"__lshrti3", shift::lshrti3}};
  test::Rng rng(30);
  for (auto r : routines) {
    auto* gcc = test::libgcc<Shift128>(r.name);
    auto* abi = test::exported<Shift128>(r.name);
    ASSERT_TRUE(gcc && abi);
    for (int i = 0; i < 2000; ++i) {
      // All ones and the lone sign bit come first, because they separate the two right shifts: by
      // one place, the arithmetic shift keeps bit 127 set and the logical one clears it.
      const i128 a = i128(i < 2 ? (i == 0 ? ~u128(0) : u128(1) << 127) : rng.next128());
      for (i32 count = 0; count < 128; ++count) {
        ASSERT_EQ(test::hex(u128(r.ours(a, count))), test::hex(u128(gcc(a, count))))
            << r.name << " " << test::hex(u128(a)) << " by " << count;
        ASSERT_EQ(abi(a, count), gcc(a, count));
      }
    }
  }
}

TEST(Shifts64, MatchTheNativeShifts) {
  test::Rng rng(31);
  auto* abi_ashl = test::exported<Shift64>("__ashldi3");
  auto* abi_ashr = test::exported<Shift64>("__ashrdi3");
  auto* abi_lshr = test::exported<Shift64>("__lshrdi3");
  ASSERT_TRUE(abi_ashl && abi_ashr && abi_lshr);
  for (int i = 0; i < 2000; ++i) {
    const i64 a = i64(rng.next());
    for (i32 count = 0; count < 64; ++count) {
      ASSERT_EQ(shift::ashldi3(a, count), i64(u64(a) << count));
      ASSERT_EQ(shift::ashrdi3(a, count), a >> count);
      // The unsigned cast brings in zeros where the signed shift copies the sign: -8 by 1 gives
      // 2^63 - 4 here and -4 above.
      ASSERT_EQ(shift::lshrdi3(a, count), i64(u64(a) >> count));
      ASSERT_EQ(abi_ashl(a, count), i64(u64(a) << count));
      ASSERT_EQ(abi_ashr(a, count), a >> count);
      ASSERT_EQ(abi_lshr(a, count), i64(u64(a) >> count));
    }
  }
}

// The processor's bit scan: the index of the highest set bit.
u32 bit_scan_reverse(u32 x) {
  u32 index;
  // x must not be zero, since bsr then yields no defined index. The instruction also changes the
  // flags, hence the cc clobber.
  asm("bsrl %1, %0" : "=r"(index) : "rm"(x) : "cc");
  return index;
}

TEST(LeadingZeros, MatchesTheBitScanAndCountsAllBitsOfZero) {
  EXPECT_EQ(count::clzsi2(0), 32);
  test::Rng rng(32);
  for (int i = 0; i < 100000; ++i) {
    // The first 32 rounds force bit i on, so x is nonzero there; later draws may be 0 and are
    // skipped.
    const u32 x = rng.sized32() | (i < 32 ? u32(1) << i : 0);
    if (x == 0) continue;
    // The index counts from the bottom, so it is subtracted from 31: x = 1 has index 0 and 31
    // leading zeros.
    ASSERT_EQ(count::clzsi2(x), i32(31 - bit_scan_reverse(x))) << x;
  }
}

}  // namespace
