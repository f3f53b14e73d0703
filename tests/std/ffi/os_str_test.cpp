/*
 * Tests OS strings, which hold arbitrary bytes that are usually but not necessarily UTF-8. Valid
 * and invalid input is sent through the text conversions and the formatting, and the ASCII
 * routines are checked against plain byte loops at many lengths and alignments. The ownership
 * tests compare buffer addresses and capacities across conversions between strings, vectors and
 * boxes, to tell a move from a copy.
 */
#include "support/panic.hpp"
#include "alloc/src/fmt.hpp"
#include "std/src/collections/hash/map.hpp"
#include "std/src/ffi/os_str.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelm::Slice;
using kelm::String;
using kelm::u8;
using kelm::usize;
using kelm::Vec;
using kelm::std::ffi::OsStr;
using kelm::std::ffi::OsString;

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }
// A second name for the helper above, needed in the box test, where a local variable s hides it.
std::string s_of(const String& x) { return s(x); }
// Borrows the vector's storage, so the vector must outlive the view; the tests therefore keep
// their bytes in named variables.
OsStr bytes(const std::vector<u8>& v) { return OsStr::from_bytes(Slice<const u8>(v.data(), v.size())); }

TEST(OsStr, TextConversionsOfValidAndInvalidBytes) {
  std::vector<u8> bad = {'a', 0xFF, '\n'};
  EXPECT_TRUE(bytes(bad).to_str().is_none());
  auto lossy = bytes(bad).to_string_lossy();
  // A replacement character had to be inserted, which needs a new buffer. Valid text, as further
  // down, is lent without a copy.
  EXPECT_TRUE(lossy.is_owned());
  EXPECT_EQ(std::string(lossy.get().data(), lossy.len()), "a\xEF\xBF\xBD\n");

  OsStr good("h\xC3\xA9");
  ASSERT_TRUE(good.to_str().is_some());
  EXPECT_EQ(*good.to_str(), kelm::Str("h\xC3\xA9"));
  EXPECT_TRUE(good.to_string_lossy().is_borrowed());
  // Every byte is allowed, NUL included.
  std::vector<u8> nul = {'a', 0, 'b'};
  EXPECT_EQ(bytes(nul).len(), 3u);
}

TEST(OsStr, DebugEscapesWithUpperCaseHexAndDisplayIsLossy) {
  std::vector<u8> bad = {'a', 0xFF, '\n'};
  EXPECT_EQ(s(KELM_FORMAT("{:?}", bytes(bad))), "\"a\\xFF\\n\"");
  // The lossy view itself prints lower-case digits: the two forms differ.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", kelm::core::str::lossy::Utf8Lossy::from_bytes(bytes(bad).as_bytes()))),
            "\"a\\xff\\n\"");
  // The last character, U+200B, is valid but invisible, so it is escaped by code point and not
  // byte by byte.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", OsStr("tab\there \"q\" \\ \xE2\x80\x8B"))), "\"tab\\there \\\"q\\\" \\\\ \\u{200b}\"");
  // Width applies to valid text only.
  EXPECT_EQ(s(KELM_FORMAT("[{:>5}]", OsStr("ab"))), "[   ab]");
  // The lossy text has only three characters, yet width 5 adds no padding because the bytes are
  // not valid UTF-8.
  EXPECT_EQ(s(KELM_FORMAT("[{:>5}]", bytes(bad))), "[a\xEF\xBF\xBD\n]");
  EXPECT_EQ(s(KELM_FORMAT("{}", OsString::from("x"))), "x");
}

TEST(OsStr, IsAsciiAtEveryLengthAndAlignment) {
  // Lengths around the word size and beyond, at every start offset inside a
  // word, with one high byte at each position (including the last word).
  alignas(8) u8 buf[64];
  for (usize off = 0; off < 8; ++off) {
    for (usize len = 0; len + off <= 40; ++len) {
      for (usize i = 0; i < 64; ++i) buf[i] = 'a';
      // A high byte just outside the slice must not be seen.
      if (off > 0) buf[off - 1] = 0x80;
      // Offset and length together are at most 40, so this index stays inside the 64 bytes. With a
      // high byte on both sides, a word-wise scan that reads past either end gives a wrong answer.
      buf[off + len] = 0xC3;
      OsStr clean = OsStr::from_bytes(Slice<const u8>(buf + off, len));
      ASSERT_TRUE(clean.is_ascii()) << off << " " << len;
      for (usize bad = 0; bad < len; ++bad) {
        // The high bit is always set while the low bits follow the position (0x80 to 0xA7), so the
        // check cannot depend on one particular value.
        buf[off + bad] = 0x80 | static_cast<u8>(bad);
        ASSERT_FALSE(clean.is_ascii()) << off << " " << len << " " << bad;
        // Restored so that the next round again has exactly one high byte in the slice.
        buf[off + bad] = 'a';
      }
    }
  }
}

