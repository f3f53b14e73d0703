/*
 * Builds WTF-8 strings from raw code points and checks their bytes, their two printed forms and
 * the panics for bad slice bounds. WTF-8 extends UTF-8 with lone surrogates, so the cases centre
 * on how these are stored and shown.
 */
#include "support/panic.hpp"
#include "alloc/src/fmt.hpp"
#include "std/src/sys_common/wtf8.hpp"

#include <gtest/gtest.h>

#include <string>

using kelm::String;
using kelm::std::sys_common::wtf8::Wtf8Buf;
namespace test = kelm::test;

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }

// Appends each value separately, so the lists here keep a lead and a trail surrogate apart; WTF-8
// does not allow such a pair to be encoded as two surrogates.
Wtf8Buf of(std::initializer_list<kelm::u32> cps) {
  Wtf8Buf b;
  for (auto cp : cps) b.push_code_point_unchecked(cp);
  return b;
}

TEST(Wtf8Buf, EncodesCodePointsIncludingSurrogates) {
  struct Case {
    kelm::u32 cp;
    std::string bytes;
  };
  for (Case c : {Case{0x41, "A"}, Case{0xE9, "\xC3\xA9"}, Case{0x20AC, "\xE2\x82\xAC"}, Case{0xD800, "\xED\xA0\x80"},
                 Case{0xDFFF, "\xED\xBF\xBF"}, Case{0x1F600, "\xF0\x9F\x98\x80"}}) {
    Wtf8Buf b = of({c.cp});
    auto bytes = b.as_wtf8().as_bytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len()), c.bytes) << c.cp;
  }
}

TEST(Wtf8, DisplayReplacesSurrogatesAndPadsOnlyCleanText) {
  EXPECT_EQ(s(KELM_FORMAT("[{:>4}]", of({'a', 'b'}))), "[  ab]");
  // Four characters in a width of 9 would get five spaces, but text with surrogates is written
  // without padding.
  EXPECT_EQ(s(KELM_FORMAT("[{:>9}]", of({'a', 0xD83D, 'b', 0xDE00}))), "[a\xEF\xBF\xBD" "b\xEF\xBF\xBD]");
  EXPECT_EQ(s(KELM_FORMAT("{}", of({0xD800}))), "\xEF\xBF\xBD");
  // Other three-byte characters with the ED lead are no surrogates.
  EXPECT_EQ(s(KELM_FORMAT("{}", of({0xD7FF}))), "\xED\x9F\xBF");
}

TEST(Wtf8, DebugEscapesCharactersAndShowsSurrogatesByValue) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", of({'a', '\n', 0xDBFF, '"', 0xDC00}))), "\"a\\n\\u{dbff}\\\"\\u{dc00}\"");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", of({}))), "\"\"");
}

TEST(Wtf8, SliceErrorFailTexts) {
  Wtf8Buf b = of({'a', 0xE9});
  // Offset 3 is the end of the string, so only the order of the bounds is wrong.
  EXPECT_EQ(test::panic_message([&] { kelm::std::sys_common::wtf8::slice_error_fail(b, 3, 1); }),
            "assertion failed: begin <= end");
  // The second character fills bytes 1 and 2, so offset 2 falls inside it.
  EXPECT_EQ(test::panic_message([&] { kelm::std::sys_common::wtf8::slice_error_fail(b, 0, 2); }),
            "index 0 and/or 2 in `\"a\xC3\xA9\"` do not lie on character boundary");
}

}  // namespace
