// Copies of a few bytes without a call: the few bytes of a formatted piece
// appended to a buffer, or a file name copied into its entry.
#pragma once

#include <cstring>

#include "core/src/primitive.hpp"

namespace kelm::core::slice {

namespace detail {
/// The first and the last `W` bytes of `n` (W <= n <= 2W), which overlap
/// when `n` is less than 2W.  Both loads come before the stores.
template <usize W>
inline void copy_head_and_tail(u8* dst, const u8* src, usize n) {
  u8 head[W], tail[W];
  ::std::memcpy(head, src, W);
  ::std::memcpy(tail, src + n - W, W);
  ::std::memcpy(dst, head, W);
  ::std::memcpy(dst + n - W, tail, W);
}
}  // namespace detail

/// Copies `n` bytes between buffers that do not overlap, touching no byte
/// outside the `n` of either.  Up to 48 bytes are moved inline as blocks of
/// one fixed size (fixed sizes compile to plain moves, which costs less
/// than a call); longer runs go to `memcpy`.
inline void copy_small(u8* dst, const u8* src, usize n) {
  if (n > 48) {
    ::std::memcpy(dst, src, n);
  } else if (n > 16) {
    if (n > 32) {
      u8 middle[16];
      ::std::memcpy(middle, src + 16, 16);
      ::std::memcpy(dst + 16, middle, 16);
    }
    detail::copy_head_and_tail<16>(dst, src, n);
  } else if (n >= 8) {
    detail::copy_head_and_tail<8>(dst, src, n);
  } else if (n >= 4) {
    detail::copy_head_and_tail<4>(dst, src, n);
  } else if (n >= 2) {
    detail::copy_head_and_tail<2>(dst, src, n);
  } else if (n == 1) {
    *dst = *src;
  }
}

}  // namespace kelm::core::slice
