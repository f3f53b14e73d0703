#include "core/src/slice/memchr.hpp"

#include <cstring>

namespace kelm::core::slice::memchr {

namespace {
constexpr u64 LO = 0x0101010101010101ULL;
constexpr u64 HI = 0x8080808080808080ULL;

constexpr bool contains_zero_byte(u64 x) { return ((x - LO) & ~x & HI) != 0; }
constexpr u64 repeat_byte(u8 b) { return static_cast<u64>(b) * LO; }

/// An 8-byte load from an address the caller knows to be 8-aligned.
inline u64 load_aligned(const u8* p) {
  u64 w;
  ::std::memcpy(&w, __builtin_assume_aligned(p, 8), 8);
  return w;
}

/// Bytes before the first 8-aligned address of `p`, at most `len`.
inline usize prefix_len(const u8* p, usize len) {
  usize misalign = reinterpret_cast<usize>(p) & 7;
  usize pre = misalign == 0 ? 0 : 8 - misalign;
  return pre < len ? pre : len;
}
}  // namespace

Option<usize> memchr_general_case(u8 x, const u8* text, usize len) {
  usize offset = prefix_len(text, len);
  for (usize i = 0; i < offset; ++i)
    if (text[i] == x) return i;
  const u64 r = repeat_byte(x);
  if (len >= 16) {
    while (offset <= len - 16) {
      u64 u = load_aligned(text + offset);
      u64 v = load_aligned(text + offset + 8);
      if (contains_zero_byte(u ^ r) || contains_zero_byte(v ^ r)) break;
      offset += 16;
    }
  }
  for (usize i = offset; i < len; ++i)
    if (text[i] == x) return i;
  return None;
}

Option<usize> memrchr(u8 x, Slice<const u8> slice) {
  const u8* text = slice.as_ptr();
  usize len = slice.len();
  usize min_aligned_offset = prefix_len(text, len);
  // The body is a whole number of 16-byte pairs after the prefix.
  usize body = (len - min_aligned_offset) / 16 * 16;
  usize offset = min_aligned_offset + body;
  for (usize i = len; i > offset; --i)
    if (text[i - 1] == x) return i - 1;
  const u64 r = repeat_byte(x);
  while (offset > min_aligned_offset) {
    u64 u = load_aligned(text + offset - 16);
    u64 v = load_aligned(text + offset - 8);
    if (contains_zero_byte(u ^ r) || contains_zero_byte(v ^ r)) break;
    offset -= 16;
  }
  for (usize i = offset; i > 0; --i)
    if (text[i - 1] == x) return i - 1;
  return None;
}

}  // namespace kelm::core::slice::memchr
