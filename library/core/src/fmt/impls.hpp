// `Debug` (and where it applies `Display`) of the library's generic value
// types: optional values, results, slices, arrays, pairs and tuples, ranges,
// orderings.  All of them are built on the builders.
#pragma once

#include <atomic>
#include <utility>

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/num.hpp"

namespace kelm::core::fmt {

template <class T>
struct Debug<Option<T>> {
  static Result fmt(const Option<T>& o, Formatter& f) {
    if (o.is_none()) return f.write_str("None");
    return f.debug_tuple("Some").field(*o).finish();
  }
};

template <class T, class E>
struct Debug<result::Result<T, E>> {
  static Result fmt(const result::Result<T, E>& r, Formatter& f) {
    if (r.is_ok()) return f.debug_tuple("Ok").field(r.value()).finish();
    return f.debug_tuple("Err").field(r.error()).finish();
  }
};

template <class T>
struct Debug<Slice<T>> {
  static Result fmt(const Slice<T>& s, Formatter& f) { return f.debug_list().entries(s).finish(); }
};

template <class T, usize N>
  requires(!::std::is_same_v<T, char>)
struct Debug<T[N]> {
  static Result fmt(const T (&a)[N], Formatter& f) { return f.debug_list().entries(a).finish(); }
};

template <class A, class B>
struct Debug<::std::pair<A, B>> {
  static Result fmt(const ::std::pair<A, B>& p, Formatter& f) {
    return f.debug_tuple("").field(p.first).field(p.second).finish();
  }
};

/// A half-open range of integers, printed "start..end".
template <class T>
struct Range {
  T start;
  T end;
  constexpr bool contains(const T& x) const { return start <= x && x < end; }
  constexpr bool operator==(const Range&) const = default;
};

template <class T>
struct Debug<Range<T>> {
  static Result fmt(const Range<T>& r, Formatter& f) {
    KELM_TRY(Debug<T>::fmt(r.start, f));
    KELM_TRY(f.write_str(".."));
    return Debug<T>::fmt(r.end, f);
  }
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
