// The literal syntax, sign extraction and the error texts.
#include "core/src/num/dec2flt/parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/num/dec2flt/mod.hpp"

using namespace kelm;
using namespace kelm::core::num::dec2flt;
using parse::Decimal;
using parse::ParseResult;

namespace {
// The slice refers to the literal's own bytes and leaves out the terminator. String literals live
// for the whole program, so slices stored in the expected results stay valid.
Slice<const u8> b(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), std::strlen(s)); }
std::string s(const String& x) { return std::string(x.data(), x.len()); }
ParseResult valid(const char* i, const char* f, i64 e) { return ParseResult::valid(Decimal::new_(b(i), b(f), e)); }
}  // namespace

// Digits are kept as written, split at the point, and only the exponent is turned into a number.
// Thus 007 retains its zeros and a missing side becomes an empty slice. The largest exponent read
// exactly has 17 digits; one digit more gives a shortcut, unless the extra digits are leading
// zeros.
TEST(ParseDecimal, AcceptedAndRejectedForms) {
  struct Case {
    const char* text;
    ParseResult want;
  } cases[] = {
      {"1.5e10", valid("1", "5", 10)},
      {".5", valid("", "5", 0)},
      {"5.", valid("5", "", 0)},
      {"007", valid("007", "", 0)},
      {"1E-3", valid("1", "", -3)},
      {"1.5e+7", valid("1", "5", 7)},
      {"1e000000000000000000000001", valid("1", "", 1)},
      {"1e-00000000000000000000000", valid("1", "", 0)},
      {"1e99999999999999999", valid("1", "", 99999999999999999)},
      {"1e100000000000000000", ParseResult::shortcut_to_inf()},
      {"1e-100000000000000000", ParseResult::shortcut_to_zero()},
      {"", ParseResult::invalid()},
      {".", ParseResult::invalid()},
      {"e5", ParseResult::invalid()},
      {".e5", ParseResult::invalid()},
      {"1e", ParseResult::invalid()},
      {"1e+", ParseResult::invalid()},
      {"1e-", ParseResult::invalid()},
      {"1.5x", ParseResult::invalid()},
      {"1x", ParseResult::invalid()},
      {"1e5x", ParseResult::invalid()},
      {"1e+-5", ParseResult::invalid()},
      {"1..5", ParseResult::invalid()},
      {" 1", ParseResult::invalid()},
      {"inf", ParseResult::invalid()},
  };
  for (auto& c : cases) {
    // No signs or words are understood at this level: inf is invalid here although from_str
    // accepts it.
    ParseResult got = parse::parse_decimal(Str::from_c_str(c.text));
    EXPECT_TRUE(got == c.want) << c.text << ": " << s(KELM_FORMAT("{:?}", got));
  }
  // Digits print as byte values, so '1' shows as 49 and '5' as 53.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", parse::parse_decimal("1.5e10"))),
            "Valid(Decimal { integral: [49], fractional: [53], exp: 10 })");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", parse::parse_decimal("1e100000000000000000"))), "ShortcutToInf");
}

TEST(ExtractSign, LeadingSignOnly) {
  auto neg = extract_sign("-1.5");
  EXPECT_EQ(neg.sign, parse::Sign::Negative);
  EXPECT_EQ(neg.rest, Str("1.5"));
  // The remainder is not examined, so +x counts as a positive sign followed by x. Rejecting that
  // text is left to the parsing of the rest.
  auto pos = extract_sign("+x");
  EXPECT_EQ(pos.sign, parse::Sign::Positive);
  EXPECT_EQ(pos.rest, Str("x"));
  auto none = extract_sign("2");
  EXPECT_EQ(none.sign, parse::Sign::Positive);
  EXPECT_EQ(none.rest, Str("2"));
  // At most one sign is removed. The second one stays in the remainder, which is how --1 ends up
  // as an invalid literal.
  EXPECT_EQ(extract_sign("--1").rest, Str("-1"));
}

TEST(ParseFloatError, TextsAndDebug) {
  EXPECT_EQ(s(KELM_FORMAT("{}", pfe_empty())), "cannot parse float from empty string");
  EXPECT_EQ(s(KELM_FORMAT("{}", pfe_invalid())), "invalid float literal");
  // The message has 21 characters, so a width of 25 puts four spaces in front.
  EXPECT_EQ(s(KELM_FORMAT("{:>25}", pfe_invalid())), "    invalid float literal");
  EXPECT_EQ(pfe_invalid().description(), Str("invalid float literal"));
  EXPECT_EQ(s(KELM_FORMAT("{:?}", pfe_empty())), "ParseFloatError { kind: Empty }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", pfe_invalid())), "ParseFloatError { kind: Invalid }");
}

// The two parts hold 3 + 2 = 5 digits. Exponent 7 adds seven for 12 and exponent 0 adds nothing.
// At -4 the expected 26 is 17 more than digits plus magnitude, so the two signs follow different
// formulas.
TEST(BoundIntermediateDigits, BothExponentSigns) {
  Decimal d = Decimal::new_(b("123"), b("45"), 0);
  EXPECT_EQ(bound_intermediate_digits(d, 7), 12u);
  EXPECT_EQ(bound_intermediate_digits(d, 0), 5u);
  EXPECT_EQ(bound_intermediate_digits(d, -4), 26u);
}
