// `Box<T>`: a uniquely owned heap value.
//
// A box is a pointer and a small table that knows how to destroy and free
// the value it was made with, so a `Box<Derived>` converts to a `Box<Base>`
// and to the type-erased `Box<Any>`, which can be tested and downcast back
// by type identity (no C++ RTTI involved).
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "alloc/src/alloc.hpp"
#include "alloc/src/raw_vec.hpp"
#include "core/src/any.hpp"
#include "core/src/fmt/mod.hpp"

namespace kelm::alloc::boxed {

/// How to destroy and free one boxed type.
struct BoxVTable {
  void (*drop)(void* value);
  TypeId type;
  usize size;
  usize align;
};

namespace detail {
/// Frees a value's block when it goes out of scope, unless released: on
/// every road out of a constructor or destructor that may panic.
struct FreeBlock {
  void* ptr;
  usize size;
  usize align;
  ~FreeBlock() {
    if (ptr != nullptr) __kelm_dealloc(ptr, size, align);
  }
};
}  // namespace detail

template <class T>
inline constexpr BoxVTable BOX_VTABLE = {
    [](void* p) {
      detail::FreeBlock block{p, sizeof(T), alignof(T)};
      static_cast<T*>(p)->~T();
    },
    TypeId::of<T>(), sizeof(T), alignof(T)};

template <class T>
class Box {
 public:
  /// Allocates and constructs a value; aborts through the allocation-error
  /// path when memory runs out.  A constructor that panics frees the block.
  template <class... A>
  static Box make(A&&... a) {
    void* p = __kelm_alloc(sizeof(T), alignof(T));
    if (p == nullptr) alloc::handle_alloc_error(Layout::of<T>());
    detail::FreeBlock block{p, sizeof(T), alignof(T)};
    T* value = ::new (p) T(::std::forward<A>(a)...);
    block.ptr = nullptr;
    return Box(value, p, &BOX_VTABLE<T>);
  }

  Box(Box&& o) noexcept : ptr_(o.ptr_), obj_(o.obj_), vt_(o.vt_) { o.ptr_ = nullptr; }
  /// From a box of a derived type.  The base pointer may sit at an offset
  /// inside the object, so the object's own address is kept for the release.
  template <class U>
    requires(!::std::is_same_v<U, T> && ::std::is_convertible_v<U*, T*>)
  Box(Box<U>&& o) noexcept : ptr_(o.ptr_), obj_(o.obj_), vt_(o.vt_) {
    o.ptr_ = nullptr;
  }
  Box& operator=(Box&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      obj_ = o.obj_;
      vt_ = o.vt_;
      o.ptr_ = nullptr;
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() noexcept(::std::is_nothrow_destructible_v<T>) { reset(); }

  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  /// The identity of the type the box was made with.
  TypeId type_id() const { return vt_->type; }
  /// Gives up ownership; the value must later be freed by `from_raw`.
  T* into_raw() && {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  template <class U>
  friend class Box;
  Box(T* p, void* obj, const BoxVTable* vt) : ptr_(p), obj_(obj), vt_(vt) {}
  void reset() {
    if (ptr_ != nullptr) {
      ptr_ = nullptr;
      vt_->drop(obj_);
    }
  }
  T* ptr_;
  void* obj_;  // the boxed object itself, of the type `vt_` describes
  const BoxVTable* vt_;
};

/// A box of a value of any type.
template <>
class Box<Any> {
 public:
  template <class U>
    requires(!::std::is_same_v<U, Any>)
  Box(Box<U>&& o) noexcept : ptr_(o.obj_), vt_(o.vt_) {
    o.ptr_ = nullptr;
  }
  Box(Box&& o) noexcept : ptr_(o.ptr_), vt_(o.vt_) { o.ptr_ = nullptr; }
  Box& operator=(Box&& o) noexcept(false) {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      vt_ = o.vt_;
      o.ptr_ = nullptr;
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() noexcept(false) { reset(); }

  template <class T>
  static Box make(T&& value) {
    return Box(Box<::std::decay_t<T>>::make(::std::forward<T>(value)));
  }

  TypeId type_id() const { return vt_->type; }
  template <class T>
  bool is() const {
    return vt_->type == TypeId::of<T>();
  }
  template <class T>
  T* downcast_ref() const {
    return is<T>() ? static_cast<T*>(ptr_) : nullptr;
  }
  /// The value as a box of `T`, or this box back when it holds another type.
  template <class T>
  Result<Box<T>, Box> downcast() && {
    if (!is<T>()) return Err(::std::move(*this));
    Box<T> out(static_cast<T*>(ptr_), ptr_, vt_);
    ptr_ = nullptr;
    return Ok(::std::move(out));
  }
  AnyRef as_any_ref() const { return AnyRef(ptr_, vt_->type); }
  void* get() const { return ptr_; }

  /// Gives up ownership: the value pointer and its table.
  struct Raw {
    void* ptr;
    const BoxVTable* vtable;
  };
  Raw into_raw() && {
    Raw r{ptr_, vt_};
    ptr_ = nullptr;
    return r;
  }
  static Box from_raw(Raw r) { return Box(r.ptr, r.vtable); }

 private:
  Box(void* p, const BoxVTable* vt) : ptr_(p), vt_(vt) {}
  void reset() {
    if (ptr_ != nullptr) {
      void* p = ptr_;
      ptr_ = nullptr;
      vt_->drop(p);
    }
  }
  void* ptr_;
  const BoxVTable* vt_;
};

}  // namespace kelm::alloc::boxed

namespace kelm::alloc::raw_vec {
template <class T>
struct IsTriviallyRelocatable<boxed::Box<T>> : ::std::true_type {};
}  // namespace kelm::alloc::raw_vec

namespace kelm::core::fmt {
template <class T>
  requires Implements<T, Display>
struct Display<::kelm::alloc::boxed::Box<T>> {
  static Result fmt(const ::kelm::alloc::boxed::Box<T>& b, Formatter& f) { return Display<T>::fmt(*b, f); }
};
template <class T>
  requires Implements<T, Debug>
struct Debug<::kelm::alloc::boxed::Box<T>> {
  static Result fmt(const ::kelm::alloc::boxed::Box<T>& b, Formatter& f) { return Debug<T>::fmt(*b, f); }
};
template <>
struct Debug<::kelm::alloc::boxed::Box<Any>> {
  static Result fmt(const ::kelm::alloc::boxed::Box<Any>&, Formatter& f) { return f.pad("Any"); }
};
}  // namespace kelm::core::fmt

namespace kelm {
using alloc::boxed::Box;
}
