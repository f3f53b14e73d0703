// RawVec's growth, exact growth and shrink rules, and its failure routing.
#include "alloc/src/raw_vec.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
using kelm::alloc::collections::TryReserveError;

// Let a sanitized build hand back null for impossible sizes, as the
// platform allocator does, instead of stopping the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
struct E24 {
  char b[24];
};
struct E2 {
  u16 v;
};
// One byte past the 1024 byte element size up to which the minimum capacity is still 4.
struct E1025 {
  char b[1025];
};
struct alignas(64) Wide {
  char b[64];
};
constexpr usize MAX = static_cast<usize>(-1);
}  // namespace

// The first amortised allocation holds at least 8 elements of one byte, 4 of up to 1024 bytes, and
// 1 of anything larger, so that small vectors skip the tiniest steps and large elements waste no
// space.
TEST(RawVec, MinimumNonZeroCapacityDependsOnElementSize) {
  EXPECT_EQ(RawVec<u8>::MIN_NON_ZERO_CAP, 8u);
  EXPECT_EQ(RawVec<E2>::MIN_NON_ZERO_CAP, 4u);
  EXPECT_EQ(RawVec<E24>::MIN_NON_ZERO_CAP, 4u);
  EXPECT_EQ(RawVec<char[1024]>::MIN_NON_ZERO_CAP, 4u);
  EXPECT_EQ(RawVec<E1025>::MIN_NON_ZERO_CAP, 1u);
}

TEST(RawVec, AmortisedGrowthNumbers) {
  struct Step {
    usize len, additional, want_cap;
  };
  // Each row continues from the previous capacity of a byte buffer.
  const Step bytes[] = {{0, 1, 8}, {8, 1, 16}, {16, 1, 32}, {32, 100, 132}};
  RawVec<u8> b;
  for (const Step& st : bytes) {
    // The new capacity is the largest of twice the old one, len + additional and the minimum. From
    // 8, a need of 9 gives 16; from 32, a need of 132 exceeds the doubled 64 and is taken as it
    // is.
    b.reserve(st.len, st.additional);
    EXPECT_EQ(b.capacity(), st.want_cap) << st.len << "+" << st.additional;
  }
  RawVec<u8> nine;
  // The request of 9 is above the minimum of 8, so it is not rounded up.
  nine.reserve(0, 9);
  EXPECT_EQ(nine.capacity(), 9u);

  RawVec<E24> e;
  e.reserve(0, 1);
  EXPECT_EQ(e.capacity(), 4u);
  RawVec<E24> three = RawVec<E24>::with_capacity(3);
  EXPECT_EQ(three.capacity(), 3u);
  // The need is 4, but doubling 3 gives 6, which also beats the minimum of 4.
  three.reserve(3, 1);
  EXPECT_EQ(three.capacity(), 6u);

  RawVec<E1025> big;
  big.reserve(0, 1);
  EXPECT_EQ(big.capacity(), 1u);
  big.reserve(1, 1);
  EXPECT_EQ(big.capacity(), 2u);
}

TEST(RawVec, FastPathWhenTheRoomIsExactlyThere) {
  RawVec<u8> b = RawVec<u8>::with_capacity(10);
  u8* before = b.ptr();
  // Room is capacity minus len, 10 - 4 = 6, which just covers the request, so the buffer must not
  // move.
  b.reserve(4, 6);
  EXPECT_EQ(b.capacity(), 10u);
  EXPECT_EQ(b.ptr(), before);
  EXPECT_TRUE(b.try_reserve(10, 0).is_ok());
  EXPECT_EQ(b.capacity(), 10u);
  // One more than the room: 11 are needed, and doubling 10 gives 20.
  b.reserve(4, 7);
  EXPECT_EQ(b.capacity(), 20u);
}

TEST(RawVec, ExactGrowthHasNoDoublingOrMinimum) {
  RawVec<u8> b;
  b.reserve_exact(0, 1);
  EXPECT_EQ(b.capacity(), 1u);
  b.reserve_exact(1, 1);
  EXPECT_EQ(b.capacity(), 2u);
  RawVec<E24> e;
  ASSERT_TRUE(e.try_reserve_exact(0, 3).is_ok());
  EXPECT_EQ(e.capacity(), 3u);
}

