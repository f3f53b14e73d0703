// Byte search in a slice, forwards and backwards, sixteen or thirty-two
// bytes at a time.
//
// The searches compare whole vector blocks (SSE2, always present on the
// target; AVX2 for the long middle of a search when the processor has it,
// decided once through the CPU-feature cache).  A load that reaches past
// the slice is either of an aligned block holding at least one byte of it,
// or of 16 bytes checked to lie within one page holding the slice's end or
// start: neither can cross into another page, so reading the bytes outside
// the slice is harmless, and those lanes are masked off.  (Address checkers
// do not know this, so these routines are not instrumented.)
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/option.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::slice::memchr {

/// The first index of `x` in `text[0..len)`, or `len` when absent.
usize memchr_raw(u8 x, const u8* text, usize len);
/// The last index of `x` in `text[0..len)`, or `len` when absent.
usize memrchr_raw(u8 x, const u8* text, usize len);

/// The first index of `x` in `text`, or nothing.
inline Option<usize> memchr(u8 x, Slice<const u8> text) {
  usize i = memchr_raw(x, text.as_ptr(), text.len());
  if (i == text.len()) return None;
  return i;
}

/// The last index of `x` in `text`, or nothing.
inline Option<usize> memrchr(u8 x, Slice<const u8> text) {
  usize i = memrchr_raw(x, text.as_ptr(), text.len());
  if (i == text.len()) return None;
  return i;
}

}  // namespace kelm::core::slice::memchr

#include "core/src/cycle/leave.hpp"
