// Byte search in a slice, a word at a time.
//
// Both directions read two aligned 8-byte words per step and use the
// zero-byte test ((w ^ r) - 0x01..01) & !(w ^ r) & 0x80..80, where r is the
// byte repeated in every lane.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/option.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::slice::memchr {

/// The general case of `memchr` for slices of 16 bytes and more.
Option<usize> memchr_general_case(u8 x, const u8* text, usize len);

/// The first index of `x` in `text`, or nothing.
inline Option<usize> memchr(u8 x, Slice<const u8> text) {
  const u8* p = text.as_ptr();
  usize len = text.len();
  if (len < 16) {
    for (usize i = 0; i < len; ++i)
      if (p[i] == x) return i;
    return None;
  }
  return memchr_general_case(x, p, len);
}

/// The last index of `x` in `text`, or nothing.
Option<usize> memrchr(u8 x, Slice<const u8> text);

}  // namespace kelm::core::slice::memchr

#include "core/src/cycle/leave.hpp"
