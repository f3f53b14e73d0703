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

/// An owned block of exactly `len` bytes (no spare capacity): the storage
/// of the boxed string types.  Empty blocks allocate nothing.  Move-only.
class BoxedBytes {
 public:
  BoxedBytes() = default;
  /// Takes the buffer of `v`, shrunk to its length first.
  static BoxedBytes from_vec(::kelm::alloc::vec::Vec<u8>&& v);
  /// A copy of `b`.
  static BoxedBytes copy_of(::kelm::core::slice::Slice<const u8> b);
  BoxedBytes(BoxedBytes&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.len_ = 0; }
  BoxedBytes& operator=(BoxedBytes&& o) noexcept {
    if (this != &o) {
      BoxedBytes old(static_cast<BoxedBytes&&>(*this));
      ptr_ = o.ptr_;
      len_ = o.len_;
      o.len_ = 0;
    }
    return *this;
  }
  ~BoxedBytes();
  ::kelm::core::slice::Slice<const u8> as_slice() const { return {ptr_, len_}; }
  /// Gives the block back as a vector whose capacity is its length.
  ::kelm::alloc::vec::Vec<u8> into_vec() &&;

 private:
  u8* ptr_ = reinterpret_cast<u8*>(1);  // dangling while empty
  usize len_ = 0;
};

/// The body of `Box<V>` for the borrowed string types (`CStr`, `OsStr`,
/// `Path`): a block of exactly the view's bytes and `V`, a view into that
/// block, which every move points at the block's new owner.  `Derived` (the
/// `Box<V>` specialisation) supplies `static V view_of(bytes)` for a
/// non-empty block; an empty block (default or moved from) views `V()`.
template <class Derived, class V>
class BoxedView {
 public:
  BoxedView() = default;
  explicit BoxedView(BoxedBytes&& b) : bytes_(static_cast<BoxedBytes&&>(b)), view_(view()) {}
  BoxedView(BoxedView&& o) noexcept : bytes_(static_cast<BoxedBytes&&>(o.bytes_)), view_(view()) {
    o.view_ = o.view();
  }
  BoxedView& operator=(BoxedView&& o) noexcept {
    if (this != &o) {
      bytes_ = static_cast<BoxedBytes&&>(o.bytes_);
      view_ = view();
      o.view_ = o.view();
    }
    return *this;
  }
  BoxedView(const BoxedView&) = delete;
  BoxedView& operator=(const BoxedView&) = delete;

  const V& operator*() const KELM_LIFETIMEBOUND { return view_; }
  const V* operator->() const KELM_LIFETIMEBOUND { return &view_; }
  /// The block; this box is left empty.
  BoxedBytes into_inner() && {
    view_ = V();
    return static_cast<BoxedBytes&&>(bytes_);
  }

 private:
  V view() const { return bytes_.as_slice().is_empty() ? V() : Derived::view_of(bytes_.as_slice()); }
  BoxedBytes bytes_;
  V view_{};
};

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
