#include "core/src/fmt/mod.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
using kelm::core::fmt::Arguments;
using kelm::core::fmt::ArgumentV1;
using kelm::core::fmt::Count;
using kelm::core::fmt::FormatSpec;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(Format, PaddingOfStrings) {
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:5}", "ab"), "ab   "},
      {KELM_FORMAT("{:>5}", "ab"), "   ab"},
      {KELM_FORMAT("{:^5}", "ab"), " ab  "},
      {KELM_FORMAT("{:*^6}", "ab"), "**ab**"},
      {KELM_FORMAT("{:.2}", "héllo"), "hé"},
      {KELM_FORMAT("{:5.1}", "abc"), "a    "},
      {KELM_FORMAT("{:3}", "abcd"), "abcd"},
      {KELM_FORMAT("{:é>4}", "x"), "éééx"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(Format, PaddingOfIntegers) {
  EXPECT_EQ(s(KELM_FORMAT("{:+}", 0)), "+0");
  EXPECT_EQ(s(KELM_FORMAT("{:+05}", 7)), "+0007");
  EXPECT_EQ(s(KELM_FORMAT("{:<05}", 7)), "00007");
  EXPECT_EQ(s(KELM_FORMAT("{:x} {:#x} {:#6x}", 255, 255, 255)), "ff 0xff   0xff");
  EXPECT_EQ(s(KELM_FORMAT("{:^7}|{:>6}|{:<6}|{:^6}|{:06}", -1, -5, -5, -5, -5)), "  -1   |    -5|-5    |  -5  |-00005");
  EXPECT_EQ(s(KELM_FORMAT("{:#010x}", 255)), "0x000000ff");
}

TEST(Format, PositionalAndCountArguments) {
  EXPECT_EQ(s(KELM_FORMAT("{1} {0} {1}", "a", "b")), "b a b");
  EXPECT_EQ(s(KELM_FORMAT("{:1$}|", 7, 4)), "   7|");
  EXPECT_EQ(s(KELM_FORMAT("{:.*}|", 2, "abcdef")), "ab|");
  EXPECT_EQ(s(KELM_FORMAT("{{}} {{{}}}", 1)), "{} {1}");
}

TEST(Format, WidthFromArgumentNotBuiltAsCountIsIgnored) {
  usize w = 6;
  Str text = "ab";
  const Str pieces[] = {"", "|"};
  ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(text), core::fmt::argument<core::fmt::Display>(w)};
  FormatSpec spec{0, U' ', core::fmt::rt::Alignment::Unknown, 0, Count::Implied(), Count::Param(1)};
  const FormatSpec specs[] = {spec};
  Arguments a = Arguments::new_v1_formatted(Slice<const Str>(pieces), Slice<const ArgumentV1>(args),
                                            Slice<const FormatSpec>(specs));
  EXPECT_EQ(s(alloc::fmt::format(a)), "ab|");
  args[1] = ArgumentV1::from_usize(w);
  EXPECT_EQ(s(alloc::fmt::format(a)), "ab    |");
}

TEST(Format, SpecSliceIsAbsentOnlyForDefaultInOrderPlaceholders) {
  EXPECT_TRUE(KELM_FORMAT_ARGS("{} {:?}", 1, 2).fmt.is_none());
  EXPECT_TRUE(KELM_FORMAT_ARGS("{:x?}", 1).fmt.is_some());
  EXPECT_TRUE(KELM_FORMAT_ARGS("{1}{0}", 1, 2).fmt.is_some());
  EXPECT_TRUE(KELM_FORMAT_ARGS("{:5}", 1).fmt.is_some());
}

TEST(Format, EstimatedCapacity) {
  EXPECT_EQ(KELM_FORMAT_ARGS("{} items", 3).estimated_capacity(), 0u);
  EXPECT_EQ(KELM_FORMAT_ARGS("value: {}", 3).estimated_capacity(), 14u);
  EXPECT_EQ(KELM_FORMAT_ARGS("{}01234567890123456789", 3).estimated_capacity(), 40u);
  EXPECT_EQ(KELM_FORMAT_ARGS("no args").estimated_capacity(), 7u);
}

TEST(Format, PointerFormatting) {
  auto p = reinterpret_cast<const void*>(0x7ffeefbff5c8);
  EXPECT_EQ(s(KELM_FORMAT("{:p}", p)), "0x7ffeefbff5c8");
  EXPECT_EQ(s(KELM_FORMAT("{:#p}", p)), "0x00007ffeefbff5c8");
}

TEST(Format, IndexOutOfBoundsPanicCarriesCallerLocation) {
  auto caught = test::catch_panic([] {
    int a[3] = {1, 2, 3};
    Slice<int> sl(a);
    (void)sl[5];
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "index out of bounds: the len is 3 but the index is 5");
  EXPECT_NE(caught->file.find("mod_test.cpp"), std::string::npos);
}
