// `Vec<T>`: a growable array, a `RawVec<T>` plus the count of initialised
// elements.  Move-only; `clone()` copies explicitly.
//
// Growth follows RawVec's rule.  Pushing, inserting and reserving may move
// the elements and so invalidate pointers, references and slices into the
// vector.  Index contracts panic with the caller's location:
//   swap_remove  "swap_remove index (is {}) should be < len (is {})"
//   insert       "insertion index (is {}) should be <= len (is {})"
//   remove       "removal index (is {}) should be < len (is {})"
//   split_off    "`at` split index (is {}) should be <= len (is {})"
#pragma once

#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "alloc/src/raw_vec.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::alloc::vec {

namespace detail {
[[noreturn, gnu::cold, gnu::noinline]] void swap_remove_fail(usize index, usize len, Location loc);
[[noreturn, gnu::cold, gnu::noinline]] void insert_fail(usize index, usize len, Location loc);
[[noreturn, gnu::cold, gnu::noinline]] void remove_fail(usize index, usize len, Location loc);
[[noreturn, gnu::cold, gnu::noinline]] void split_off_fail(usize at, usize len, Location loc);
}  // namespace detail

template <class T>
class Vec {
 public:
  using value_type = T;

  constexpr Vec() : buf_(), len_(0) {}
  static Vec with_capacity(usize capacity) {
    Vec v;
    v.buf_ = RawVec<T>::with_capacity(capacity);
    return v;
  }
  /// A vector holding copies of `items`.
  static Vec from(Slice<const T> items) {
    Vec v = with_capacity(items.len());
    v.extend_from_slice(items);
    return v;
  }
  static Vec from(::std::initializer_list<T> items) { return from(Slice<const T>(items.begin(), items.size())); }
  /// Takes ownership of `len` initialised elements in a global-allocator
  /// block of `capacity` elements.
  static Vec from_raw_parts(T* ptr, usize len, usize capacity) {
    Vec v;
    v.buf_ = RawVec<T>::from_raw_parts(ptr, capacity);
    v.len_ = len;
    return v;
  }

  /// A vector holding copies of `items`: `Vec<int> v{1, 2, 3};`.
  Vec(::std::initializer_list<T> items) : Vec() { extend_from_slice(Slice<const T>(items.begin(), items.size())); }

  Vec(Vec&& o) noexcept : buf_(::std::move(o.buf_)), len_(o.len_) { o.len_ = 0; }
  /// Takes `o`'s elements, then drops the old ones (a panic out of one of
  /// their destructors propagates once all are dropped).
  Vec& operator=(Vec&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (this != &o) {
      Vec old(::std::move(*this));
      buf_ = ::std::move(o.buf_);
      len_ = o.len_;
      o.len_ = 0;
    }
    return *this;
  }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  /// Drops every element and frees the buffer; a panic out of an element's
  /// destructor propagates once that is done.
  ~Vec() noexcept(::std::is_nothrow_destructible_v<T>) { clear(); }

  Vec clone() const { return from(as_slice()); }

  usize len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  usize capacity() const { return buf_.capacity(); }
  T* as_ptr() const { return buf_.ptr(); }
  Slice<const T> as_slice() const { return Slice<const T>(buf_.ptr(), len_); }
  Slice<T> as_mut_slice() { return Slice<T>(buf_.ptr(), len_); }
  operator Slice<const T>() const { return as_slice(); }
  T* begin() { return buf_.ptr(); }
  T* end() { return buf_.ptr() + len_; }
  const T* begin() const { return buf_.ptr(); }
  const T* end() const { return buf_.ptr() + len_; }

  T& operator[](Index i) {
    if (i.value >= len_) [[unlikely]]
      core::panicking::panic_bounds_check(i.value, len_, i.loc);
    return buf_.ptr()[i.value];
  }
  const T& operator[](Index i) const {
    if (i.value >= len_) [[unlikely]]
      core::panicking::panic_bounds_check(i.value, len_, i.loc);
    return buf_.ptr()[i.value];
  }
  Option<T&> get(usize i) {
    if (i < len_) return Option<T&>(buf_.ptr()[i]);
    return None;
  }
  Option<const T&> get(usize i) const {
    if (i < len_) return Option<const T&>(buf_.ptr()[i]);
    return None;
  }
  Option<T&> last() {
    if (len_ == 0) return None;
    return Option<T&>(buf_.ptr()[len_ - 1]);
  }
  Option<const T&> last() const {
    if (len_ == 0) return None;
    return Option<const T&>(buf_.ptr()[len_ - 1]);
  }
  Option<T&> first() { return get(0); }
  Option<const T&> first() const { return get(0); }
  template <class U>
  bool contains(const U& x) const {
    return as_slice().contains(x);
  }

