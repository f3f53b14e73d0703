// `Arc<T>`: a value shared between owners, possibly on several threads, and
// freed when the last owner lets go.  `Weak<T>` observes it without keeping
// it alive and can be upgraded back while it lives.
//
//   Arc<Config> shared = Arc<Config>::make(load());
//   Arc<Config> mine = shared.clone();     // one more owner
//   Weak<Config> seen = Arc<Config>::downgrade(shared);
//
// The value and both counts live in one block from the global allocator.
// The owners together hold one weak count, so the block outlives the value
// exactly as long as `Weak`s remain.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "alloc/src/alloc.hpp"
#include "alloc/src/raw_vec.hpp"
#include "core/src/fmt/mod.hpp"

namespace kelm::alloc::sync {

namespace detail {
template <class T>
struct ArcInner {
  ::std::atomic<usize> strong;
  ::std::atomic<usize> weak;
  T value;
};
/// More owners than the address space could ever hold means a leak of
/// counts; carrying on would risk a use after free, so the process stops.
inline constexpr usize MAX_REFCOUNT = static_cast<usize>(-1) >> 1;
}  // namespace detail

template <class T>
class Weak;

template <class T>
class Arc {
  using Inner = detail::ArcInner<T>;

 public:
  /// A new shared value; aborts through the allocation-error path when
  /// memory runs out.
  /// A constructor that panics frees the block.
  template <class... A>
  static Arc make(A&&... a) {
    void* p = __kelm_alloc(sizeof(Inner), alignof(Inner));
    if (p == nullptr) alloc::handle_alloc_error(Layout::of<Inner>());
    struct Free {
      void* p;
      ~Free() {
        if (p != nullptr) __kelm_dealloc(p, sizeof(Inner), alignof(Inner));
      }
    } block{p};
    Inner* inner = ::new (p) Inner{{1}, {1}, T(::std::forward<A>(a)...)};
    block.p = nullptr;
    return Arc(inner);
  }

  Arc(Arc&& o) noexcept : inner_(o.inner_) { o.inner_ = nullptr; }
  Arc& operator=(Arc&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (this != &o) {
      release();
      inner_ = o.inner_;
      o.inner_ = nullptr;
    }
    return *this;
  }
  Arc(const Arc&) = delete;
  Arc& operator=(const Arc&) = delete;
  ~Arc() noexcept(::std::is_nothrow_destructible_v<T>) { release(); }

  /// One more owner of the same value.
  Arc clone() const {
    // Relaxed: a new owner can only come from an existing one, which keeps
    // the value alive meanwhile.
    usize old = inner_->strong.fetch_add(1, ::std::memory_order_relaxed);
    if (old > detail::MAX_REFCOUNT) [[unlikely]]
      ::abort();
    return Arc(inner_);
  }
  /// A weak reference to the value of `a`.
  static Weak<T> downgrade(const Arc& a);

  const T& operator*() const { return inner_->value; }
  const T* operator->() const { return &inner_->value; }
  const T* get() const { return &inner_->value; }

  static usize strong_count(const Arc& a) { return a.inner_->strong.load(::std::memory_order_acquire); }
  /// The number of `Weak`s (the owners' shared weak count not included).
  static usize weak_count(const Arc& a) { return a.inner_->weak.load(::std::memory_order_acquire) - 1; }
  static bool ptr_eq(const Arc& a, const Arc& b) { return a.inner_ == b.inner_; }
  /// The value for mutation when this is its only owner and no `Weak` exists.
  static T* get_mut(Arc& a) {
    if (a.inner_->strong.load(::std::memory_order_acquire) == 1 &&
        a.inner_->weak.load(::std::memory_order_acquire) == 1)
      return &a.inner_->value;
    return nullptr;
  }