TEST(OsStr, AsciiCaseMappingTouchesOnlyLetters) {
  // Long enough for the vector loop and a tail; every byte value appears.
  std::vector<u8> all;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<u8>(b));
  OsString lower = bytes(all).to_ascii_lowercase();
  OsString upper = bytes(all).to_ascii_uppercase();
  ASSERT_EQ(lower.len(), all.size());
  for (usize i = 0; i < all.size(); ++i) {
    u8 b = all[i];
    // The expected value is computed byte by byte with explicit ranges, as a reference for the
    // faster routine. Bytes from 0x80 up must pass unchanged.
    u8 want_lower = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    u8 want_upper = (b >= 'a' && b <= 'z') ? b - 32 : b;
    ASSERT_EQ(lower.as_bytes()[i], want_lower) << i;
    ASSERT_EQ(upper.as_bytes()[i], want_upper) << i;
  }
  EXPECT_TRUE(OsStr("MiXeD.Txt").eq_ignore_ascii_case(OsStr("mixed.TXT")));
  // '[' is 0x5B and '{' is 0x7B: they differ only in bit 0x20, just as the two cases of a letter
  // do. Ignoring that bit without a range check would make them equal.
  EXPECT_FALSE(OsStr("a[").eq_ignore_ascii_case(OsStr("a{")));
}

TEST(OsString, BufferOperations) {
  OsString empty;
  EXPECT_EQ(empty.capacity(), 0u);
  OsString a = OsString::with_capacity(10);
  EXPECT_GE(a.capacity(), 10u);
  a.push("ab");
  // Source and destination share one buffer here, so the append must not lose or overwrite the
  // bytes it is still reading.
  a.push(a.as_os_str());  // pushing a view of itself
  EXPECT_EQ(a, "abab");
  a.shrink_to_fit();
  EXPECT_EQ(a.capacity(), 4u);
  a.clear();
  a.shrink_to_fit();
  EXPECT_EQ(a.capacity(), 0u);

  // to_os_string copies into an exact buffer; clone_into reuses the target.
  OsString c = OsStr("hello").to_os_string();
  EXPECT_EQ(c.capacity(), 5u);
  OsString target = OsString::from("a much longer text");
  // "short" fits into the existing buffer, so the address must stay the same. The next case copies
  // six bytes into a string of two and has to grow.
  const u8* before = target.as_bytes().as_ptr();
  OsStr("short").clone_into(target);
  EXPECT_EQ(target, "short");
  EXPECT_EQ(target.as_bytes().as_ptr(), before);
  OsString small = OsString::from("ab");
  OsStr("abcdef").clone_into(small);
  EXPECT_EQ(small, "abcdef");
}

TEST(OsString, IntoStringMovesValidBuffersAndGivesInvalidOnesBack) {
  String text = String::from("caf\xC3\xA9");
  const u8* p = text.as_bytes().as_ptr();
  OsString os = OsString::from(std::move(text));
  EXPECT_EQ(os.as_bytes().as_ptr(), p);
  auto ok = std::move(os).into_string();
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.value().as_bytes().as_ptr(), p);

  // 0xC3 opens a two-byte sequence that never gets its second byte, so the conversion fails and
  // the error is the original string itself.
  OsString bad = OsString::from_vec(Vec<u8>::from({'x', 0xC3}));
  auto err = std::move(bad).into_string();
  ASSERT_TRUE(err.is_err());
  EXPECT_EQ(err.error().len(), 2u);
  EXPECT_EQ(err.error().as_bytes()[1], 0xC3);
}

TEST(OsStr, EqualityOrderAndHash) {
  EXPECT_EQ(OsString::from("abc"), "abc");
  EXPECT_TRUE(kelm::Str("abc") == OsString::from("abc"));
  EXPECT_FALSE(OsString::from("abc") == "abd");
  EXPECT_FALSE(OsString::from("ab") == "abc");
  EXPECT_TRUE(OsStr("ab") < OsStr("abc"));
  EXPECT_TRUE(OsStr("abc") < OsStr("abd"));
  std::vector<u8> hi = {0xFF};
  EXPECT_TRUE(OsStr("z") < bytes(hi));  // bytes compare unsigned
  auto h = [](OsStr x) {
    kelm::std::collections::DefaultHasher hasher;
    x.hash(hasher);
    return hasher.finish();
  };
  // An owned string and a view with equal bytes must hash alike, so that either form can stand for
  // the same key.
  EXPECT_EQ(h(OsStr("abc")), h(OsString::from("abc").as_os_str()));
  EXPECT_NE(h(OsStr("abc")), h(OsStr("abd")));
}

TEST(BoxedOsStr, OwnsExactlyItsBytesAndConvertsWithoutCopying) {
  kelm::Box<OsStr> empty;
  EXPECT_EQ(empty->len(), 0u);
  OsString s = OsString::with_capacity(32);
  s.push("boxed");
  kelm::Box<OsStr> b = std::move(s).into_boxed_os_str();
  EXPECT_EQ(*b, OsStr("boxed"));
  // Read after the conversion to a box, not before: trimming 32 bytes of capacity to 5 may move
  // the block. From here on the address must stay the same.
  const u8* p = b->as_bytes().as_ptr();
  kelm::Box<OsStr> moved = std::move(b);
  EXPECT_EQ(moved->as_bytes().as_ptr(), p);
  // A moved-from box can still be read and shows an empty string.
  EXPECT_TRUE(b->is_empty());
  EXPECT_EQ(s_of(KELM_FORMAT("{:?}", moved)), "\"boxed\"");
  OsString back = OsString::from(std::move(moved));
  EXPECT_EQ(back, "boxed");
  EXPECT_EQ(back.as_bytes().as_ptr(), p);
  EXPECT_EQ(back.capacity(), 5u);
  EXPECT_EQ(*kelm::Box<OsStr>::from(OsStr("copy")).clone(), OsStr("copy"));
  // An empty string hands over no block.
  EXPECT_EQ(OsString::from(OsString().into_boxed_os_str()).capacity(), 0u);
}

}  // namespace
