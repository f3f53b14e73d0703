// `Slice<T>`: a borrowed run of elements, a pointer and a length.
// `Slice<const T>` is the shared form, `Slice<T>` the mutable one; a mutable
// slice converts to a shared one.
//
// Indexing is bounds-checked and panics with the caller's location: the
// index converts to `Index`, whose constructor captures where the subscript
// was written.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <compare>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/src/option.hpp"
#include "core/src/panicking.hpp"
#include "core/src/primitive.hpp"
#include "core/src/slice/index.hpp"

namespace kelm::core::slice {

/// An element index together with the place where it was used.
struct Index {
  template <class I>
    requires ::std::is_integral_v<I>
  constexpr Index(I i, Location where = Location::caller()) : value(static_cast<usize>(i)), loc(where) {}
  usize value;
  Location loc;
};

template <class T>
class KELM_VIEW Slice {
 public:
  using value_type = ::std::remove_const_t<T>;

  constexpr Slice() : ptr_(nullptr), len_(0) {}
  constexpr Slice(T* ptr, usize len) : ptr_(ptr), len_(len) {}
  template <usize N>
  constexpr Slice(T (&array)[N]) : ptr_(array), len_(N) {}
  /// A shared slice of a braced list; valid for the full expression only.
  constexpr Slice(::std::initializer_list<value_type> list)
    requires ::std::is_const_v<T>
      : ptr_(list.begin()), len_(list.size()) {}
  template <class U>
    requires(::std::is_const_v<T> && ::std::is_same_v<const U, T> && !::std::is_const_v<U>)
  constexpr Slice(Slice<U> other) : ptr_(other.as_ptr()), len_(other.len()) {}

  constexpr usize len() const { return len_; }
  constexpr bool is_empty() const { return len_ == 0; }
  constexpr T* as_ptr() const { return ptr_; }
  constexpr T* begin() const { return ptr_; }
  constexpr T* end() const { return ptr_ + len_; }

  /// The element at `i`; panics "index out of bounds: the len is {} but the index is {}".
  constexpr T& operator[](Index i) const {
    if (i.value >= len_) [[unlikely]]
      panicking::panic_bounds_check(i.value, len_, i.loc);
    return ptr_[i.value];
  }
  constexpr Option<T&> get(usize i) const {
    if (i < len_) return Option<T&>(ptr_[i]);
    return None;
  }
  constexpr Option<T&> first() const { return get(0); }
  constexpr Option<T&> last() const {
    if (len_ == 0) return None;
    return Option<T&>(ptr_[len_ - 1]);
  }

  /// Elements `start..end`; panics on reversed bounds, then on an end past the length.
  constexpr Slice slice(usize start, usize end, Location loc = Location::caller()) const {
    if (start > end) [[unlikely]]
      index::slice_index_order_fail(start, end, loc);
    if (end > len_) [[unlikely]]
      index::slice_end_index_len_fail(end, len_, loc);
    return Slice(ptr_ + start, end - start);
  }
  /// Elements `start..`; panics when `start` is past the length.
  constexpr Slice slice_from(usize start, Location loc = Location::caller()) const {
    if (start > len_) [[unlikely]]
      index::slice_start_index_len_fail(start, len_, loc);
    return Slice(ptr_ + start, len_ - start);
  }
  /// Elements `..end`; panics when `end` is past the length.
  constexpr Slice slice_to(usize end, Location loc = Location::caller()) const {
    if (end > len_) [[unlikely]]
      index::slice_end_index_len_fail(end, len_, loc);
    return Slice(ptr_, end);
  }
  /// Elements `start..=end`; panics when `end` is the largest index value.
  constexpr Slice slice_inclusive(usize start, usize end, Location loc = Location::caller()) const {
    if (end == static_cast<usize>(-1)) [[unlikely]]
      index::slice_end_index_overflow_fail(loc);
    return slice(start, end + 1, loc);
  }
  constexpr Slice slice_unchecked(usize start, usize end) const { return Slice(ptr_ + start, end - start); }

  /// The two halves at `mid`; panics "assertion failed: mid <= self.len()".
  struct Halves {
    Slice left, right;
  };
  Halves split_at(usize mid, Location loc = Location::caller()) const {
    if (mid > len_) [[unlikely]]
      panicking::panic("assertion failed: mid <= self.len()", loc);
    return {Slice(ptr_, mid), Slice(ptr_ + mid, len_ - mid)};
  }

