/*
 * Copies, moves and fills memory one element at a time, with a single atomic access per load or
 * store. Elements of 1 to 8 bytes go through templates built on relaxed atomics; 16-byte elements
 * have their own loops, which ask the processor once per call whether vector moves are atomic and
 * otherwise use compare-and-exchange. The move routines compare the two addresses to choose a
 * direction, then share the copy loops. The C++ functions and the C-linkage twins call the same
 * helpers, with lengths in bytes throughout.
 */
#include "compiler_support/src/mem.hpp"

#include "compiler_support/src/abi.hpp"
#include "cpu_features/src/lib.hpp"

namespace kelm::compiler_support::mem {

// Decided at run time from the AVX feature, because the guarantee belongs to the processor and not
// to the instruction.
bool atomic16::vector_moves_are_atomic() { return cpu_features::check_for(cpu_features::Feature::avx); }

namespace {

// Relaxed order is enough since nothing is promised between elements; the atomic builtins are used
// so that an access is neither split nor merged. The pointers must be aligned for T.
template <class T>
struct Element {
  static T load(const void* p) { return __atomic_load_n(static_cast<const T*>(p), __ATOMIC_RELAXED); }
  static void store(void* p, T v) { __atomic_store_n(static_cast<T*>(p), v, __ATOMIC_RELAXED); }
  // Dividing all ones by 0xFF gives a 1 in each byte, which the product turns into copies of
  // `byte`: for u16, 0xFFFF / 0xFF = 0x0101, and times 0xAB that is 0xABAB. The inner cast matters
  // for narrow types: ~ promotes to int and yields -1, and -1 / 0xFF would be 0.
  static T pattern(u8 byte) { return T(T(~T(0)) / 0xFF * byte); }
};

template <class T>
void copy_forward(void* dest, const void* src, usize bytes) {
  auto* d = static_cast<u8*>(dest);
  const auto* s = static_cast<const u8*>(src);
  // A length that is not a multiple of the element size would touch a whole element past the end:
  // 10 bytes of u64 would access 16. Zero bytes access nothing.
  for (usize i = 0; i < bytes; i += sizeof(T)) Element<T>::store(d + i, Element<T>::load(s + i));
}
template <class T>
void copy_backward(void* dest, const void* src, usize bytes) {
  auto* d = static_cast<u8*>(dest);
  const auto* s = static_cast<const u8*>(src);
  // `i` marks the end of the element being copied, so the unsigned counter stops exactly at 0: 24
  // bytes of u64 use offsets 16, 8, 0. A length that is not a multiple would step past 0 and wrap
  // to a huge value.
  for (usize i = bytes; i > 0; i -= sizeof(T)) Element<T>::store(d + i - sizeof(T), Element<T>::load(s + i - sizeof(T)));
}
template <class T>
void move(void* dest, const void* src, usize bytes) {
  // With `dest` inside the source range, a forward copy would overwrite elements not yet read: for
  // u32 and dest = src + 4, the first store destroys the second source element. Integers are
  // compared because ordering pointers into unrelated objects is unspecified.
  if (reinterpret_cast<::std::uintptr_t>(dest) > reinterpret_cast<::std::uintptr_t>(src))
    copy_backward<T>(dest, src, bytes);
  else
    copy_forward<T>(dest, src, bytes);
}
template <class T>
void fill(void* dest, u8 value, usize bytes) {
  const T v = Element<T>::pattern(value);
  auto* d = static_cast<u8*>(dest);
  for (usize i = 0; i < bytes; i += sizeof(T)) Element<T>::store(d + i, v);
}

// 16-byte elements: one compare-and-exchange per access unless the vector
// moves are atomic on this processor.
void copy16(void* dest, const void* src, usize bytes, bool backward) {
  auto* d = static_cast<Word16*>(dest);
  // The const is cast away because the compare-and-exchange load takes a writable pointer.
  auto* s = static_cast<Word16*>(const_cast<void*>(src));
  // Rounds down, so a tail shorter than 16 bytes is left uncopied, where the narrower loops would
  // overrun.
  const usize n = bytes / sizeof(Word16);
  const bool vector = atomic16::vector_moves_are_atomic();
  for (usize k = 0; k < n; ++k) {
    // Both directions count k upward and only the index is mirrored: for n = 3, backward visits 2,
    // 1, 0. With n = 0 the loop body is not entered, so n - 1 cannot wrap.
    const usize i = backward ? n - 1 - k : k;
    if (vector)
      atomic16::store_vector(d + i, atomic16::load_vector(s + i));
    else
      atomic16::store_cmpxchg(d + i, atomic16::load_cmpxchg(s + i));
  }
}
void move16(void* dest, const void* src, usize bytes) {
  // The same address test as in move, passed as a flag because copy16 handles both directions.
  copy16(dest, src, bytes, reinterpret_cast<::std::uintptr_t>(dest) > reinterpret_cast<::std::uintptr_t>(src));
}
void fill16(void* dest, u8 value, usize bytes) {
  // One 64-bit pattern serves as both halves, as every byte of the element is equal.
  const u64 half = Element<u64>::pattern(value);
  auto* d = static_cast<Word16*>(dest);
  const usize n = bytes / sizeof(Word16);
  const bool vector = atomic16::vector_moves_are_atomic();
  for (usize i = 0; i < n; ++i) {
    // The compare-and-exchange store first guesses that memory holds 0; a wrong guess fetches the
    // current value and the next round tries with that, so overwriting non-zero data takes at
    // least two rounds.
    if (vector)
      atomic16::store_vector(d + i, Word16{half, half});
    else
      atomic16::store_cmpxchg(d + i, Word16{half, half});
  }
}

}  // namespace

// The suffix is the element size in bytes and must match the width of T, while `n` counts bytes:
// the 8-byte form with n = 24 copies three elements.
void memcpy_element_unordered_atomic_1(void* d, const void* s, usize n) { copy_forward<u8>(d, s, n); }
void memcpy_element_unordered_atomic_2(void* d, const void* s, usize n) { copy_forward<u16>(d, s, n); }
void memcpy_element_unordered_atomic_4(void* d, const void* s, usize n) { copy_forward<u32>(d, s, n); }
void memcpy_element_unordered_atomic_8(void* d, const void* s, usize n) { copy_forward<u64>(d, s, n); }
// Always forward, so an overlapping `d` above `s` needs the memmove form.
void memcpy_element_unordered_atomic_16(void* d, const void* s, usize n) { copy16(d, s, n, false); }
void memmove_element_unordered_atomic_1(void* d, const void* s, usize n) { move<u8>(d, s, n); }
void memmove_element_unordered_atomic_2(void* d, const void* s, usize n) { move<u16>(d, s, n); }
void memmove_element_unordered_atomic_4(void* d, const void* s, usize n) { move<u32>(d, s, n); }
void memmove_element_unordered_atomic_8(void* d, const void* s, usize n) { move<u64>(d, s, n); }
void memmove_element_unordered_atomic_16(void* d, const void* s, usize n) { move16(d, s, n); }
void memset_element_unordered_atomic_1(void* d, u8 v, usize n) { fill<u8>(d, v, n); }
void memset_element_unordered_atomic_2(void* d, u8 v, usize n) { fill<u16>(d, v, n); }
void memset_element_unordered_atomic_4(void* d, u8 v, usize n) { fill<u32>(d, v, n); }
void memset_element_unordered_atomic_8(void* d, u8 v, usize n) { fill<u64>(d, v, n); }
void memset_element_unordered_atomic_16(void* d, u8 v, usize n) { fill16(d, v, n); }

}  // namespace kelm::compiler_support::mem

