// `IoSlice` and `IoSliceMut`: one read-only or writable byte range of a
// scatter/gather call, laid out exactly as the platform's `struct iovec`
// (base pointer, then length), so that an array of them is handed to
// `readv`/`writev` unchanged.
#pragma once

#include <sys/uio.h>

#include <cstddef>

#include "core/src/fmt/impls.hpp"
#include "core/src/panicking.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::std::io {

/// Out of line and exported: the inline `advance` calls it.  Panics
/// "advancing IoSlice beyond its length".
namespace abi {
[[noreturn, gnu::cold, gnu::noinline]] void advance_past_end(Location loc);
}  // namespace abi

namespace detail {

/// Drops the slices that the first `n` bytes cover and moves the start of
/// the next one past the rest.  Shared by both slice types.
template <class S>
void advance_slices(Slice<S>& bufs, usize n, Location loc) {
  usize removed = 0;
  usize accumulated = 0;
  for (usize i = 0; i < bufs.len(); ++i) {
    if (accumulated + bufs[i].len() > n) break;
    accumulated += bufs[i].len();
    ++removed;
  }
  bufs = bufs.slice_unchecked(removed, bufs.len());
  if (!bufs.is_empty()) bufs[0].advance(n - accumulated, loc);
}
}  // namespace detail

/// A read-only view of one byte range, for vectored writes.
class IoSlice {
 public:
  constexpr IoSlice() : vec_{nullptr, 0} {}
  explicit IoSlice(Slice<const u8> buf) : vec_{const_cast<u8*>(buf.as_ptr()), buf.len()} {}

  usize len() const { return vec_.iov_len; }
  bool is_empty() const { return vec_.iov_len == 0; }
  const u8* as_ptr() const { return static_cast<const u8*>(vec_.iov_base); }
  Slice<const u8> as_slice() const { return Slice<const u8>(as_ptr(), len()); }

  /// Moves the start forward by `n` bytes; panics "advancing IoSlice beyond
  /// its length" when `n` exceeds the length.
  void advance(usize n, Location loc = Location::caller()) {
    if (n > vec_.iov_len) [[unlikely]]
      abi::advance_past_end(loc);
    vec_.iov_len -= n;
    vec_.iov_base = static_cast<u8*>(vec_.iov_base) + n;
  }
  /// Drops the leading slices that `n` bytes cover and shortens the next;
  /// `bufs` is narrowed in place.
  static void advance_slices(Slice<IoSlice>& bufs, usize n, Location loc = Location::caller()) {
    detail::advance_slices(bufs, n, loc);
  }

 private:
  struct iovec vec_;
};

/// A writable view of one byte range, for vectored reads.
class IoSliceMut {
 public:
  constexpr IoSliceMut() : vec_{nullptr, 0} {}
  explicit IoSliceMut(Slice<u8> buf) : vec_{buf.as_ptr(), buf.len()} {}

  usize len() const { return vec_.iov_len; }
  bool is_empty() const { return vec_.iov_len == 0; }
  u8* as_ptr() const { return static_cast<u8*>(vec_.iov_base); }
  Slice<u8> as_slice() const { return Slice<u8>(as_ptr(), len()); }

  /// As `IoSlice::advance`.
  void advance(usize n, Location loc = Location::caller()) {
    if (n > vec_.iov_len) [[unlikely]]
      abi::advance_past_end(loc);
    vec_.iov_len -= n;
    vec_.iov_base = static_cast<u8*>(vec_.iov_base) + n;
  }
  static void advance_slices(Slice<IoSliceMut>& bufs, usize n, Location loc = Location::caller()) {
    detail::advance_slices(bufs, n, loc);
  }

 private:
  struct iovec vec_;
};

static_assert(sizeof(IoSlice) == sizeof(struct iovec) && alignof(IoSlice) == alignof(struct iovec));
static_assert(sizeof(IoSliceMut) == sizeof(struct iovec) && alignof(IoSliceMut) == alignof(struct iovec));
static_assert(offsetof(struct iovec, iov_base) == 0 && offsetof(struct iovec, iov_len) == sizeof(void*));

}  // namespace kelm::std::io

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::io::IoSlice> {
  static Result fmt(const ::kelm::std::io::IoSlice& s, Formatter& f) {
    return Debug<Slice<const u8>>::fmt(s.as_slice(), f);
  }
};
template <>
struct Debug<::kelm::std::io::IoSliceMut> {
  static Result fmt(const ::kelm::std::io::IoSliceMut& s, Formatter& f) {
    return Debug<Slice<const u8>>::fmt(Slice<const u8>(s.as_slice()), f);
  }
};
}  // namespace kelm::core::fmt
