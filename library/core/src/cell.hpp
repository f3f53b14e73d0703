// Interior mutability for single-threaded sharing.
//
// `Cell<T>` holds a copyable value that is read and replaced whole.
// `RefCell<T>` hands out borrows checked at run time: any number of shared
// borrows (`Ref`) or one exclusive borrow (`RefMut`).  `borrow` panics
// "already mutably borrowed: BorrowError" and `borrow_mut` panics "already
// borrowed: BorrowMutError" when the rule would break; the `try_` forms
// return the error instead.
#pragma once

#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/result.hpp"

namespace kelm::core::cell {

template <class T>
class Cell {
 public:
  constexpr Cell() : value_() {}
  constexpr explicit Cell(T v) : value_(::std::move(v)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
  T get() const { return value_; }
  void set(T v) { value_ = ::std::move(v); }
  T replace(T v) {
    T old = ::std::move(value_);
    value_ = ::std::move(v);
    return old;
  }
  T take() { return replace(T()); }
  T* as_ptr() { return &value_; }

 private:
  T value_;
};

struct BorrowError {
  /// "already mutably borrowed"
  static Str description() { return "already mutably borrowed"; }
  constexpr bool operator==(const BorrowError&) const = default;
};
struct BorrowMutError {
  /// "already borrowed"
  static Str description() { return "already borrowed"; }
  constexpr bool operator==(const BorrowMutError&) const = default;
};

/// Out of line and exported: the inline code above calls them, so they are
/// part of the library's binary interface (their names and signatures stay
/// as long as it does).
namespace abi {
[[noreturn, gnu::cold, gnu::noinline]] void panic_already_borrowed(Location loc);
[[noreturn, gnu::cold, gnu::noinline]] void panic_already_mutably_borrowed(Location loc);
}  // namespace abi

template <class T>
class RefCell;

/// A shared borrow; released when destroyed.
template <class T>
class Ref {
 public:
  Ref(Ref&& o) noexcept : cell_(o.cell_) { o.cell_ = nullptr; }
  Ref(const Ref&) = delete;
  ~Ref() {
    if (cell_) --cell_->borrow_;
  }
  const T& operator*() const { return cell_->value_; }
  const T* operator->() const { return &cell_->value_; }

 private:
  friend class RefCell<T>;
  explicit Ref(const RefCell<T>* c) : cell_(c) { ++cell_->borrow_; }
  const RefCell<T>* cell_;
};

/// The exclusive borrow; released when destroyed.
template <class T>
class RefMut {
 public:
  RefMut(RefMut&& o) noexcept : cell_(o.cell_) { o.cell_ = nullptr; }
  RefMut(const RefMut&) = delete;
  ~RefMut() {
    if (cell_) cell_->borrow_ = 0;
  }
  T& operator*() const { return cell_->value_; }
  T* operator->() const { return &cell_->value_; }

 private:
  friend class RefCell<T>;
  explicit RefMut(RefCell<T>* c) : cell_(c) { cell_->borrow_ = -1; }
  RefCell<T>* cell_;
};

template <class T>
class RefCell {
 public:
  constexpr RefCell() : borrow_(0), value_() {}
  constexpr explicit RefCell(T v) : borrow_(0), value_(::std::move(v)) {}
  RefCell(const RefCell&) = delete;
  RefCell& operator=(const RefCell&) = delete;

  result::Result<Ref<T>, BorrowError> try_borrow() const {
    if (borrow_ < 0) return Err(BorrowError{});
    return Ok(Ref<T>(this));
  }
  result::Result<RefMut<T>, BorrowMutError> try_borrow_mut() {
    if (borrow_ != 0) return Err(BorrowMutError{});
    return Ok(RefMut<T>(this));
  }
  /// A shared borrow; panics "already mutably borrowed: BorrowError".
  Ref<T> borrow(Location loc = Location::caller()) const {
    if (borrow_ < 0) [[unlikely]]
      abi::panic_already_mutably_borrowed(loc);
    return Ref<T>(this);
  }
  /// The exclusive borrow; panics "already borrowed: BorrowMutError".
  RefMut<T> borrow_mut(Location loc = Location::caller()) {
    if (borrow_ != 0) [[unlikely]]
      abi::panic_already_borrowed(loc);
    return RefMut<T>(this);
  }
  /// Replaces the value; panics like `borrow_mut`.
  T replace(T v, Location loc = Location::caller()) {
    RefMut<T> guard = borrow_mut(loc);
    T old = ::std::move(*guard);
    *guard = ::std::move(v);
    return old;
  }
  T* as_ptr() { return &value_; }
  T& get_mut() { return value_; }
  bool is_borrowed_mut() const { return borrow_ < 0; }

 private:
  friend class Ref<T>;
  friend class RefMut<T>;
  // > 0: that many shared borrows; -1: borrowed exclusively; 0: free.
  mutable isize borrow_;
  T value_;
};

}  // namespace kelm::core::cell

namespace kelm::core::fmt {
template <>
struct Display<cell::BorrowError> {
  static Result fmt(const cell::BorrowError&, Formatter& f) { return f.pad(cell::BorrowError::description()); }
};
template <>
struct Debug<cell::BorrowError> {
  static Result fmt(const cell::BorrowError&, Formatter& f) { return f.write_str("BorrowError"); }
};
template <>
struct Display<cell::BorrowMutError> {
  static Result fmt(const cell::BorrowMutError&, Formatter& f) {
    return f.pad(cell::BorrowMutError::description());
  }
};
template <>
struct Debug<cell::BorrowMutError> {
  static Result fmt(const cell::BorrowMutError&, Formatter& f) { return f.write_str("BorrowMutError"); }
};
template <class T>
struct Debug<cell::Cell<T>> {
  static Result fmt(const cell::Cell<T>& c, Formatter& f) {
    T v = c.get();
    return f.debug_struct("Cell").field("value", v).finish();
  }
};
template <class T>
struct Debug<cell::RefCell<T>> {
  static Result fmt(const cell::RefCell<T>& c, Formatter& f) {
    auto r = c.try_borrow();
    if (r.is_ok()) return f.debug_struct("RefCell").field("value", *r.value()).finish();
    return f.debug_struct("RefCell").field_erased("value", nullptr, [](const void*, Formatter& g) -> Result {
      return g.write_str("<borrowed>");
    }).finish();
  }
};
}  // namespace kelm::core::fmt

namespace kelm {
using core::cell::Cell;
using core::cell::RefCell;
}  // namespace kelm
