// alloc::fmt::format: pre-sizing from the estimated capacity, and the panic
// when an argument's formatting fails.
#include "alloc/src/fmt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
struct Failing {};
}  // namespace

template <>
struct kelm::core::fmt::Display<Failing> {
  // Some text goes out before the error, so the failure arrives with the output already partly
  // written.
  static Result fmt(const Failing&, Formatter& f) {
    KELM_TRY(f.write_str("partial"));
    return Err(Error{});
  }
};

TEST(Format, PreSizesWithTheEstimatedCapacity) {
  String a = KELM_FORMAT("value: {}", 3);
  EXPECT_EQ(s(a), "value: 3");
  // The literal "value: " is 7 bytes, doubled to 14 to leave room for the argument.
  EXPECT_EQ(a.capacity(), 14u);
  String b = KELM_FORMAT("{} items", 3);
  EXPECT_EQ(s(b), "3 items");
  // A short format that starts with an argument is estimated at 0; writing "3" then takes the 8
  // byte minimum.
  EXPECT_EQ(b.capacity(), 8u);  // grown from 0 by the byte-buffer rule
  String c = KELM_FORMAT("");
  EXPECT_EQ(c.capacity(), 0u);
  String d = KELM_FORMAT("only text");
  // With no arguments the literal length is exact, so it is not doubled.
  EXPECT_EQ(d.capacity(), 9u);
}

TEST(Format, FailingFormatterPanicsWithTheFixedMessageAndLocation) {
  auto caught = test::catch_panic([] { (void)KELM_FORMAT("a {} b", Failing{}); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "a formatting trait implementation returned an error: Error");
  EXPECT_EQ(caught->file, "library/alloc/src/fmt");
  EXPECT_EQ(caught->line, 577u);
}

TEST(Format, LongOutputsGrowPastTheEstimate) {
  std::string want;
  // The padding makes 2000 bytes (999 + "x|y" + 998) out of one literal byte.
  String got = KELM_FORMAT("{:*>1000}|{:-<999}", "x", "y");
  want = std::string(999, '*') + "x|y" + std::string(998, '-');
  EXPECT_EQ(s(got), want);
}
