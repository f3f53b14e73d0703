// `RawVec<T>`: an owned buffer of `cap` elements, the storage under every
// vector, string, OS string and path buffer.  It never knows how many
// elements are initialised; that is its owner's `len`.
//
// Growth rule (`reserve`): nothing when `cap - len >= additional`; otherwise
// max(2 * cap, len + additional, MIN_NON_ZERO_CAP) elements, where the
// minimum is 8 for byte buffers, 4 for elements up to 1 KiB and 1 above.
// Exact growth (`reserve_exact`) allocates len + additional.  Overflow of the
// capacity or of its byte size panics "capacity overflow"; allocator failure
// aborts through `handle_alloc_error`.  The `try_` forms return
// `TryReserveError` instead.
#pragma once

#include <type_traits>

#include "alloc/src/alloc.hpp"
#include "alloc/src/collections/mod.hpp"

namespace kelm::alloc::raw_vec {

using collections::TryReserveError;

/// Panics "capacity overflow" (at library/alloc/src/raw_vec:541); never returns.
[[noreturn, gnu::cold, gnu::noinline]] void capacity_overflow();

namespace detail {
/// The element-type-independent part of growth.  `elem_size` and `align`
/// describe T; on success `*ptr` and `*cap` hold the new block.
Result<Unit, TryReserveError> grow(void** ptr, usize* cap, usize len, usize additional, usize elem_size,
                                           usize align, usize min_non_zero_cap, bool exact);
/// Turns a failed reservation into its infallible outcome; never returns.
[[noreturn, gnu::cold, gnu::noinline]] void handle_reserve_error(TryReserveError e);
/// Shrinks to `amount` elements; panics "Tried to shrink to a larger capacity".
void shrink(void** ptr, usize* cap, usize amount, usize elem_size, usize align);
/// A non-null, aligned address that owns nothing.
inline void* dangling(usize align) { return reinterpret_cast<void*>(align); }
}  // namespace detail

template <class T>
class RawVec {
 public:
  static constexpr usize MIN_NON_ZERO_CAP = sizeof(T) == 1 ? 8 : sizeof(T) <= 1024 ? 4 : 1;

  /// An empty buffer; allocates nothing.
  constexpr RawVec() : ptr_(reinterpret_cast<T*>(alignof(T))), cap_(0) {}
  /// A buffer of exactly `capacity` elements.
  static RawVec with_capacity(usize capacity) {
    RawVec v;
    v.reserve_exact(0, capacity);
    return v;
  }
  /// A zero-filled buffer of exactly `capacity` elements.
  static RawVec with_capacity_zeroed(usize capacity) {
    RawVec v;
    if (capacity == 0) return v;
    usize bytes;
    if (__builtin_mul_overflow(capacity, sizeof(T), &bytes)) capacity_overflow();
    void* p = __kelm_alloc_zeroed(bytes, alignof(T));
    if (p == nullptr) alloc::handle_alloc_error(Layout::from_size_align_unchecked(bytes, alignof(T)));
    v.ptr_ = static_cast<T*>(p);
    v.cap_ = capacity;
    return v;
  }
  /// Takes ownership of a block of `capacity` elements from the global allocator.
  static RawVec from_raw_parts(T* ptr, usize capacity) {
    RawVec v;
    v.ptr_ = ptr;
    v.cap_ = capacity;
    return v;
  }

  RawVec(RawVec&& o) noexcept : ptr_(o.ptr_), cap_(o.cap_) {
    o.ptr_ = reinterpret_cast<T*>(alignof(T));
    o.cap_ = 0;
  }
  RawVec& operator=(RawVec&& o) noexcept {
    if (this != &o) {
      release();
      ptr_ = o.ptr_;
      cap_ = o.cap_;
      o.ptr_ = reinterpret_cast<T*>(alignof(T));
      o.cap_ = 0;
    }
    return *this;
  }
  RawVec(const RawVec&) = delete;
  RawVec& operator=(const RawVec&) = delete;
  ~RawVec() { release(); }

  T* ptr() const { return ptr_; }
  usize capacity() const { return cap_; }

  /// Room for at least `len + additional` elements, amortised.
  void reserve(usize len, usize additional) {
    if (cap_ - len >= additional) [[likely]]
      return;
    auto r = grow(len, additional, false);
    if (r.is_err()) detail::handle_reserve_error(r.error());
  }
  /// Room for exactly `len + additional` elements (when growth is needed).
  void reserve_exact(usize len, usize additional) {
    if (cap_ - len >= additional) return;
    auto r = grow(len, additional, true);
    if (r.is_err()) detail::handle_reserve_error(r.error());
  }
  Result<Unit, TryReserveError> try_reserve(usize len, usize additional) {
    if (cap_ - len >= additional) return Ok();
    return grow(len, additional, false);
  }
  Result<Unit, TryReserveError> try_reserve_exact(usize len, usize additional) {
    if (cap_ - len >= additional) return Ok();
    return grow(len, additional, true);
  }
  /// Reduces the capacity to `amount`; panics "Tried to shrink to a larger
  /// capacity" when `amount` exceeds it.  Invalidates pointers into the buffer.
  void shrink_to_fit(usize amount) {
    void* p = ptr_;
    detail::shrink(&p, &cap_, amount, sizeof(T), alignof(T));
    ptr_ = static_cast<T*>(p);
  }

  /// Gives up ownership; the buffer is empty afterwards.
  T* leak() {
    T* p = ptr_;
    ptr_ = reinterpret_cast<T*>(alignof(T));
    cap_ = 0;
    return p;
  }

 private:
  Result<Unit, TryReserveError> grow(usize len, usize additional, bool exact) {
    void* p = ptr_;
    auto r = detail::grow(&p, &cap_, len, additional, sizeof(T), alignof(T), MIN_NON_ZERO_CAP, exact);
    ptr_ = static_cast<T*>(p);
    return r;
  }
  void release() {
    if (cap_ != 0) __kelm_dealloc(ptr_, cap_ * sizeof(T), alignof(T));
  }

  T* ptr_;
  usize cap_;
};

}  // namespace kelm::alloc::raw_vec

namespace kelm {
using alloc::raw_vec::RawVec;
}