// The pointer of an empty buffer is the alignment used as an address: non-null and aligned, but
// never to be dereferenced.
TEST(RawVec, EmptyBuffersOwnNothingAndPointAtTheAlignment) {
  RawVec<u8> b;
  EXPECT_EQ(reinterpret_cast<usize>(b.ptr()), 1u);
  b.reserve_exact(0, 0);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(reinterpret_cast<usize>(b.ptr()), 1u);
  RawVec<Wide> w;
  EXPECT_EQ(reinterpret_cast<usize>(w.ptr()), 64u);
  // Once there is real storage its address must still be a multiple of 64, so the alignment has to
  // reach the allocator.
  w.reserve(0, 1);
  EXPECT_EQ(reinterpret_cast<usize>(w.ptr()) % 64, 0u);
}

TEST(RawVec, OverflowIsACapacityOverflowNotAnAllocationFailure) {
  RawVec<u8> b = RawVec<u8>::with_capacity(1);
  // 1 + MAX would wrap to 0 and look like a tiny request, so the sum has to be checked.
  auto add = b.try_reserve(1, MAX);
  ASSERT_TRUE(add.is_err());
  EXPECT_TRUE(add.error() == TryReserveError::CapacityOverflow());
  EXPECT_EQ(s(KELM_FORMAT("{}", add.error())),
            "memory allocation failed because the computed capacity exceeded the collection's maximum");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", add.error())), "CapacityOverflow");
  EXPECT_EQ(b.capacity(), 1u);

  RawVec<u64> words;
  // The element count fits in usize, but 2^62 elements of 8 bytes are 2^65 bytes, so here it is
  // the size in bytes that overflows.
  auto bytes = words.try_reserve_exact(0, usize(1) << 62);
  ASSERT_TRUE(bytes.is_err());
  EXPECT_TRUE(bytes.error().is_capacity_overflow());
  EXPECT_TRUE(words.try_reserve(0, usize(1) << 62).error().is_capacity_overflow());
}

TEST(RawVec, InfallibleOverflowPanicsWithTheFixedLocation) {
  // The unary plus turns each lambda into a plain function pointer, giving the list a single type.
  // Amortised growth, exact growth and construction must all report the same panic location.
  for (auto run : {+[] { RawVec<u8>::with_capacity(1).reserve(1, MAX); }, +[] { RawVec<u64>().reserve_exact(0, usize(1) << 62); },
                   +[] { (void)RawVec<u64>::with_capacity(usize(1) << 62); }}) {
    auto caught = test::catch_panic([&] { run(); });
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->message, "capacity overflow");
    EXPECT_EQ(caught->file, "library/alloc/src/raw_vec");
    EXPECT_EQ(caught->line, 541u);
  }
}

TEST(RawVec, AllocatorFailureIsReportedWithItsLayout) {
  RawVec<u8> b = RawVec<u8>::with_capacity(4);
  u8* before = b.ptr();
  // 2^62 single bytes is a representable size, so it passes the overflow checks and the refusal
  // comes from the allocator itself. The error then carries the layout that was asked for.
  auto r = b.try_reserve_exact(0, usize(1) << 62);
  ASSERT_TRUE(r.is_err());
  EXPECT_FALSE(r.error().is_capacity_overflow());
  EXPECT_TRUE(r.error().layout() == Layout::from_size_align_unchecked(usize(1) << 62, 1));
  EXPECT_EQ(s(KELM_FORMAT("{}", r.error())), "memory allocation failed because the memory allocator returned a error");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", r.error())),
            "AllocError { layout: Layout { size_: 4611686018427387904, align_: 1 }, non_exhaustive: () }");
  // A failed reallocation leaves the buffer as it was.
  EXPECT_EQ(b.capacity(), 4u);
  EXPECT_EQ(b.ptr(), before);
}

