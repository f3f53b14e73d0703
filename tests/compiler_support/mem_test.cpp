// Element-wise atomic copy, move and fill: results against plain memcpy,
// memmove and memset; overlapping moves in both directions; both ways of
// accessing 16-byte elements; and no torn element under a concurrent writer.
#include "compiler_support/src/mem.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "compiler_support/oracle.hpp"

using namespace kelm;
using namespace kelm::compiler_support::mem;

namespace {

using Copy = void (*)(void*, const void*, usize);
using Fill = void (*)(void*, u8, usize);

struct Size {
  usize n;
  Copy copy, move;
  Fill fill;
};
const Size SIZES[] = {
    {1, memcpy_element_unordered_atomic_1, memmove_element_unordered_atomic_1, memset_element_unordered_atomic_1},
    {2, memcpy_element_unordered_atomic_2, memmove_element_unordered_atomic_2, memset_element_unordered_atomic_2},
    {4, memcpy_element_unordered_atomic_4, memmove_element_unordered_atomic_4, memset_element_unordered_atomic_4},
    {8, memcpy_element_unordered_atomic_8, memmove_element_unordered_atomic_8, memset_element_unordered_atomic_8},
    {16, memcpy_element_unordered_atomic_16, memmove_element_unordered_atomic_16,
     memset_element_unordered_atomic_16},
};

struct alignas(16) Buffer {
  u8 bytes[1024];
};

void random_fill(Buffer& b, test::Rng& rng) {
  for (auto& x : b.bytes) x = u8(rng.next());
}

TEST(ElementAtomicMemory, CopyMoveAndFillMatchTheByteRoutines) {
  test::Rng rng(80);
  for (const Size& s : SIZES) {
    for (usize count : {usize(0), usize(1), usize(2), usize(3), usize(7), usize(16), usize(31)}) {
      const usize bytes = count * s.n;
      Buffer src, got, want;
      random_fill(src, rng);
      random_fill(got, rng);
      want = got;
      s.copy(got.bytes + s.n, src.bytes + 2 * s.n, bytes);
      std::memcpy(want.bytes + s.n, src.bytes + 2 * s.n, bytes);
      ASSERT_EQ(std::memcmp(got.bytes, want.bytes, sizeof got.bytes), 0) << "copy N=" << s.n << " count " << count;

      s.fill(got.bytes + 3 * s.n, 0xA7, bytes);
      std::memset(want.bytes + 3 * s.n, 0xA7, bytes);
      ASSERT_EQ(std::memcmp(got.bytes, want.bytes, sizeof got.bytes), 0) << "fill N=" << s.n << " count " << count;

      // Overlapping moves, destination above and below the source.
      for (usize shift : {usize(1), usize(3)}) {
        s.move(got.bytes + shift * s.n, got.bytes, bytes);
        std::memmove(want.bytes + shift * s.n, want.bytes, bytes);
        ASSERT_EQ(std::memcmp(got.bytes, want.bytes, sizeof got.bytes), 0) << "move up N=" << s.n;
        s.move(got.bytes, got.bytes + shift * s.n, bytes);
        std::memmove(want.bytes, want.bytes + shift * s.n, bytes);
        ASSERT_EQ(std::memcmp(got.bytes, want.bytes, sizeof got.bytes), 0) << "move down N=" << s.n;
      }
    }
  }
}

TEST(ElementAtomicMemory, BothSixteenByteAccessesReadAndWriteTheWholeElement) {
  alignas(16) Word16 a{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull}, b{0, 0};
  atomic16::store_vector(&b, atomic16::load_vector(&a));
  EXPECT_EQ(b.lo, a.lo);
  EXPECT_EQ(b.hi, a.hi);
  alignas(16) Word16 c{1, 2};
  atomic16::store_cmpxchg(&c, atomic16::load_cmpxchg(&a));
  EXPECT_EQ(c.lo, a.lo);
  EXPECT_EQ(c.hi, a.hi);
  // A cmpxchg load of a zero element (the compare succeeds and writes 0).
  alignas(16) Word16 z{0, 0};
  const Word16 zl = atomic16::load_cmpxchg(&z);
  EXPECT_EQ(zl.lo | zl.hi | z.lo | z.hi, 0u);
}

// A writer flips whole elements of the source between all-zero and all-one
// bytes with element-atomic fills; a reader copies them.  Every copied
// element must be uniform: a mix of both would be a torn element.
template <usize N>
void expect_no_torn_elements(Copy copy, Fill fill) {
  constexpr usize COUNT = 64;
  alignas(16) static u8 src[COUNT * N];
  alignas(16) static u8 dst[COUNT * N];
  std::memset(src, 0, sizeof src);
  std::atomic<bool> stop{false}, started{false};
  std::thread writer([&] {
    started = true;
    for (u32 i = 0; !stop.load(std::memory_order_relaxed); ++i) fill(src, (i & 1) ? 0xFF : 0x00, sizeof src);
  });
  while (!started) std::this_thread::yield();
  usize torn = 0;
  for (int round = 0; round < 50000; ++round) {
    copy(dst, src, sizeof dst);
    for (usize e = 0; e < COUNT; ++e) {
      const u8* p = dst + e * N;
      for (usize k = 1; k < N; ++k)
        if (p[k] != p[0]) {
          ++torn;
          break;
        }
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0u) << "element size " << N;
}

TEST(ElementAtomicMemory, NoElementIsTornByAConcurrentWriter) {
  expect_no_torn_elements<2>(memcpy_element_unordered_atomic_2, memset_element_unordered_atomic_2);
  expect_no_torn_elements<4>(memcpy_element_unordered_atomic_4, memset_element_unordered_atomic_4);
  expect_no_torn_elements<8>(memcpy_element_unordered_atomic_8, memset_element_unordered_atomic_8);
  expect_no_torn_elements<16>(memcpy_element_unordered_atomic_16, memset_element_unordered_atomic_16);
}

}  // namespace
