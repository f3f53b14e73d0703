// `Debug` (and where it applies `Display`) of the library's generic value
// types: optional values, results, slices, arrays, pairs and tuples, ranges,
// orderings.  All of them are built on the builders.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <atomic>
#include <utility>

#include "core/src/any.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/num.hpp"

namespace kelm::core::ops {
/// A half-open range `start..end`.
template <class T>
struct Range {
  T start;
  T end;
  constexpr bool contains(const T& x) const { return start <= x && x < end; }
  constexpr bool operator==(const Range&) const = default;
};
/// The unbounded range `..`.
struct RangeFull {
  constexpr bool operator==(const RangeFull&) const = default;
};
}  // namespace kelm::core::ops

namespace kelm::core::num {
/// The class of a floating-point value.
enum class FpCategory : u8 { Nan, Infinite, Zero, Subnormal, Normal };
}  // namespace kelm::core::num

namespace kelm::core::ffi {
/// The pointee type of untyped C pointers; it has no values of its own.
enum class c_void : u8 {};
}  // namespace kelm::core::ffi

namespace kelm::core::marker {
/// A marker that a value must not be moved once pinned.
struct PhantomPinned {
  constexpr bool operator==(const PhantomPinned&) const = default;
};
}  // namespace kelm::core::marker

namespace kelm::core::option {
/// The error of converting an absent optional value into a failure.
struct NoneError {
  constexpr bool operator==(const NoneError&) const = default;
};
}  // namespace kelm::core::option

namespace kelm::core::fmt {

using ops::Range;

template <class T>
  requires HasDebug<T>
struct Debug<Option<T>> {
  static Result fmt(const Option<T>& o, Formatter& f) {
    if (o.is_none()) return f.write_str("None");
    return f.debug_tuple("Some").field(*o).finish();
  }
};

template <class T, class E>
  requires(HasDebug<T> && HasDebug<E>)
struct Debug<result::Result<T, E>> {
  static Result fmt(const result::Result<T, E>& r, Formatter& f) {
    if (r.is_ok()) return f.debug_tuple("Ok").field(r.value()).finish();
    return f.debug_tuple("Err").field(r.error()).finish();
  }
};

template <class T>
  requires HasDebug<T>
struct Debug<Slice<T>> {
  static Result fmt(const Slice<T>& s, Formatter& f) { return f.debug_list().entries(s).finish(); }
};

template <class T, usize N>
  requires(!::std::is_same_v<T, char> && HasDebug<T>)
struct Debug<T[N]> {
  static Result fmt(const T (&a)[N], Formatter& f) { return f.debug_list().entries(a).finish(); }
};

template <class A, class B>
  requires(HasDebug<A> && HasDebug<B>)
struct Debug<::std::pair<A, B>> {
  static Result fmt(const ::std::pair<A, B>& p, Formatter& f) {
    return f.debug_tuple("").field(p.first).field(p.second).finish();
  }
};

/// Any other tuple-like template of types (`std::tuple` where the program
/// uses it): "(a, b, c)", and "(a,)" for one element.
template <template <class...> class Tuple, class... Ts>
  requires(requires { ::std::tuple_size<Tuple<Ts...>>::value; } && (HasDebug<Ts> && ...))
struct Debug<Tuple<Ts...>> {
  static Result fmt(const Tuple<Ts...>& t, Formatter& f) {
    return fields(t, f, ::std::make_index_sequence<::std::tuple_size<Tuple<Ts...>>::value>{});
  }

