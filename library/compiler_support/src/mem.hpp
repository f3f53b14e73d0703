// Element-wise unordered-atomic memory copy, move and fill.
//
// The memory is a sequence of N-byte elements (N = 1, 2, 4, 8 or 16), each
// aligned to N; the byte count is a multiple of N.  Every element is read
// and written with one atomic access of its own width, so a concurrent
// reader never sees an element half old and half new.  Nothing is ordered
// between elements.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::compiler_support::mem {

void memcpy_element_unordered_atomic_1(void* dest, const void* src, usize bytes);
void memcpy_element_unordered_atomic_2(void* dest, const void* src, usize bytes);
void memcpy_element_unordered_atomic_4(void* dest, const void* src, usize bytes);
void memcpy_element_unordered_atomic_8(void* dest, const void* src, usize bytes);
void memcpy_element_unordered_atomic_16(void* dest, const void* src, usize bytes);
/// As memcpy, for overlapping ranges: copies backward when `dest` lies
/// above `src`.
void memmove_element_unordered_atomic_1(void* dest, const void* src, usize bytes);
void memmove_element_unordered_atomic_2(void* dest, const void* src, usize bytes);
void memmove_element_unordered_atomic_4(void* dest, const void* src, usize bytes);
void memmove_element_unordered_atomic_8(void* dest, const void* src, usize bytes);
void memmove_element_unordered_atomic_16(void* dest, const void* src, usize bytes);
/// Fills every element with the byte `value` repeated.
void memset_element_unordered_atomic_1(void* dest, u8 value, usize bytes);
void memset_element_unordered_atomic_2(void* dest, u8 value, usize bytes);
void memset_element_unordered_atomic_4(void* dest, u8 value, usize bytes);
void memset_element_unordered_atomic_8(void* dest, u8 value, usize bytes);
void memset_element_unordered_atomic_16(void* dest, u8 value, usize bytes);

/// A 16-byte element as its two halves.
struct alignas(16) Word16 {
  u64 lo;
  u64 hi;
};

namespace atomic16 {

/// Aligned 16-byte vector moves: single atomic accesses on every processor
/// that supports AVX.
inline Word16 load_vector(const Word16* p) {
  using V = long long __attribute__((vector_size(16)));
  V v;
  asm volatile("movdqa %1, %0" : "=x"(v) : "m"(*p));
  return Word16{u64(v[0]), u64(v[1])};
}
inline void store_vector(Word16* p, Word16 w) {
  using V = long long __attribute__((vector_size(16)));
  const V v = {static_cast<long long>(w.lo), static_cast<long long>(w.hi)};
  asm volatile("movdqa %1, %0" : "=m"(*p) : "x"(v));
}

/// The same through compare-and-exchange, for processors without that
/// guarantee.  A load writes the value it found back, so even the source
/// must be writable memory.
inline Word16 load_cmpxchg(Word16* p) {
  u64 lo = 0, hi = 0;
  asm volatile("lock cmpxchg16b %0" : "+m"(*p), "+a"(lo), "+d"(hi) : "b"(u64(0)), "c"(u64(0)) : "cc");
  return Word16{lo, hi};
}
inline void store_cmpxchg(Word16* p, Word16 w) {
  u64 lo = 0, hi = 0;
  bool stored;
  do {
    asm volatile("lock cmpxchg16b %0" : "+m"(*p), "+a"(lo), "+d"(hi), "=@ccz"(stored) : "b"(w.lo), "c"(w.hi));
  } while (!stored);
}

/// Whether the vector moves above are atomic on this processor.
bool vector_moves_are_atomic();

}  // namespace atomic16

}  // namespace kelm::compiler_support::mem
