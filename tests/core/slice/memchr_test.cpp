#include "core/src/slice/memchr.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "std/src/sys/unix/memchr.hpp"

using kelm::Option;
using kelm::Slice;
using kelm::u8;
using kelm::usize;
using kelm::None;
namespace sysmc = kelm::std::sys::unix::memchr;
namespace mc = kelm::core::slice::memchr;

namespace {
Option<usize> naive_first(const u8* p, usize n, u8 x) {
  for (usize i = 0; i < n; ++i)
    if (p[i] == x) return i;
  return None;
}
Option<usize> naive_last(const u8* p, usize n, u8 x) {
  for (usize i = n; i > 0; --i)
    if (p[i - 1] == x) return i - 1;
  return None;
}
}  // namespace

// Every alignment, every length 0..64, the byte absent or at one or two
// positions; the filler bytes differ from the needle in a single bit (the
// zero-byte test's near misses).
TEST(Memchr, EveryAlignmentLengthAndPosition) {
  alignas(64) u8 buf[64 + 80];
  for (u8 needle : {u8{0}, u8{'x'}, u8{0x80}, u8{0xFF}}) {
    u8 filler = needle ^ 0x01;
    for (usize align = 0; align < 16; ++align) {
      u8* p = buf + align;
      for (usize len = 0; len <= 64; ++len) {
        std::memset(buf, needle, sizeof buf);  // guard bytes outside the slice hold the needle
        std::memset(p, filler, len);
        Slice<const u8> sl(p, len);
        ASSERT_TRUE(mc::memchr(needle, sl).is_none());
        ASSERT_TRUE(mc::memrchr(needle, sl).is_none());
        for (usize at = 0; at < len; ++at) {
          std::memset(p, filler, len);
          p[at] = needle;
          ASSERT_EQ(mc::memchr(needle, sl), Option<usize>(at)) << align << " " << len;
          ASSERT_EQ(mc::memrchr(needle, sl), Option<usize>(at)) << align << " " << len;
          ASSERT_EQ(sysmc::memchr(needle, sl), Option<usize>(at));
          ASSERT_EQ(sysmc::memrchr(needle, sl), Option<usize>(at));
          // A second occurrence after it: first and last differ.
          for (usize at2 = at + 1; at2 < len; at2 += 3) {
            p[at2] = needle;
            ASSERT_EQ(mc::memchr(needle, sl), naive_first(p, len, needle));
            ASSERT_EQ(mc::memrchr(needle, sl), naive_last(p, len, needle));
            p[at2] = filler;
          }
        }
      }
    }
  }
}

TEST(Memchr, LongRandomBuffers) {
  std::vector<u8> v(5000);
  unsigned seed = 7;
  for (auto& b : v) b = static_cast<u8>((seed = seed * 1103515245 + 12345) >> 16) | 1;
  for (usize off = 0; off < 9; ++off) {
    Slice<const u8> sl(v.data() + off, v.size() - off);
    for (u8 x : {u8{0}, u8{1}, u8{0x41}, u8{0xFE}}) {
      ASSERT_EQ(mc::memchr(x, sl), naive_first(sl.as_ptr(), sl.len(), x));
      ASSERT_EQ(mc::memrchr(x, sl), naive_last(sl.as_ptr(), sl.len(), x));
    }
  }
  EXPECT_TRUE(sysmc::memchr(1, Slice<const u8>()).is_none());
}
