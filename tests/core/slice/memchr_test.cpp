#include "core/src/slice/memchr.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "cpu_features/src/lib.hpp"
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

namespace {
// Every alignment within a 32-byte block, lengths around the point where
// the wide loop takes over, the byte at every position (with a decoy
// before or after it) in both directions.
void sweep_long_slices() {
  std::vector<u8> storage(800 + 64);
  u8* base = reinterpret_cast<u8*>((reinterpret_cast<usize>(storage.data()) + 31) & ~usize{31});
  for (usize align = 0; align < 32; ++align) {
    u8* p = base + align;
    for (usize len : {65u, 100u, 127u, 128u, 129u, 200u, 255u, 256u, 257u, 300u, 383u, 511u, 640u, 700u}) {
      std::memset(base, 'n', 800 + 32);  // the needle just outside the slice on both sides
      std::memset(p, 'a', len);
      Slice<const u8> sl(p, len);
      ASSERT_TRUE(mc::memchr('n', sl).is_none()) << align << " " << len;
      ASSERT_TRUE(mc::memrchr('n', sl).is_none()) << align << " " << len;
      for (usize at = 0; at < len; ++at) {
        p[at] = 'n';
        ASSERT_EQ(mc::memchr('n', sl), Option<usize>(at)) << align << " " << len;
        ASSERT_EQ(mc::memrchr('n', sl), Option<usize>(at)) << align << " " << len;
        p[at] = 'a';
      }
    }
  }
}
}  // namespace

TEST(Memchr, LongSlicesWithTheWideLoop) { sweep_long_slices(); }

TEST(Memchr, LongSlicesWithoutTheWideLoop) {
  namespace cache = kelm::cpu_features::cache;
  (void)kelm::cpu_features::check_for(kelm::cpu_features::Feature::sse2);  // fill the cache first
  usize saved = cache::CACHE[0].load();
  cache::CACHE[0].store_raw(saved & ~(usize{1} << static_cast<unsigned>(kelm::cpu_features::Feature::avx2)));
  ASSERT_FALSE(kelm::cpu_features::check_for(kelm::cpu_features::Feature::avx2));
  sweep_long_slices();
  cache::CACHE[0].store_raw(saved);
}

// Slices that end at the last byte of a page followed by an inaccessible
// one, or start at the first byte of a page after one: the short-slice
// loads must not touch the neighbour.
TEST(Memchr, SlicesAtPageEdgesNeverTouchTheNeighbourPage) {
  const usize page = static_cast<usize>(sysconf(_SC_PAGESIZE));
  u8* map = static_cast<u8*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(map + 2 * page, page, PROT_NONE), 0);
  u8* first = map + page;
  u8* last_end = map + 2 * page;
  std::memset(first, 'a', page);
  for (usize len = 0; len <= 80; ++len) {
    Slice<const u8> at_end(last_end - len, len);
    Slice<const u8> at_start(first, len);
    EXPECT_TRUE(mc::memchr('z', at_end).is_none());
    EXPECT_TRUE(mc::memrchr('z', at_end).is_none());
    EXPECT_TRUE(mc::memchr('z', at_start).is_none());
    EXPECT_TRUE(mc::memrchr('z', at_start).is_none());
    if (len > 0) {
      last_end[-1] = 'z';
      first[0] = 'z';
      EXPECT_EQ(mc::memchr('z', at_end), Option<usize>(len - 1));
      EXPECT_EQ(mc::memrchr('z', at_start), Option<usize>(0));
      last_end[-1] = 'a';
      first[0] = 'a';
    }
  }
  munmap(map, 3 * page);
}
