// `Layout`: the size and alignment of one allocation request, and the
// errors of building one or of allocating.
#pragma once

#include "core/src/fmt/builders.hpp"
#include "core/src/result.hpp"

namespace kelm::core::alloc {

namespace layout {
/// An invalid size/alignment pair: the alignment is not a power of two, or
/// the size rounded up to it overflows.
struct LayoutErr {
  /// "invalid parameters to Layout::from_size_align"
  static Str description() { return "invalid parameters to Layout::from_size_align"; }
  constexpr bool operator==(const LayoutErr&) const = default;
};
}  // namespace layout
using layout::LayoutErr;

class Layout {
 public:
  /// Checks that `align` is a power of two and that `size` rounded up to it
  /// fits the address space.
  static constexpr result::Result<Layout, LayoutErr> from_size_align(usize size, usize align) {
    if (align == 0 || (align & (align - 1)) != 0) return Err(LayoutErr{});
    if (size > static_cast<usize>(-1) - (align - 1)) return Err(LayoutErr{});
    return Ok(Layout(size, align));
  }
  /// No checks; the caller guarantees a valid pair.
  static constexpr Layout from_size_align_unchecked(usize size, usize align) { return Layout(size, align); }
  template <class T>
  static constexpr Layout of() {
    return Layout(sizeof(T), alignof(T));
  }
  /// `n` elements of `T`, or `LayoutErr` when the size overflows.
  template <class T>
  static constexpr result::Result<Layout, LayoutErr> array(usize n) {
    usize bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return Err(LayoutErr{});
    return from_size_align(bytes, alignof(T));
  }

  constexpr usize size() const { return size_; }
  constexpr usize align() const { return align_; }
  constexpr bool operator==(const Layout&) const = default;

 private:
  constexpr Layout(usize size, usize align) : size_(size), align_(align) {}
  usize size_;
  usize align_;
};

/// The allocator's failure; it carries nothing.
struct AllocError {
  /// "memory allocation failed"
  static Str description() { return "memory allocation failed"; }
  constexpr bool operator==(const AllocError&) const = default;
};

}  // namespace kelm::core::alloc

namespace kelm::core::fmt {
template <>
struct Debug<alloc::Layout> {
  static Result fmt(const alloc::Layout& l, Formatter& f) {
    usize size = l.size(), align = l.align();
    return f.debug_struct("Layout").field("size_", size).field("align_", align).finish();
  }
};
template <>
struct Display<alloc::LayoutErr> {
  static Result fmt(const alloc::LayoutErr&, Formatter& f) { return f.pad(alloc::LayoutErr::description()); }
};
template <>
struct Debug<alloc::LayoutErr> {
  static Result fmt(const alloc::LayoutErr&, Formatter& f) { return f.write_str("LayoutErr { private: () }"); }
};
template <>
struct Display<alloc::AllocError> {
  static Result fmt(const alloc::AllocError&, Formatter& f) { return f.pad(alloc::AllocError::description()); }
};
template <>
struct Debug<alloc::AllocError> {
  static Result fmt(const alloc::AllocError&, Formatter& f) { return f.write_str("AllocError"); }
};
}  // namespace kelm::core::fmt

namespace kelm {
using core::alloc::Layout;
}
