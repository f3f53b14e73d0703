/*
 * Exercises how text enters, changes and leaves `String` and `Cow<Str>`: decoding from UTF-8 and
 * UTF-16, case mapping, repetition, reuse of a buffer, substring search and `bool` parsing.
 * Results pass through the `s` helpers into `std::string`, so comparisons cover the whole length
 * and a mismatch prints as text. Where a copy or its absence matters, a test takes the data
 * pointer before the call and compares it afterwards. Errors are formatted with `{}` and with
 * `{:?}`, because the two texts differ. The tests share no state, so their order is free.
 */
#include "alloc/src/str.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/borrow.hpp"
#include "alloc/src/fmt.hpp"
#include "alloc/src/string_utf.hpp"
#include "support/panic.hpp"

using namespace kelm;
namespace astr = kelm::alloc::str;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
std::string s(Str x) { return std::string(x.data(), x.len()); }
// Copies the bytes unchecked, so the same helper feeds both the accepting and the rejecting path
// of `from_utf8`.
Vec<u8> vec(const std::string& b) { return Vec<u8>::from(Slice<const u8>(reinterpret_cast<const u8*>(b.data()), b.size())); }
}  // namespace

TEST(StringFromUtf8, TakesTheBufferOrGivesItBack) {
  Vec<u8> good = vec("h\xC3\xA9llo");
  // Read before the move below, after which `good` no longer owns the buffer.
  const u8* p = good.as_ptr();
  auto ok = String::from_utf8(std::move(good));
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(reinterpret_cast<const u8*>(ok.value().data()), p);  // no copy

  // E2 opens a three-byte sequence and 82 continues it, but the input ends before the third byte.
  // The valid prefix is the two letters, and `error_len` is None because more input could still
  // complete the character.
  Vec<u8> bad = vec("ab\xE2\x82");
  const u8* q = bad.as_ptr();
  auto err = String::from_utf8(std::move(bad));
  ASSERT_TRUE(err.is_err());
  EXPECT_EQ(err.error().utf8_error().valid_up_to(), 2u);
  EXPECT_EQ(s(KELM_FORMAT("{}", err.error())), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", err.error())),
            "FromUtf8Error { bytes: [97, 98, 226, 130], error: Utf8Error { valid_up_to: 2, error_len: None } }");
  EXPECT_EQ(err.error().as_bytes().len(), 4u);
  // `into_bytes` consumes the error, so its texts and its byte view are checked first. Getting `q`
  // back shows that the rejected buffer is returned, not copied.
  Vec<u8> back = std::move(err.error()).into_bytes();
  EXPECT_EQ(back.as_ptr(), q);
  EXPECT_TRUE(alloc::string::FromUtf8Error::description() == Str("invalid utf-8"));
}

