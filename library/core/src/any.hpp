// Type identity without C++ RTTI, and borrowed type-erased values.
//
// A `TypeId` is the address of one byte that exists once per type in the
// whole program.  The tag is an inline variable under namespace kelm, which
// the library exports, so an identity taken in a program and one taken inside
// the shared library compare equal.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <type_traits>

#include "core/src/primitive.hpp"

namespace kelm::core::any {

template <class T>
struct TypeTag {
  static constexpr char tag = 0;
};

class TypeId {
 public:
  template <class T>
  static constexpr TypeId of() {
    return TypeId(&TypeTag<::std::remove_cvref_t<T>>::tag);
  }
  constexpr bool operator==(const TypeId&) const = default;
  /// The identity as a number, for hashing and debug output.
  u64 as_u64() const { return reinterpret_cast<u64>(id_); }

 private:
  constexpr explicit TypeId(const void* id) : id_(id) {}
  const void* id_;
};

/// The tag type of type-erased values: `Box<Any>` owns one, `AnyRef` borrows one.
struct Any;

/// A borrowed reference to a value of any type, carrying its type identity.
class AnyRef {
 public:
  template <class T>
  static AnyRef of(const T& value) {
    return AnyRef(&value, TypeId::of<T>());
  }
  constexpr AnyRef(const void* data, TypeId type) : data_(data), type_(type) {}

  TypeId type_id() const { return type_; }
  template <class T>
  bool is() const {
    return type_ == TypeId::of<T>();
  }
  /// The value as a `T`, or null when it has another type.
  template <class T>
  const T* downcast_ref() const {
    return is<T>() ? static_cast<const T*>(data_) : nullptr;
  }
  const void* data() const { return data_; }

 private:
  const void* data_;
  TypeId type_;
};

}  // namespace kelm::core::any

namespace kelm {
using core::any::Any;
using core::any::AnyRef;
using core::any::TypeId;
}  // namespace kelm

#include "core/src/cycle/leave.hpp"
