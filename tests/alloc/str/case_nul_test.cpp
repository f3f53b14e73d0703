// Case conversion of whole strings keeps U+0000: a character without a
// mapping maps to itself, NUL included.
#include <gtest/gtest.h>

#include <string>

#include "alloc/src/str.hpp"

using namespace kelm;
namespace astr = kelm::alloc::str;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
Str bytes(const std::string& b) { return Str::from_utf8_unchecked(b.data(), b.size()); }
}  // namespace

TEST(CaseConversion, KeepsNul) {
  const std::string nul_between("a\0b", 3), upper_between("A\0B", 3);
  EXPECT_EQ(s(astr::to_lowercase(bytes(nul_between))), nul_between);
  EXPECT_EQ(s(astr::to_uppercase(bytes(nul_between))), upper_between);
  EXPECT_EQ(s(astr::to_lowercase(bytes(upper_between))), nul_between);
  const std::string nuls("\0\0", 2);
  EXPECT_EQ(s(astr::to_lowercase(bytes(nuls))), nuls);
  EXPECT_EQ(s(astr::to_uppercase(bytes(nuls))), nuls);
  // Multi-character mappings next to a NUL keep all their characters.
  EXPECT_EQ(s(astr::to_uppercase(bytes(std::string("\0\xC3\x9F\0", 4)))), std::string("\0SS\0", 4));
  EXPECT_EQ(s(astr::to_lowercase(bytes(std::string("\xC4\xB0\0", 3)))), std::string("i\xCC\x87\0", 4));
}
