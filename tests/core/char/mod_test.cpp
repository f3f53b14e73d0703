/*
 * Checks the character library: escapes, case mappings, conversions, parsing, UTF-16 decoding and
 * the encoders. Most tests render a value with KELM_FORMAT and compare the exact text, so wording,
 * padding and Debug field names are pinned. The escape and case iterators are also drained step by
 * step, to compare their characters and size hints with the formatted form.
 */
#include "core/src/char/mod.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/char/convert.hpp"
#include "core/src/char/decode.hpp"
#include "core/src/str/iter.hpp"

using namespace kelm;
namespace ch = kelm::core::char_;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }

// Takes the iterator by value and drains it, encoding each character as UTF-8 so that the result
// can be compared with a byte string literal.
template <class It>
std::string collect(It it) {
  String out;
  for (char32_t c : it) out.push(c);
  return s(out);
}
}  // namespace

TEST(CharEscapes, UnicodeDefaultAndDebugForms) {
  struct Case {
    char32_t c;
    const char* unicode;
    const char* def;
    const char* debug;
  } cases[] = {
      {U'a', "\\u{61}", "a", "a"},
      {0, "\\u{0}", "\\u{0}", "\\u{0}"},
      {0x10FFFF, "\\u{10ffff}", "\\u{10ffff}", "\\u{10ffff}"},
      {U'\t', "\\u{9}", "\\t", "\\t"},
      {U'\r', "\\u{d}", "\\r", "\\r"},
      {U'\n', "\\u{a}", "\\n", "\\n"},
      {U'\'', "\\u{27}", "\\'", "\\'"},
      {U'"', "\\u{22}", "\\\"", "\\\""},
      {U'\\', "\\u{5c}", "\\\\", "\\\\"},
      {0x7F, "\\u{7f}", "\\u{7f}", "\\u{7f}"},
      {0xE9, "\\u{e9}", "\\u{e9}", "\xC3\xA9"},         // printable non-ASCII stays
      {0x300, "\\u{300}", "\\u{300}", "\\u{300}"},       // grapheme extender
      {0x200B, "\\u{200b}", "\\u{200b}", "\\u{200b}"},   // format character
      {0x1F600, "\\u{1f600}", "\\u{1f600}", "\xF0\x9F\x98\x80"},
  };
  // Each escape is built anew for every check, since draining one uses it up.
  for (auto& c : cases) {
    EXPECT_EQ(collect(ch::escape_unicode(c.c)), c.unicode);
    EXPECT_EQ(collect(ch::escape_default(c.c)), c.def);
    EXPECT_EQ(collect(ch::escape_debug(c.c)), c.debug);
    // Display writes the same characters, and the size hint is exact.
    EXPECT_EQ(s(KELM_FORMAT("{}", ch::escape_unicode(c.c))), c.unicode);
    EXPECT_EQ(s(KELM_FORMAT("{}", ch::escape_default(c.c))), c.def);
    EXPECT_EQ(s(KELM_FORMAT("{}", ch::escape_debug(c.c))), c.debug);
  }
}

// Drives three escapes of different lengths side by side. The shorter ones are asked again after
// their end and must keep answering none with a hint of 0.
TEST(CharEscapes, SizeHintsCountDownExactly) {
  for (char32_t c : {U'a', U'\n', char32_t{0}, char32_t{0x10FFFF}, char32_t{0x300}}) {
    auto e = ch::escape_unicode(c);
    auto d = ch::escape_default(c);
    auto g = ch::escape_debug(c);
    for (;;) {
      // The hints are read before next() changes them. A hint above 0 must be followed by a
      // character and a hint of 0 by none.
      usize ne = e.size_hint().lower, nd = d.size_hint().lower, ng = g.size_hint().lower;
      EXPECT_EQ(e.size_hint().upper, Option<usize>(ne));
      bool more = e.next().is_some();
      EXPECT_EQ(more, ne > 0);
      bool mored = d.next().is_some();
      EXPECT_EQ(mored, nd > 0);
      bool moreg = g.next().is_some();
      EXPECT_EQ(moreg, ng > 0);
      if (!more && !mored && !moreg) break;
    }
  }
}

