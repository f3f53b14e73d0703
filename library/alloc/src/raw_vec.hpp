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

#include <new>
#include <type_traits>

#include "alloc/src/alloc.hpp"
#include "alloc/src/collections/mod.hpp"

namespace kelm::alloc::raw_vec {

using collections::TryReserveError;

/// Panics "capacity overflow" (at library/alloc/src/raw_vec:541); never returns.
[[noreturn, gnu::cold, gnu::noinline]] void capacity_overflow();

/// Whether a `T` may move to a new address by a copy of its bytes, which is
/// what `realloc` does.  True for trivially copyable types and for the
/// library's owning types (they hold no pointer into themselves); a buffer of
/// any other type moves its elements one by one into a new block instead.
/// Other types opt in by specialising this.
template <class T>
struct IsTriviallyRelocatable : ::std::bool_constant<::std::is_trivially_copyable_v<T>> {};

namespace detail {
/// Moves `n` elements from `src` to the uninitialised `dst`, then ends them
/// at `src`, and sets `*moved` in between.  A move that panics destroys the
/// copies made so far, leaving every element at `src`; a destructor that
/// panics still ends the other moved-from elements.
using RelocateFn = void (*)(void* dst, void* src, usize n, bool* moved);
template <class T>
void relocate_elements(void* dst, void* src, usize n, bool* moved) {
  T* d = static_cast<T*>(dst);
  T* s = static_cast<T*>(src);
  struct Undo {
    T* d;
    usize made;
    ~Undo() {
      while (made > 0) d[--made].~T();
    }
  } undo{d, 0};
  for (; undo.made < n; ++undo.made) ::new (d + undo.made) T(static_cast<T&&>(s[undo.made]));
  undo.made = 0;
  *moved = true;
  struct Rest {
    T* s;
    usize i, n;
    ~Rest() {
      for (; i < n; ++i) s[i].~T();
    }
  } rest{s, 0, n};
  while (rest.i < n) s[rest.i++].~T();
}
/// The relocation of `T`: null when a byte copy (and so `realloc`) will do.
template <class T>
constexpr RelocateFn relocation_of() {
  if constexpr (IsTriviallyRelocatable<T>::value)
    return nullptr;
  else
    return &relocate_elements<T>;
}
}  // namespace detail

/// Out of line and exported: the inline code above calls them, so they are
/// part of the library's binary interface (their names and signatures stay
/// as long as it does).
namespace abi {
/// The element-type-independent part of growth.  `elem_size` and `align`
/// describe T; on success `*ptr` and `*cap` hold the new block.  With a
/// `relocate` routine an owned block is replaced by a fresh one that the
/// `len` elements are moved into, instead of being reallocated.
Result<Unit, TryReserveError> grow(void** ptr, usize* cap, usize len, usize additional, usize elem_size,
                                   usize align, usize min_non_zero_cap, bool exact, detail::RelocateFn relocate);
/// Turns a failed reservation into its infallible outcome; never returns.
[[noreturn, gnu::cold, gnu::noinline]] void handle_reserve_error(TryReserveError e);
/// Shrinks to `amount` elements, of which `len` are initialised (moved by
/// `relocate` when it is given); panics "Tried to shrink to a larger capacity".
void shrink(void** ptr, usize* cap, usize amount, usize len, usize elem_size, usize align,
            detail::RelocateFn relocate);
}  // namespace abi

namespace detail {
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
    if (r.is_err()) abi::handle_reserve_error(r.error());
  }
  /// Room for exactly `len + additional` elements (when growth is needed).
  void reserve_exact(usize len, usize additional) {
    if (cap_ - len >= additional) return;
    auto r = grow(len, additional, true);
    if (r.is_err()) abi::handle_reserve_error(r.error());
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
  void shrink_to_fit(usize amount)
    requires(IsTriviallyRelocatable<T>::value)
  {
    shrink_to_fit(amount, amount);
  }
  /// As above, for a buffer whose first `len` (<= amount) elements are initialised.
  void shrink_to_fit(usize amount, usize len) {
    Untyped u{this, ptr_};
    abi::shrink(&u.p, &cap_, amount, len, sizeof(T), alignof(T), detail::relocation_of<T>());
  }

  /// Gives up ownership; the buffer is empty afterwards.
  T* leak() {
    T* p = ptr_;
    ptr_ = reinterpret_cast<T*>(alignof(T));
    cap_ = 0;
    return p;
  }

 private:
  /// The block's address as the untyped growth code sees it, stored back
  /// on every road out (a relocation whose element panics may have moved it).
  struct Untyped {
    RawVec* v;
    void* p;
    ~Untyped() { v->ptr_ = static_cast<T*>(p); }
  };
  Result<Unit, TryReserveError> grow(usize len, usize additional, bool exact) {
    Untyped u{this, ptr_};
    return abi::grow(&u.p, &cap_, len, additional, sizeof(T), alignof(T), MIN_NON_ZERO_CAP, exact,
                        detail::relocation_of<T>());
  }
  void release() {
    if (cap_ != 0) __kelm_dealloc(ptr_, cap_ * sizeof(T), alignof(T));
  }

  T* ptr_;
  usize cap_;
};

template <class T>
struct IsTriviallyRelocatable<RawVec<T>> : ::std::true_type {};

}  // namespace kelm::alloc::raw_vec

namespace kelm {
using alloc::raw_vec::RawVec;
}