 private:
  template <usize... I>
  static Result fields(const Tuple<Ts...>& t, Formatter& f, ::std::index_sequence<I...>) {
    using ::std::get;
    builders::DebugTuple b = f.debug_tuple("");
    (b.field(get<I>(t)), ...);
    return b.finish();
  }
};

template <class T>
struct Debug<ops::Range<T>> {
  static Result fmt(const ops::Range<T>& r, Formatter& f) {
    KELM_TRY(Debug<T>::fmt(r.start, f));
    KELM_TRY(f.write_str(".."));
    return Debug<T>::fmt(r.end, f);
  }
};
template <>
struct Debug<ops::RangeFull> {
  static Result fmt(const ops::RangeFull&, Formatter& f) { return f.write_str(".."); }
};

/// `Debug` of an atomic integer or boolean: the loaded value.
template <class T>
struct Debug<::std::atomic<T>> {
  static Result fmt(const ::std::atomic<T>& a, Formatter& f) {
    T v = a.load(::std::memory_order_relaxed);
    return Debug<T>::fmt(v, f);
  }
};

}  // namespace kelm::core::fmt

namespace kelm::core::cmp {
enum class Ordering : i8 { Less = -1, Equal = 0, Greater = 1 };
}  // namespace kelm::core::cmp

namespace kelm::core::fmt {
template <>
struct Debug<cmp::Ordering> {
  static Result fmt(const cmp::Ordering& o, Formatter& f) {
    return f.write_str(o == cmp::Ordering::Less ? Str("Less") : o == cmp::Ordering::Equal ? Str("Equal") : Str("Greater"));
  }
};
template <>
struct Debug<::std::memory_order> {
  static Result fmt(const ::std::memory_order& o, Formatter& f) {
    switch (o) {
      case ::std::memory_order_relaxed:
        return f.write_str("Relaxed");
      case ::std::memory_order_release:
        return f.write_str("Release");
      case ::std::memory_order_acquire:
      case ::std::memory_order_consume:
        return f.write_str("Acquire");
      case ::std::memory_order_acq_rel:
        return f.write_str("AcqRel");
      case ::std::memory_order_seq_cst:
        break;
    }
    return f.write_str("SeqCst");
  }
};
}  // namespace kelm::core::fmt

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::core::num::FpCategory> {
  static Result fmt(const ::kelm::core::num::FpCategory& c, Formatter& f) {
    switch (c) {
      case ::kelm::core::num::FpCategory::Nan:
        return f.write_str("Nan");
      case ::kelm::core::num::FpCategory::Infinite:
        return f.write_str("Infinite");
      case ::kelm::core::num::FpCategory::Zero:
        return f.write_str("Zero");
      case ::kelm::core::num::FpCategory::Subnormal:
        return f.write_str("Subnormal");
      case ::kelm::core::num::FpCategory::Normal:
        break;
    }
    return f.write_str("Normal");
  }
};
template <>
struct Debug<ffi::c_void> {
  static Result fmt(const ffi::c_void&, Formatter& f) { return f.pad("c_void"); }
};
template <>
struct Debug<marker::PhantomPinned> {
  static Result fmt(const marker::PhantomPinned&, Formatter& f) { return f.write_str("PhantomPinned"); }
};
template <>
struct Debug<option::NoneError> {
  static Result fmt(const option::NoneError&, Formatter& f) { return f.write_str("NoneError"); }
};
}  // namespace kelm::core::fmt

namespace kelm::core::fmt {
/// The variant name and its content: `Zero(3)`, `Num(12)`, `Copy([46])`.
template <>
struct Debug<::kelm::core::num::fmt::Part> {
  static Result fmt(const ::kelm::core::num::fmt::Part& p, Formatter& f) {
    using Kind = ::kelm::core::num::fmt::Part::Kind;
    switch (p.kind) {
      case Kind::Zero:
        return f.debug_tuple("Zero").field(p.zeros).finish();
      case Kind::Num:
        return f.debug_tuple("Num").field(p.num).finish();
      case Kind::Copy:
        break;
    }
    return f.debug_tuple("Copy").field(p.bytes).finish();
  }
};
}  // namespace kelm::core::fmt

namespace kelm::core::fmt {
/// TypeId { t: N }
template <>
struct Debug<any::TypeId> {
  static Result fmt(const any::TypeId& id, Formatter& f) {
    u64 t = id.as_u64();
    return f.debug_struct("TypeId").field("t", t).finish();
  }
};
}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
