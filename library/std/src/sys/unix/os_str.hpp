// The platform form of OS strings: plain bytes with no encoding invariant.
//
// `Buf` is the owned form (a growable byte buffer), `Slice` the borrowed one
// (a pointer and a length).  The byte-wise algorithms that OS strings share
// with paths live here: the word-at-a-time ASCII test and ASCII case mapping.
#pragma once

#include <utility>

#include "alloc/src/vec.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::std::sys::unix::os_str {

/// True when every byte of `bytes` is below 0x80.  Short inputs are tested
/// byte by byte, longer ones eight bytes at a time: one unaligned word at the
/// start, aligned words after it, one unaligned word ending at the last byte.
bool is_ascii(::kelm::core::slice::Slice<const u8> bytes);
/// In place: A..Z become a..z; every other byte is unchanged.
void make_ascii_lowercase(::kelm::core::slice::Slice<u8> bytes);
/// In place: a..z become A..Z; every other byte is unchanged.
void make_ascii_uppercase(::kelm::core::slice::Slice<u8> bytes);

/// A borrowed OS string.
struct Slice {
  ::kelm::core::slice::Slice<const u8> inner;
};

/// An owned OS string.
struct Buf {
  ::kelm::alloc::vec::Vec<u8> inner;

  /// Reserves, then appends the bytes (which may be part of this buffer).
  void push_slice(Slice s) { inner.extend_from_slice(s.inner); }
  Slice as_slice() const { return Slice{inner.as_slice()}; }
  Buf clone() const { return Buf{inner.clone()}; }
};

}  // namespace kelm::std::sys::unix::os_str