TEST(StringFromUtf8Lossy, BorrowedWhenValid) {
  std::string valid = "plain \xC3\xA9";
  auto c = String::from_utf8_lossy(Slice<const u8>(reinterpret_cast<const u8*>(valid.data()), valid.size()));
  EXPECT_TRUE(c.is_borrowed());
  EXPECT_EQ(c.as_str().data(), valid.data());
  auto e = String::from_utf8_lossy(Slice<const u8>());
  EXPECT_TRUE(e.is_borrowed());
  EXPECT_EQ(e.len(), 0u);
  // F0 90 80 is one cut-off four-byte sequence and gives a single U+FFFD; C0 can start no
  // character and 80 cannot stand alone, so they give one each. The literal is split because `b`
  // would otherwise be read as another hex digit.
  std::string broken = "a\xF0\x90\x80" "b\xC0\x80";
  auto o = String::from_utf8_lossy(Slice<const u8>(reinterpret_cast<const u8*>(broken.data()), broken.size()));
  EXPECT_TRUE(o.is_owned());
  EXPECT_EQ(s(o.as_str()), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", o)), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(StringFromUtf16, PairsAndLoneSurrogates) {
  // The pair decodes as 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, which takes four bytes in UTF-8.
  const u16 clef[] = {0xD834, 0xDD1E};
  auto r = String::from_utf16(Slice<const u16>(clef));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(s(r.value()), "\xF0\x9D\x84\x9E");
  // The three ways to be unpaired: a lead at the end of the input, a trail with no lead before it,
  // and a lead followed by an ordinary unit.
  const u16 lead[] = {0xD834}, trail[] = {0xDD1E}, mixed[] = {0xD834, 0x0041};
  for (Slice<const u16> bad : {Slice<const u16>(lead), Slice<const u16>(trail), Slice<const u16>(mixed)}) {
    auto e = String::from_utf16(bad);
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(s(KELM_FORMAT("{}", e.error())), "invalid utf-16: lone surrogate found");
    EXPECT_EQ(s(KELM_FORMAT("{:?}", e.error())), "FromUtf16Error(())");
  }
  EXPECT_TRUE(String::from_utf16(Slice<const u16>()).value().is_empty());
  // Round trip through the encoder.
  Str text("a\xC3\xA9\xF0\x9F\x98\x80z");
  // Eight bytes of text become five units, since the emoji needs a surrogate pair.
  std::vector<u16> units;
  for (u16 u : text.encode_utf16()) units.push_back(u);
  EXPECT_EQ(s(String::from_utf16(Slice<const u16>(units.data(), units.size())).value()), s(text));
}

TEST(StrCase, FinalSigmaAndMultiCharacterMappings) {
  struct Case {
    const char* in;
    const char* lower;
  } cases[] = {
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας
      {"\xCE\xA3", "\xCF\x83"},                                  // lone Σ -> σ
      {"\xCE\xA3.", "\xCF\x83."},                                // nothing cased before
      {"A\xCE\xA3'", "a\xCF\x82'"},                              // case-ignorable after, then end
      {"A\xCE\xA3'B", "a\xCF\x83'b"},                            // cased after the ignorable
      {"A\xCE\xA3 B", "a\xCF\x82 b"},                            // space is not cased
      {"\xC4\xB0", "i\xCC\x87"},                                 // U+0130
      {"HeLLo W\xC3\x96RLD", "hello w\xC3\xB6rld"},
  };
  for (auto& c : cases) EXPECT_EQ(s(astr::to_lowercase(Str::from_c_str(c.in))), c.lower) << c.in;
  // One character may grow to several: U+00DF becomes two letters and the ligature U+FB03 three.
  EXPECT_EQ(s(astr::to_uppercase("stra\xC3\x9F" "e \xEF\xAC\x83")), "STRASSE FFI");
  EXPECT_EQ(s(astr::to_uppercase("")), "");
}

TEST(StrRepeat, LengthsAndOverflow) {
  EXPECT_EQ(s(astr::repeat("ab", 3)), "ababab");
  EXPECT_EQ(s(astr::repeat("ab", 0)), "");
  EXPECT_EQ(s(astr::repeat("", 1000)), "");
  for (usize n = 0; n < 20; ++n) EXPECT_EQ(s(astr::repeat("xyz", n)), [&] {
      std::string r;
      for (usize i = 0; i < n; ++i) r += "xyz";
      return r;
    }());
  // The count is half the range of `usize`, so two bytes times it wraps to exactly 0. An unchecked
  // product would pass for an empty result.
  auto caught = kelm::test::catch_panic([] { (void)astr::repeat("ab", static_cast<usize>(-1) / 2 + 1); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "capacity overflow");
}

TEST(StrCloneInto, ReusesTheBuffer) {
  String target = String::with_capacity(64);
  target.push_str("a much longer previous value");
  const char* buf = target.data();
  astr::clone_into("short", target);
  EXPECT_EQ(s(target), "short");
  EXPECT_EQ(target.data(), buf);
  // These 39 bytes exceed the 5 now held but fit the 64 reserved, so the buffer must stay where it
  // is.
  astr::clone_into("a longer one, still inside the capacity", target);
  EXPECT_EQ(s(target), "a longer one, still inside the capacity");
  EXPECT_EQ(target.data(), buf);
  astr::clone_into("", target);
  EXPECT_TRUE(target.is_empty());
}

TEST(StrPattern, OwnedStringSearchesLikeItsText) {
  String needle = String::from("lo w");
  EXPECT_TRUE(Str("hello world").contains(needle));
  // The `l` at index 2 is followed by another `l`, so the match starts at 3.
  EXPECT_EQ(Str("hello world").find(needle), Option<usize>(3));
  String t = String::from("MiXeD \xC3\x89");
  // Only ASCII letters change; the two bytes of U+00C9 pass through both conversions untouched.
  astr::make_ascii_lowercase(t);
  EXPECT_EQ(s(t), "mixed \xC3\x89");
  astr::make_ascii_uppercase(t);
  EXPECT_EQ(s(t), "MIXED \xC3\x89");
}

TEST(Cow, OwnedCopyAndMutation) {
  auto c = alloc::borrow::Cow<Str>::Borrowed("abc");
  String owned = std::move(c).into_owned();
  EXPECT_EQ(s(owned), "abc");
  auto d = alloc::borrow::Cow<Str>::Borrowed("x");
  // A borrowed literal cannot be edited, so `to_mut` first switches the value to an owned copy.
  d.to_mut().push_str("y");
  EXPECT_TRUE(d.is_owned());
  EXPECT_EQ(s(KELM_FORMAT("[{:>3}]", d)), "[ xy]");
}

TEST(ParseBool, TextsAndValues) {
  EXPECT_EQ(Str("true").parse<bool>().value(), true);
  EXPECT_EQ(Str("false").parse<bool>().value(), false);
  // Matching is exact, so a capital letter is already an error.
  auto e = Str("True").parse<bool>();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(s(KELM_FORMAT("{}", e.error())), "provided string was not `true` or `false`");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", e.error())), "ParseBoolError { _priv: () }");
  EXPECT_TRUE(core::str::ParseBoolError::description() == Str("failed to parse bool"));
}