  /// Copies `src` into this slice; panics when the lengths differ.
  void copy_from_slice(Slice<const value_type> src, Location loc = Location::caller()) const
    requires(!::std::is_const_v<T> && ::std::is_trivially_copyable_v<T>)
  {
    if (src.len() != len_) [[unlikely]]
      index::len_mismatch_fail(len_, src.len(), loc);
    if (len_ != 0) ::std::memmove(ptr_, src.as_ptr(), len_ * sizeof(T));
  }
  void fill(const value_type& v) const
    requires(!::std::is_const_v<T>)
  {
    for (usize i = 0; i < len_; ++i) ptr_[i] = v;
  }
  void swap(usize a, usize b, Location loc = Location::caller()) const
    requires(!::std::is_const_v<T>)
  {
    if (a >= len_) [[unlikely]]
      panicking::panic_bounds_check(a, len_, loc);
    if (b >= len_) [[unlikely]]
      panicking::panic_bounds_check(b, len_, loc);
    value_type tmp = static_cast<value_type&&>(ptr_[a]);
    ptr_[a] = static_cast<value_type&&>(ptr_[b]);
    ptr_[b] = static_cast<value_type&&>(tmp);
  }
  /// Reverses the elements in place.  Should an element's move panic, the
  /// slice still holds every element exactly once (a move that panics
  /// leaves its source as it was): the one held aside goes back to the gap.
  void reverse() const
    requires(!::std::is_const_v<T>)
  {
    for (usize i = 0, j = len_; i + 1 < j; ++i, --j) {
      value_type tmp = static_cast<value_type&&>(ptr_[i]);
      if constexpr (::std::is_nothrow_move_assignable_v<value_type>) {
        ptr_[i] = static_cast<value_type&&>(ptr_[j - 1]);
        ptr_[j - 1] = static_cast<value_type&&>(tmp);
      } else {
        // Where `tmp` belongs if a move below panics; null once it is in.
        struct Refill {
          value_type* gap;
          value_type* held;
          ~Refill() noexcept(false) {
            if (gap != nullptr) *gap = static_cast<value_type&&>(*held);
          }
        } refill{&ptr_[i], &tmp};
        ptr_[i] = static_cast<value_type&&>(ptr_[j - 1]);
        refill.gap = &ptr_[j - 1];
        ptr_[j - 1] = static_cast<value_type&&>(tmp);
        refill.gap = nullptr;
      }
    }
  }

  template <class U>
  bool contains(const U& x) const {
    for (usize i = 0; i < len_; ++i)
      if (ptr_[i] == x) return true;
    return false;
  }
  bool starts_with(Slice<const value_type> prefix) const {
    if (prefix.len() > len_) return false;
    for (usize i = 0; i < prefix.len(); ++i)
      if (!(ptr_[i] == prefix.as_ptr()[i])) return false;
    return true;
  }

  /// Equal when of the same length with equal elements.
  template <class U>
  constexpr bool operator==(Slice<U> other) const {
    if (len_ != other.len()) return false;
    for (usize i = 0; i < len_; ++i)
      if (!(ptr_[i] == other.as_ptr()[i])) return false;
    return true;
  }
  /// Lexicographic order: the first unequal elements decide, else the
  /// shorter slice sorts first.
  template <class U>
    requires ::std::three_way_comparable_with<value_type, ::std::remove_const_t<U>>
  constexpr ::std::compare_three_way_result_t<value_type, ::std::remove_const_t<U>> operator<=>(
      Slice<U> other) const {
    usize n = len_ < other.len() ? len_ : other.len();
    for (usize i = 0; i < n; ++i)
      if (auto c = ptr_[i] <=> other.as_ptr()[i]; c != 0) return c;
    return len_ <=> other.len();
  }

 private:
  T* ptr_;
  usize len_;
};

template <class T, usize N>
Slice(T (&)[N]) -> Slice<T>;

/// A shared view of one value as a slice of length 1.
template <class T>
constexpr Slice<const T> from_ref(const T& value) {
  return Slice<const T>(&value, 1);
}

}  // namespace kelm::core::slice

namespace kelm {
using core::slice::Index;
using core::slice::Slice;
}  // namespace kelm

#include "core/src/cycle/leave.hpp"