using namespace kelm;
using namespace kelm::compiler_support::mem;

// LLVM lowers its element-wise unordered-atomic memory intrinsics to calls with these names, so
// the spelling and the argument order are fixed.
KELM_ABI_INTERNAL void __llvm_memcpy_element_unordered_atomic_1(void* d, const void* s, usize n) { copy_forward<u8>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memcpy_element_unordered_atomic_2(void* d, const void* s, usize n) { copy_forward<u16>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memcpy_element_unordered_atomic_4(void* d, const void* s, usize n) { copy_forward<u32>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memcpy_element_unordered_atomic_8(void* d, const void* s, usize n) { copy_forward<u64>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memcpy_element_unordered_atomic_16(void* d, const void* s, usize n) { copy16(d, s, n, false); }
KELM_ABI_INTERNAL void __llvm_memmove_element_unordered_atomic_1(void* d, const void* s, usize n) { move<u8>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memmove_element_unordered_atomic_2(void* d, const void* s, usize n) { move<u16>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memmove_element_unordered_atomic_4(void* d, const void* s, usize n) { move<u32>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memmove_element_unordered_atomic_8(void* d, const void* s, usize n) { move<u64>(d, s, n); }
KELM_ABI_INTERNAL void __llvm_memmove_element_unordered_atomic_16(void* d, const void* s, usize n) { move16(d, s, n); }
// The fill value arrives as a single byte for every element size and is widened inside fill or
// fill16.
KELM_ABI_INTERNAL void __llvm_memset_element_unordered_atomic_1(void* d, u8 v, usize n) { fill<u8>(d, v, n); }
KELM_ABI_INTERNAL void __llvm_memset_element_unordered_atomic_2(void* d, u8 v, usize n) { fill<u16>(d, v, n); }
KELM_ABI_INTERNAL void __llvm_memset_element_unordered_atomic_4(void* d, u8 v, usize n) { fill<u32>(d, v, n); }
KELM_ABI_INTERNAL void __llvm_memset_element_unordered_atomic_8(void* d, u8 v, usize n) { fill<u64>(d, v, n); }
KELM_ABI_INTERNAL void __llvm_memset_element_unordered_atomic_16(void* d, u8 v, usize n) { fill16(d, v, n); }
