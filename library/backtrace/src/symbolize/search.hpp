// Searches of the resolver's address-sorted tables (line rows, function
// segments, symbols), the part of a lookup that costs most.
//
//   index.build(rows, n, key);
//   usize k = index.count_at_most(rows, n, address, key);  // rows[k - 1] is the last at or below
#pragma once

#include "alloc/src/vec.hpp"
#include "core/src/primitive.hpp"

namespace kelm::backtrace::symbolize {

/// The number of elements of the sorted `a[0, n)` whose key is at most `x`
/// (the index of the first one above it).  Branch-free: each halving step
/// is a conditional move, so that looking up an address the predictor has
/// not seen costs no mispredicted branches.
template <class T, class Key>
usize count_at_most(const T* a, usize n, u64 x, Key key) {
  if (n == 0) return 0;
  const T* base = a;
  while (n > 1) {
    const usize half = n / 2;
    base = key(base[half]) <= x ? base + half : base;
    n -= half;
  }
  return static_cast<usize>(base - a) + (key(*base) <= x ? 1 : 0);
}

/// A direct index over the keys of a sorted table: for each page of
/// addresses (2^shift bytes, at most one page per element), the first
/// element in or after it.  A search then bisects only the elements of one
/// page, a few instead of log2(n) dependent loads.  Costs 4 bytes per page;
/// tables too small to gain have none and are searched whole.
class PageIndex {
 public:
  /// Indexes `a[0, n)` (sorted by `key`); the table must not change after.
  template <class T, class Key>
  void build(const T* a, usize n, Key key) {
    starts_.clear();
    if (n < 16 || n > 0xffffffffu) return;
    base_ = key(a[0]);
    const u64 span = key(a[n - 1]) - base_;
    u32 shift = 4;
    while (shift < 48 && (span >> shift) > n) ++shift;
    // Page starts must not wrap around (only crafted keys come this close).
    if ((span >> shift) > n || key(a[n - 1]) > ~0ull - (1ull << shift)) return;
    shift_ = shift;
    const u64 pages = (span >> shift) + 1;  // the last key's page is the last
    starts_.reserve_exact(static_cast<usize>(pages) + 1);
    usize i = 0;
    for (u64 p = 0; p <= pages; ++p) {
      const u64 page_start = base_ + (p << shift);
      while (i < n && key(a[i]) < page_start) ++i;
      starts_.push(static_cast<u32>(i));
    }
  }

  /// `count_at_most(a, n, x, key)` for the table that was indexed.
  template <class T, class Key>
  usize count_at_most(const T* a, usize n, u64 x, Key key) const {
    if (starts_.is_empty()) return ::kelm::backtrace::symbolize::count_at_most(a, n, x, key);
    if (x < base_) return 0;
    const u64 page = (x - base_) >> shift_;
    // Past the last page: every key is below x.
    if (page >= starts_.len() - 1) return n;
    // Keys before `lo` are below the page and so below x; keys from `hi` on
    // are past the page and so above it.
    const u32* s = starts_.as_ptr() + page;
    const usize lo = s[0], hi = s[1];
    return lo + ::kelm::backtrace::symbolize::count_at_most(a + lo, hi - lo, x, key);
  }

  /// Bytes held.
  usize size_bytes() const { return starts_.capacity() * sizeof(u32); }

 private:
  u64 base_ = 0;
  u32 shift_ = 0;
  ::kelm::alloc::vec::Vec<u32> starts_;
};

}  // namespace kelm::backtrace::symbolize
