#include "std/src/sys/unix/os_str.hpp"

#include <cstring>
#include <new>

namespace kelm::std::sys::unix::os_str {

namespace {

constexpr u64 NONASCII_MASK = 0x8080808080808080ull;
constexpr usize WORD = sizeof(u64);

u64 load_word(const u8* p) {
  u64 w;
  ::std::memcpy(&w, p, WORD);
  return w;
}

// Sets (lower) or clears (upper) bit 0x20 of the bytes in [lo, hi], 32 bytes
// per step with the compiler's vector extension, then the tail byte by byte.
template <u8 LO, u8 HI, bool SET>
void map_case(u8* p, usize len) {
  using V = u8 __attribute__((vector_size(32)));
  usize i = 0;
  for (; i + sizeof(V) <= len; i += sizeof(V)) {
    V v;
    ::std::memcpy(&v, p + i, sizeof(V));
    // (b - LO) <= HI - LO, unsigned, is the range test without two compares.
    V in_range = (V)((v - LO) <= (u8)(HI - LO));
    V bit = in_range & (u8)0x20;
    v = SET ? (v | bit) : (v & ~bit);
    ::std::memcpy(p + i, &v, sizeof(V));
  }
  for (; i < len; ++i) {
    u8 b = p[i];
    if (static_cast<u8>(b - LO) <= HI - LO) p[i] = SET ? (b | 0x20) : (b & ~0x20);
  }
}

}  // namespace

BoxedBytes BoxedBytes::from_vec(::kelm::alloc::vec::Vec<u8>&& v) {
  ::kelm::alloc::vec::Vec<u8> owned = static_cast<::kelm::alloc::vec::Vec<u8>&&>(v);
  owned.shrink_to_fit();
  BoxedBytes b;
  if (owned.len() == 0) return b;  // shrinking freed the block
  b.ptr_ = owned.as_ptr();
  b.len_ = owned.len();
  // Move the vector into storage that is never destroyed: the block now
  // belongs to `b`.
  alignas(::kelm::alloc::vec::Vec<u8>) unsigned char keep[sizeof(::kelm::alloc::vec::Vec<u8>)];
  ::new (static_cast<void*>(keep)) ::kelm::alloc::vec::Vec<u8>(static_cast<::kelm::alloc::vec::Vec<u8>&&>(owned));
  return b;
}

BoxedBytes BoxedBytes::copy_of(::kelm::core::slice::Slice<const u8> bytes) {
  auto v = ::kelm::alloc::vec::Vec<u8>::with_capacity(bytes.len());
  v.extend_from_slice(bytes);
  return from_vec(static_cast<::kelm::alloc::vec::Vec<u8>&&>(v));
}

BoxedBytes::~BoxedBytes() {
  if (len_ != 0) (void)::kelm::alloc::vec::Vec<u8>::from_raw_parts(ptr_, len_, len_);
}

::kelm::alloc::vec::Vec<u8> BoxedBytes::into_vec() && {
  if (len_ == 0) return ::kelm::alloc::vec::Vec<u8>();
  usize n = len_;
  len_ = 0;
  return ::kelm::alloc::vec::Vec<u8>::from_raw_parts(ptr_, n, n);
}

bool is_ascii(::kelm::core::slice::Slice<const u8> bytes) {
  const u8* s = bytes.as_ptr();
  usize len = bytes.len();
  // Distance from `s` to the next 8-aligned address (0 when aligned).
  usize align_offset = (WORD - (reinterpret_cast<usize>(s) & (WORD - 1))) & (WORD - 1);
  if (len < WORD || len < align_offset) {
    for (usize i = 0; i < len; ++i)
      if (s[i] >= 0x80) return false;
    return true;
  }
  if (load_word(s) & NONASCII_MASK) return false;
  usize pos = align_offset == 0 ? WORD : align_offset;
  for (; pos < len - WORD; pos += WORD) {
    // Aligned here; the word lies wholly inside the slice.
    if (load_word(static_cast<const u8*>(__builtin_assume_aligned(s + pos, WORD))) & NONASCII_MASK) return false;
  }
  return (load_word(s + len - WORD) & NONASCII_MASK) == 0;
}

void make_ascii_lowercase(::kelm::core::slice::Slice<u8> bytes) { map_case<'A', 'Z', true>(bytes.as_ptr(), bytes.len()); }
void make_ascii_uppercase(::kelm::core::slice::Slice<u8> bytes) { map_case<'a', 'z', false>(bytes.as_ptr(), bytes.len()); }

}  // namespace kelm::std::sys::unix::os_str