TEST(RawVec, ShrinkRules) {
  auto larger = test::catch_panic([] {
    RawVec<u8> b = RawVec<u8>::with_capacity(4);
    // The argument is the new capacity in elements, and it may not exceed the current one, here 4.
    b.shrink_to_fit(5);
  });
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->message, "Tried to shrink to a larger capacity");
  EXPECT_EQ(larger->file, "library/alloc/src/raw_vec");
  EXPECT_EQ(larger->line, 452u);

  RawVec<E24> e = RawVec<E24>::with_capacity(8);
  e.shrink_to_fit(3);
  EXPECT_EQ(e.capacity(), 3u);
  // Shrinking to 0 gives up the storage, and the pointer returns to the alignment value of an
  // empty buffer.
  e.shrink_to_fit(0);
  EXPECT_EQ(e.capacity(), 0u);
  EXPECT_EQ(reinterpret_cast<usize>(e.ptr()), alignof(E24));
  RawVec<u8> empty;
  // An equal capacity is not a larger one, so this must be accepted without a panic.
  empty.shrink_to_fit(0);
  EXPECT_EQ(empty.capacity(), 0u);
}

TEST(RawVec, ZeroedBuffersAreZero) {
  RawVec<u64> z = RawVec<u64>::with_capacity_zeroed(100);
  ASSERT_EQ(z.capacity(), 100u);
  // The elements are read without having been written, which is valid only because the allocation
  // was requested zeroed.
  for (usize i = 0; i < 100; ++i) EXPECT_EQ(z.ptr()[i], 0u);
}

TEST(Layout, ConstructionErrorsAndTexts) {
  // An alignment must be a power of two, which rules out both 3 and 0.
  EXPECT_TRUE(Layout::from_size_align(8, 3).is_err());
  EXPECT_TRUE(Layout::from_size_align(8, 0).is_err());
  // The size must still fit after rounding up to the alignment. MAX - 2 would round up to 2^64 and
  // overflow; MAX - 7 is already a multiple of 8 and is the largest size accepted.
  EXPECT_TRUE(Layout::from_size_align(MAX - 2, 8).is_err());
  EXPECT_TRUE(Layout::from_size_align(MAX - 7, 8).is_ok());
  EXPECT_TRUE(Layout::array<u64>(usize(1) << 62).is_err());
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Layout::from_size_align(24, 8).unwrap())), "Layout { size_: 24, align_: 8 }");
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", core::alloc::LayoutErr{}, core::alloc::LayoutErr{})),
            "invalid parameters to Layout::from_size_align|LayoutErr { private: () }");
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", core::alloc::AllocError{}, core::alloc::AllocError{})),
            "memory allocation failed|AllocError");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", alloc::alloc::Global{})), "Global");
}

namespace {
/// A value that points into itself, as small-buffer strings do: moving it
/// by copying its bytes would leave `self` pointing at the old place.
struct SelfPointing {
  SelfPointing* self;
  int v;
  explicit SelfPointing(int x) : self(this), v(x) {}
  // Points at the new object instead of copying the source's pointer, so an element moved properly
  // stays intact.
  SelfPointing(SelfPointing&& o) noexcept : self(this), v(o.v) {}
  // Leaves `self` alone, since the target keeps its address and only the value changes.
  SelfPointing& operator=(SelfPointing&& o) noexcept {
    v = o.v;
    return *this;
  }
  ~SelfPointing() {}
  bool intact() const { return self == this; }
};
}  // namespace

TEST(RawVec, ElementsThatCannotMoveByByteCopyAreMovedOneByOne) {
  // The trait decides whether growth may copy bytes. Owning memory does not rule a type out, as
  // String and Vec<String> show; pointing into itself does.
  static_assert(!alloc::raw_vec::IsTriviallyRelocatable<SelfPointing>::value);
  static_assert(alloc::raw_vec::IsTriviallyRelocatable<String>::value);
  static_assert(alloc::raw_vec::IsTriviallyRelocatable<Vec<String>>::value);
  static_assert(alloc::raw_vec::IsTriviallyRelocatable<u64>::value);
  Vec<SelfPointing> v;
  // Starting from an empty vector, 100 elements force several reallocations, so early elements are
  // moved repeatedly.
  for (int i = 0; i < 100; ++i) v.emplace(i);
  EXPECT_GE(v.capacity(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(v[i].intact()) << i;
    EXPECT_EQ(v[i].v, i);
  }
  v.truncate(10);
  // Shrinking relocates the elements too. Truncating first lets the capacity drop to 12, above the
  // length of 10; the call without an argument then goes down to the length itself.
  v.shrink_to(12);
  EXPECT_EQ(v.capacity(), 12u);
  v.shrink_to_fit();
  EXPECT_EQ(v.capacity(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(v[i].intact()) << i;
}