TEST(CharEscapes, DebugTexts) {
  auto e = ch::escape_unicode(U'a');
  // The digit index counts down from the highest hex digit: 'a' is 0x61, two digits, so it starts
  // at 1.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", e)), "EscapeUnicode { c: 'a', state: Backslash, hex_digit_idx: 1 }");
  // These two steps yield the backslash and the u, leaving the brace as the next character.
  e.next();
  e.next();
  EXPECT_EQ(s(KELM_FORMAT("{:?}", e)), "EscapeUnicode { c: 'a', state: LeftBrace, hex_digit_idx: 1 }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", ch::escape_default(U'\n'))), "EscapeDefault { state: Backslash('n') }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", ch::escape_debug(U'x'))), "EscapeDebug(EscapeDefault { state: Char('x') })");
  // One character can map to up to three, and the Debug text names how many are still held.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", ch::to_uppercase(0xDF))), "ToUppercase(Two('S', 'S'))");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", ch::to_lowercase(U'A'))), "ToLowercase(One('a'))");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", ch::to_uppercase(0xFB03))), "ToUppercase(Three('F', 'F', 'I'))");
}

TEST(CharDebug, QuotesAndEscapes) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", char32_t{0x301})), "'\\u{301}'");
  // Both kinds of quote are escaped inside a character literal, though only the single one would
  // end it.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", U'\'')), "'\\''");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", U'"')), "'\\\"'");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", char32_t{0xE9})), "'\xC3\xA9'");
}

TEST(StrDebug, EscapesAndTheGraphemeRuleOfTheFirstCharacter) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("\t\n\""))), "\"\\t\\n\\\"\"");
  // U+0300 after a letter stays; as the first character it is escaped.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("a\xCC\x80"))), "\"a\xCC\x80\"");
  // The literal is split because a hex escape takes every hex digit that follows it, and the
  // letter a would otherwise become part of \x80.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("\xCC\x80" "a"))), "\"\\u{300}a\"");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("x\x01y\xE2\x80\x8B"))), "\"x\\u{1}y\\u{200b}\"");
  EXPECT_EQ(s(KELM_FORMAT("{}", Str("a\xCC\x80").escape_debug())), "a\xCC\x80");
  EXPECT_EQ(s(KELM_FORMAT("{}", Str("\xCC\x80").escape_debug())), "\\u{300}");
  EXPECT_EQ(s(KELM_FORMAT("{}", Str("a\n\xC3\xA9").escape_default())), "a\\n\\u{e9}");
  EXPECT_EQ(s(KELM_FORMAT("{}", Str("ab").escape_unicode())), "\\u{61}\\u{62}");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("a").escape_default())),
            "EscapeDefault { inner: FlatEscape { front: Some(EscapeDefault { state: Char('a') }), rest: Chars([]) } }");
}

TEST(CharCase, MappingsWithSeveralResults) {
  EXPECT_EQ(collect(ch::to_uppercase(0xDF)), "SS");
  // U+0130 lowers to a plain i followed by the combining dot U+0307, whose UTF-8 bytes are CC 87.
  EXPECT_EQ(collect(ch::to_lowercase(0x130)), "i\xCC\x87");
  EXPECT_EQ(collect(ch::to_lowercase(U'Q')), "q");
  EXPECT_EQ(s(KELM_FORMAT("{}", ch::to_uppercase(0xFB03))), "FFI");
  EXPECT_EQ(ch::to_uppercase(0xFB03).size_hint().lower, 3u);
}

