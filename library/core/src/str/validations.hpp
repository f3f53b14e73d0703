// UTF-8 building blocks: the width of a sequence by its first byte, and
// decoding of one character forwards or backwards from valid text.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/primitive.hpp"

namespace kelm::core::str::validations {

/// The length of the sequence a first byte starts: 1 for ASCII, 2 to 4 for
/// lead bytes, 0 for continuation bytes and bytes that never start one
/// (0xC0, 0xC1, 0xF5 to 0xFF).
extern const u8 UTF8_CHAR_WIDTH[256];

constexpr usize utf8_char_width(u8 b) {
  return b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
}
constexpr bool utf8_is_cont_byte(u8 b) { return (b & 0xC0) == 0x80; }

/// Decodes the character at `*p` of valid UTF-8 and advances `*p` past it.
inline char32_t next_code_point(const u8** p) {
  const u8* s = *p;
  u8 x = s[0];
  if (x < 0x80) {
    *p = s + 1;
    return x;
  }
  u32 init = x & (0x7F >> 2);
  u32 y = s[1] & 0x3F;
  u32 ch = (init << 6) | y;
  if (x >= 0xE0) {
    u32 z = s[2] & 0x3F;
    u32 y_z = (y << 6) | z;
    ch = (init << 12) | y_z;
    if (x >= 0xF0) {
      u32 w = s[3] & 0x3F;
      ch = ((init & 7) << 18) | (y_z << 6) | w;
      *p = s + 4;
      return ch;
    }
    *p = s + 3;
    return ch;
  }
  *p = s + 2;
  return ch;
}

/// Decodes the character that ends just before `*end` of valid UTF-8 and
/// moves `*end` to its first byte.
inline char32_t next_code_point_reverse(const u8** end) {
  const u8* e = *end;
  u8 last = e[-1];
  if (last < 0x80) {
    *end = e - 1;
    return last;
  }
  const u8* s = e - 1;
  while (utf8_is_cont_byte(*s)) --s;
  *end = s;
  const u8* q = s;
  return next_code_point(&q);
}

}  // namespace kelm::core::str::validations

#include "core/src/cycle/leave.hpp"
