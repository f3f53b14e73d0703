/*
 * Checks that non-zero integer types parse like their plain counterparts but reject zero with an
 * error kind of its own, and that they construct, convert and format like the value they hold. The
 * parse helper reduces a result to the kind's debug name or the decimal value, so one string
 * comparison covers both outcomes.
 */
#include "core/src/num/nonzero.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"

using namespace kelm;
using core::num::IntErrorKind;
using core::str::FromStr;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }

template <class N>
std::string parse(const char* t) {
  auto r = FromStr<N>::from_str(Str::from_c_str(t));
  if (r.is_err()) return s(KELM_FORMAT("{:?}", r.error().kind()));
  return s(KELM_FORMAT("{}", r.value().get()));
}
}  // namespace

TEST(NonZero, ParsingRejectsZeroWithItsOwnKind) {
  EXPECT_EQ(parse<core::num::NonZeroU32>("0"), "Zero");
  EXPECT_EQ(parse<core::num::NonZeroU32>("+0"), "Zero");
  EXPECT_EQ(parse<core::num::NonZeroU32>("000"), "Zero");
  // The unsigned parse already fails at the minus and never gets as far as a zero value; the
  // signed one below accepts the sign and then finds zero.
  EXPECT_EQ(parse<core::num::NonZeroU32>("-0"), "InvalidDigit");
  EXPECT_EQ(parse<core::num::NonZeroI32>("-0"), "Zero");
  EXPECT_EQ(parse<core::num::NonZeroU32>("007"), "7");
  EXPECT_EQ(parse<core::num::NonZeroI8>("-128"), "-128");
  EXPECT_EQ(parse<core::num::NonZeroU8>("256"), "Overflow");
  EXPECT_EQ(parse<core::num::NonZeroI16>("-40000"), "Underflow");
  EXPECT_EQ(parse<core::num::NonZeroU64>(""), "Empty");
  EXPECT_EQ(parse<core::num::NonZeroU128>("340282366920938463463374607431768211455"),
            "340282366920938463463374607431768211455");
  EXPECT_EQ(parse<core::num::NonZeroI128>("-0"), "Zero");
  EXPECT_EQ(parse<core::num::NonZeroUsize>("12x"), "InvalidDigit");
  EXPECT_EQ(parse<core::num::NonZeroIsize>("-1"), "-1");
  EXPECT_EQ(s(KELM_FORMAT("{}", FromStr<core::num::NonZeroU16>::from_str("0").error())),
            "number would be zero for non-zero type");
}

TEST(NonZero, ConstructionAndConversion) {
  EXPECT_TRUE(core::num::NonZeroU32::new_(0).is_none());
  auto n = core::num::NonZeroU32::new_(42);
  ASSERT_TRUE(n.is_some());
  EXPECT_EQ(n->get(), 42u);
  u32 plain = *n;
  EXPECT_EQ(plain, 42u);
  // Being non-zero costs no storage: the type carries no extra flag beside its integer.
  EXPECT_EQ(sizeof(core::num::NonZeroU64), sizeof(u64));
  auto m = core::num::NonZeroI64::new_(-255).unwrap();
  // Formatting forwards to the integer, flags included: the # adds the 0b prefix, while plain x
  // prints none.
  EXPECT_EQ(s(KELM_FORMAT("{} {:?} {:x} {:#b}", m, m, core::num::NonZeroU8::new_(255).unwrap(),
                          core::num::NonZeroU8::new_(5).unwrap())),
            "-255 -255 ff 0b101");
}