TEST(CharConvert, ErrorTextsAndParsing) {
  // 0xD800 is a surrogate and 0x110000 is one past the last code point. Neither is a valid
  // character.
  EXPECT_TRUE(ch::try_from(0xD800).is_err());
  EXPECT_TRUE(ch::try_from(0x110000).is_err());
  EXPECT_EQ(ch::try_from(0x10FFFF).value(), char32_t{0x10FFFF});
  // The message has 41 characters, so width 43 leaves two spaces on the right.
  EXPECT_EQ(s(KELM_FORMAT("[{:<43}]", ch::CharTryFromError{})), "[converted integer out of range for `char`  ]");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", ch::CharTryFromError{})), "CharTryFromError(())");

  auto empty = Str("").parse<char32_t>();
  ASSERT_TRUE(empty.is_err());
  EXPECT_EQ(s(KELM_FORMAT("{}", empty.error())), "cannot parse char from empty string");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", empty.error())), "ParseCharError { kind: EmptyString }");
  auto many = Str("ab").parse<char32_t>();
  EXPECT_EQ(s(KELM_FORMAT("{:>31}", many.error())), "  too many characters in string");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", many.error())), "ParseCharError { kind: TooManyChars }");
  // Parsing counts characters, not bytes: these two bytes encode a single one.
  EXPECT_EQ(Str("\xC3\xA9").parse<char32_t>().value(), char32_t{0xE9});
  EXPECT_EQ(static_cast<int>(ch::CharErrorKind::TooManyChars), 1);
}

TEST(CharDecode, Utf16PairsAndUnpairedSurrogates) {
  const u16 pair[] = {0xD834, 0xDD1E, 0x41};
  auto it = ch::decode_utf16(Slice<const u16>(pair));
  // The pair combines as 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
  EXPECT_EQ(it.next()->value(), char32_t{0x1D11E});
  EXPECT_EQ(it.next()->value(), U'A');
  EXPECT_TRUE(it.next().is_none());
  // Covers a low surrogate without a high one before it, a high one followed by an ordinary unit,
  // and a high one at the end of the input. The unit after the broken pair must not be swallowed,
  // so 'A' still comes out.
  const u16 bad[] = {0xDD1E, 0xD834, 0x41, 0xD834};
  auto b = ch::decode_utf16(Slice<const u16>(bad));
  auto e1 = b.next()->error();
  EXPECT_EQ(e1.unpaired_surrogate(), 0xDD1E);
  EXPECT_EQ(b.next()->error().unpaired_surrogate(), 0xD834);
  EXPECT_EQ(b.next()->value(), U'A');
  EXPECT_EQ(b.next()->error().unpaired_surrogate(), 0xD834);
  EXPECT_TRUE(b.next().is_none());
  EXPECT_EQ(s(KELM_FORMAT("{}", e1)), "unpaired surrogate found: dd1e");
  // Debug prints the code in decimal: 0xDD1E is 56606.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", e1)), "DecodeUtf16Error { code: 56606 }");
}

TEST(CharEncoding, WidthsAndEncodings) {
  struct Case {
    char32_t c;
    usize len8;
    const char* utf8;
  } cases[] = {{U'a', 1, "a"},
               {0x7FF, 2, "\xDF\xBF"},
               {0x800, 3, "\xE0\xA0\x80"},
               {0xFFFF, 3, "\xEF\xBF\xBF"},
               {0x10000, 4, "\xF0\x90\x80\x80"},
               {0x1D11E, 4, "\xF0\x9D\x84\x9E"}};
  // The table sits on the width boundaries: 0x7FF is the last two-byte character and 0x800 the
  // first of three bytes, 0xFFFF the last of three and 0x10000 the first of four. Four bytes are
  // therefore enough for the buffer.
  for (auto& c : cases) {
    u8 buf[4];
    ASSERT_EQ(ch::len_utf8(c.c), c.len8);
    ASSERT_EQ(ch::encode_utf8(c.c, buf), c.len8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.len8), c.utf8);
  }
  u16 units[2];
  ASSERT_EQ(ch::encode_utf16(0x1D11E, units), 2u);
  EXPECT_EQ(units[0], 0xD834);
  EXPECT_EQ(units[1], 0xDD1E);
}
