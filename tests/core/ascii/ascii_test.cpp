/*
 * Checks the ASCII byte escapes and the in-place case conversion against simple rules written out
 * in the tests. Escapes are compared for every byte value as formatted text, as iterated bytes and
 * by size hint. Case conversion runs over many lengths and start offsets and is compared with a
 * bytewise loop.
 */
#include "core/src/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "alloc/src/fmt.hpp"

using namespace kelm;
namespace ascii = kelm::core::ascii;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(AsciiEscape, EveryByte) {
  for (int b = 0; b < 256; ++b) {
    std::string want;
    switch (b) {
      case '\t':
        want = "\\t";
        break;
      case '\r':
        want = "\\r";
        break;
      case '\n':
        want = "\\n";
        break;
      case '\\':
      case '\'':
      case '"':
        want = std::string("\\") + static_cast<char>(b);
        break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          want = std::string(1, static_cast<char>(b));
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", b);
          want = buf;
        }
    }
    auto e = ascii::escape_default(static_cast<u8>(b));
    // The hint is read and the text formatted before the loop consumes the bytes, so formatting
    // must leave the iterator as it was.
    EXPECT_EQ(e.size_hint().lower, want.size());
    EXPECT_EQ(s(KELM_FORMAT("{}", e)), want);
    std::string fw;
    for (u8 x : e) fw += static_cast<char>(x);
    EXPECT_EQ(fw, want);
  }
  auto e = ascii::escape_default(0x9D);
  // The full text is \x9d. Taking one byte from each end leaves x9, which is what Display then
  // prints.
  EXPECT_EQ(e.next_back(), Option<u8>(u8{'d'}));
  EXPECT_EQ(e.next(), Option<u8>(u8{'\\'}));
  EXPECT_EQ(s(KELM_FORMAT("{}", e)), "x9");
  EXPECT_EQ(s(KELM_FORMAT("{:>22?}", e)), "  EscapeDefault { .. }");
}

TEST(AsciiCase, VectorStepAgreesWithTheByteRule) {
  std::mt19937 rng(3);
  alignas(32) u8 buf[200], want[200];
  for (usize len = 0; len <= 130; ++len) {
    for (usize off = 0; off < 4; ++off) {
      for (auto* p = buf + off; p < buf + off + len; ++p) *p = static_cast<u8>(rng());
      // Bytes at and around the letter ranges.
      if (len > 4) {
        // These are the direct neighbours of A, Z, a and z, where an off-by-one range check would
        // show.
        buf[off] = '@';
        buf[off + 1] = '[';
        buf[off + 2] = '`';
        buf[off + 3] = '{';
      }
      // The whole buffer is compared, so a write outside the converted range fails the test too.
      std::memcpy(want, buf, sizeof buf);
      for (usize i = off; i < off + len; ++i)
        if (want[i] >= 'A' && want[i] <= 'Z') want[i] |= 0x20;
      ascii::make_ascii_lowercase(buf + off, len);
      ASSERT_EQ(std::memcmp(buf, want, sizeof buf), 0) << len;
      for (usize i = off; i < off + len; ++i)
        if (want[i] >= 'a' && want[i] <= 'z') want[i] &= ~0x20;
      ascii::make_ascii_uppercase(buf + off, len);
      ASSERT_EQ(std::memcmp(buf, want, sizeof buf), 0) << len;
    }
  }
}