  void reserve(usize additional) { buf_.reserve(len_, additional); }
  void reserve_exact(usize additional) { buf_.reserve_exact(len_, additional); }
  Result<Unit, collections::TryReserveError> try_reserve(usize additional) {
    return buf_.try_reserve(len_, additional);
  }
  Result<Unit, collections::TryReserveError> try_reserve_exact(usize additional) {
    return buf_.try_reserve_exact(len_, additional);
  }
  /// Reduces the capacity to the length.
  void shrink_to_fit() {
    if (capacity() > len_) buf_.shrink_to_fit(len_, len_);
  }
  /// Reduces the capacity to max(len, min_capacity).
  void shrink_to(usize min_capacity) { buf_.shrink_to_fit(len_ > min_capacity ? len_ : min_capacity, len_); }

  void push(T value) {
    if (len_ == buf_.capacity()) buf_.reserve(len_, 1);
    ::new (buf_.ptr() + len_) T(::std::move(value));
    ++len_;
  }
  /// Constructs an element at the end from `a`, which may refer to elements
  /// of this vector.  Returns it; invalidates like `push`.
  template <class... A>
  T& emplace(A&&... a) {
    if (len_ == buf_.capacity()) [[unlikely]] {
      // Build the value before growth moves what `a` may refer to.
      T value(::std::forward<A>(a)...);
      buf_.reserve(len_, 1);
      T* p = ::new (buf_.ptr() + len_) T(::std::move(value));
      ++len_;
      return *p;
    }
    T* p = ::new (buf_.ptr() + len_) T(::std::forward<A>(a)...);
    ++len_;
    return *p;
  }
  /// Removes and returns the last element, if any.
  Option<T> pop() {
    // One named result on every path, so that it is the returned object
    // itself and a panic out of the element's destructor still drops it.
    Option<T> out;
    if (len_ != 0) {
      T* p = buf_.ptr() + len_ - 1;
      out.emplace(::std::move(*p));
      --len_;
      p->~T();
    }
    return out;
  }
  /// Inserts at `index`, shifting the rest right; panics when index > len.
  void insert(usize index, T value, Location loc = Location::caller()) {
    if (index > len_) [[unlikely]]
      detail::insert_fail(index, len_, loc);
    if (len_ == buf_.capacity()) buf_.reserve(len_, 1);
    T* p = buf_.ptr();
    if constexpr (::std::is_trivially_copyable_v<T>) {
      if (index < len_) ::std::memmove(p + index + 1, p + index, (len_ - index) * sizeof(T));
      ::new (p + index) T(::std::move(value));
    } else {
      if (index == len_) {
        ::new (p + len_) T(::std::move(value));
      } else {
        ::new (p + len_) T(::std::move(p[len_ - 1]));
        ++len_;
        for (usize i = len_ - 2; i > index; --i) p[i] = ::std::move(p[i - 1]);
        p[index] = ::std::move(value);
        return;
      }
    }
    ++len_;
  }
  /// Removes and returns the element at `index`; panics when index >= len.
  T remove(usize index, Location loc = Location::caller()) {
    if (index >= len_) [[unlikely]]
      detail::remove_fail(index, len_, loc);
    T* p = buf_.ptr();
    T out = ::std::move(p[index]);
    for (usize i = index; i + 1 < len_; ++i) p[i] = ::std::move(p[i + 1]);
    --len_;
    p[len_].~T();
    return out;
  }
  /// Removes the element at `index`, moving the last one into its place.
  T swap_remove(usize index, Location loc = Location::caller()) {
    if (index >= len_) [[unlikely]]
      detail::swap_remove_fail(index, len_, loc);
    T* p = buf_.ptr();
    T out = ::std::move(p[index]);
    if (index != len_ - 1) p[index] = ::std::move(p[len_ - 1]);
    --len_;
    p[len_].~T();
    return out;
  }
  /// Splits off the elements from `at` into a new vector; panics when at > len.
  /// A panicking move or destructor of an element leaves the first `at`
  /// elements here and drops the others.
  Vec split_off(usize at, Location loc = Location::caller()) {
    if (at > len_) [[unlikely]]
      detail::split_off_fail(at, len_, loc);
    Vec other = with_capacity(len_ - at);
    T* p = buf_.ptr();
    if constexpr (raw_vec::IsTriviallyRelocatable<T>::value) {
      if (len_ != at) ::std::memcpy(static_cast<void*>(other.buf_.ptr()), p + at, (len_ - at) * sizeof(T));
      other.len_ = len_ - at;
      len_ = at;
    } else {
      // The tail belongs to this loop until each element is moved and ended;
      // on a panic the guard ends the ones not yet moved.
      struct Tail {
        T* p;
        usize i, end;
        ~Tail() {
          for (; i < end; ++i) p[i].~T();
        }
      } tail{p, at, len_};
      len_ = at;
      while (tail.i < tail.end) {
        ::new (other.buf_.ptr() + other.len_) T(::std::move(p[tail.i]));
        ++other.len_;
        p[tail.i++].~T();
      }
    }
    return other;
  }
  /// Drops the elements past `len` (none when `len >= len()`), from the
  /// back; a panic out of one's destructor propagates once all are dropped.
  void truncate(usize len) {
    if constexpr (::std::is_nothrow_destructible_v<T>) {
      drop_to(len);
    } else {
      struct Rest {
        Vec* v;
        usize len;
        ~Rest() { v->drop_to(len); }
      } rest{this, len};
      drop_to(len);
    }
  }
  void clear() { truncate(0); }
  /// Truncates to `new_len`, or appends copies of `value` up to it.
  void resize(usize new_len, const T& value) {
    if (new_len <= len_) {
      truncate(new_len);
      return;
    }
    // `value` may be an element of this vector, which growth would move.
    T fill = clone_of(value);
    buf_.reserve(len_, new_len - len_);
    while (len_ < new_len) {
      ::new (buf_.ptr() + len_) T(clone_of(fill));
      ++len_;
    }
  }
  /// Keeps only the elements for which `keep` returns true, in order.
  template <class F>
  void retain(F&& keep) {
    T* p = buf_.ptr();
    usize kept = 0;
    for (usize i = 0; i < len_; ++i) {
      if (keep(static_cast<const T&>(p[i]))) {
        if (kept != i) p[kept] = ::std::move(p[i]);
        ++kept;
      }
    }
    truncate(kept);
  }
  /// Appends copies of `items`, which may be a part of this vector itself.
  void extend_from_slice(Slice<const T> items) {
    // Growth would move the elements that `items` may point into; find
    // them again in the new block by their index.
    usize first = reinterpret_cast<usize>(buf_.ptr());
    usize from = reinterpret_cast<usize>(items.as_ptr());
    if (from >= first && from < first + len_ * sizeof(T)) {
      usize at = (from - first) / sizeof(T);
      buf_.reserve(len_, items.len());
      items = Slice<const T>(buf_.ptr() + at, items.len());
    } else {
      buf_.reserve(len_, items.len());
    }
    T* p = buf_.ptr() + len_;
    if constexpr (::std::is_trivially_copyable_v<T>) {
      if (!items.is_empty()) ::std::memcpy(static_cast<void*>(p), items.as_ptr(), items.len() * sizeof(T));
    } else {
      // Count each copy in at once, so a panicking copy leaves only the
      // finished ones to be destroyed.
      for (usize i = 0; i < items.len(); ++i) {
        ::new (p + i) T(clone_of(items.as_ptr()[i]));
        ++len_;
      }
      return;
    }
    len_ += items.len();
  }
  /// Appends every item of a range.
  template <class R>
  void extend(R&& range) {
    for (auto&& item : range) push(static_cast<T>(::std::forward<decltype(item)>(item)));
  }
  /// Sets the length; the caller guarantees that `len` elements are initialised.
  void set_len(usize len) { len_ = len; }
  /// The spare capacity after the elements.
  T* spare_ptr() { return buf_.ptr() + len_; }

  bool operator==(const Vec& other) const { return as_slice() == other.as_slice(); }
  bool operator==(Slice<const T> other) const { return as_slice() == other; }

 private:
  /// A copy of `v`: by its copy constructor, or by `clone()` for the
  /// library's move-only types.
  static T clone_of(const T& v) {
    if constexpr (::std::is_copy_constructible_v<T>)
      return v;
    else
      return v.clone();
  }

  void drop_to(usize len) {
    while (len_ > len) {
      --len_;
      buf_.ptr()[len_].~T();
    }
  }

  RawVec<T> buf_;
  usize len_;
};

}  // namespace kelm::alloc::vec

namespace kelm::alloc::raw_vec {
template <class T>
struct IsTriviallyRelocatable<vec::Vec<T>> : ::std::true_type {};
}  // namespace kelm::alloc::raw_vec

namespace kelm::core::fmt {
template <class T>
struct Debug<::kelm::alloc::vec::Vec<T>> {
  static Result fmt(const ::kelm::alloc::vec::Vec<T>& v, Formatter& f) {
    return f.debug_list().entries(v.as_slice()).finish();
  }
};
}  // namespace kelm::core::fmt

namespace kelm {
using alloc::vec::Vec;
}