 private:
  friend class Weak<T>;
  explicit Arc(Inner* inner) : inner_(inner) {}
  void release() {
    if (inner_ == nullptr) return;
    Inner* inner = inner_;
    inner_ = nullptr;
    // Release: our writes to the value happen before its destruction by
    // whichever owner ends last; that one acquires them.
    if (inner->strong.fetch_sub(1, ::std::memory_order_release) != 1) return;
    ::std::atomic_thread_fence(::std::memory_order_acquire);
    // The owners' weak count goes with the value, also when its destructor panics.
    struct Release {
      Inner* inner;
      ~Release() { Weak<T>::release_block(inner); }
    } release_weak{inner};
    inner->value.~T();
  }

  Inner* inner_;
};

template <class T>
class Weak {
  using Inner = detail::ArcInner<T>;

 public:
  Weak(Weak&& o) noexcept : inner_(o.inner_) { o.inner_ = nullptr; }
  Weak& operator=(Weak&& o) noexcept {
    if (this != &o) {
      if (inner_ != nullptr) release_block(inner_);
      inner_ = o.inner_;
      o.inner_ = nullptr;
    }
    return *this;
  }
  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;
  ~Weak() {
    if (inner_ != nullptr) release_block(inner_);
  }

  Weak clone() const {
    usize old = inner_->weak.fetch_add(1, ::std::memory_order_relaxed);
    if (old > detail::MAX_REFCOUNT) [[unlikely]]
      ::abort();
    return Weak(inner_);
  }
  /// A new owner, when the value still lives.
  Option<Arc<T>> upgrade() const {
    usize n = inner_->strong.load(::std::memory_order_relaxed);
    do {
      if (n == 0) return None;
      if (n > detail::MAX_REFCOUNT) [[unlikely]]
        ::abort();
    } while (!inner_->strong.compare_exchange_weak(n, n + 1, ::std::memory_order_acquire,
                                                   ::std::memory_order_relaxed));
    return Arc<T>(inner_);
  }
  usize strong_count() const { return inner_->strong.load(::std::memory_order_acquire); }

 private:
  friend class Arc<T>;
  explicit Weak(Inner* inner) : inner_(inner) {}
  /// Drops one weak count and frees the block with the last one.
  static void release_block(Inner* inner) {
    if (inner->weak.fetch_sub(1, ::std::memory_order_release) != 1) return;
    ::std::atomic_thread_fence(::std::memory_order_acquire);
    // The value is already gone; only the storage remains.
    __kelm_dealloc(static_cast<void*>(inner), sizeof(Inner), alignof(Inner));
  }

  Inner* inner_;
};

template <class T>
Weak<T> Arc<T>::downgrade(const Arc& a) {
  usize old = a.inner_->weak.fetch_add(1, ::std::memory_order_relaxed);
  if (old > detail::MAX_REFCOUNT) [[unlikely]]
    ::abort();
  return Weak<T>(a.inner_);
}

}  // namespace kelm::alloc::sync

namespace kelm::alloc::raw_vec {
template <class T>
struct IsTriviallyRelocatable<sync::Arc<T>> : ::std::true_type {};
template <class T>
struct IsTriviallyRelocatable<sync::Weak<T>> : ::std::true_type {};
}  // namespace kelm::alloc::raw_vec

namespace kelm::core::fmt {
template <class T>
  requires Implements<T, Display>
struct Display<::kelm::alloc::sync::Arc<T>> {
  static Result fmt(const ::kelm::alloc::sync::Arc<T>& a, Formatter& f) { return Display<T>::fmt(*a, f); }
};
template <class T>
  requires Implements<T, Debug>
struct Debug<::kelm::alloc::sync::Arc<T>> {
  static Result fmt(const ::kelm::alloc::sync::Arc<T>& a, Formatter& f) { return Debug<T>::fmt(*a, f); }
};
template <class T>
struct Debug<::kelm::alloc::sync::Weak<T>> {
  static Result fmt(const ::kelm::alloc::sync::Weak<T>&, Formatter& f) { return f.write_str("(Weak)"); }
};
}  // namespace kelm::core::fmt

namespace kelm {
using alloc::sync::Arc;
using alloc::sync::Weak;
}  // namespace kelm
