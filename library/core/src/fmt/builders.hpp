// Builders of structured `Debug` output: structs, tuples, lists, sets and
// maps, in compact form or, with the alternate flag ("{:#?}"), indented one
// entry per line.  Pretty output routes each nested value through a
// `PadAdapter`, an indenting sink, so indentation nests by itself.
//
// Every builder keeps a sticky result: after the first sink error all later
// calls do nothing and `finish` returns the error.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/fmt/mod.hpp"

namespace kelm::core::fmt::builders {

struct PadAdapterState {
  bool on_newline = true;
};

/// A sink that indents every line written through it by four spaces.
class PadAdapter final : public Write {
 public:
  PadAdapter(Write& buf, PadAdapterState& state) : buf_(&buf), state_(&state) {}
  Result write_str(Str s) override;

 private:
  Write* buf_;
  PadAdapterState* state_;
};

/// Formats one value with a `Formatter` (erased, so the builders stay out of line).
using EntryFn = Result (*)(const void* value, Formatter& f);

template <class T>
Result format_debug(const void* value, Formatter& f) {
  return Debug<::std::remove_cvref_t<T>>::fmt(*static_cast<const T*>(value), f);
}

/// Calls `f` on every item of a range, or of an iterator whose `next()`
/// returns an `Option` (absent at the end).
template <class I, class F>
void for_each_item(I& iter, F&& f) {
  if constexpr (::std::is_array_v<I> || requires { iter.begin(); iter.end(); }) {
    for (const auto& item : iter) f(item);
  } else {
    for (auto item = iter.next(); item.is_some(); item = iter.next()) f(*item);
  }
}

class DebugStruct {
 public:
  DebugStruct(Formatter& fmt, Str name);
  template <class T>
  DebugStruct& field(Str name, const T& value) {
    return field_erased(name, &value, &format_debug<T>);
  }
  DebugStruct& field_erased(Str name, const void* value, EntryFn f);
  Result finish();
  Result finish_non_exhaustive();

 private:
  bool is_pretty() const { return fmt_->alternate(); }
  Formatter* fmt_;
  Result result_;
  bool has_fields_;
};

class DebugTuple {
 public:
  DebugTuple(Formatter& fmt, Str name);
  template <class T>
  DebugTuple& field(const T& value) {
    return field_erased(&value, &format_debug<T>);
  }
  DebugTuple& field_erased(const void* value, EntryFn f);
  Result finish();

 private:
  bool is_pretty() const { return fmt_->alternate(); }
  Formatter* fmt_;
  Result result_;
  usize fields_;
  bool empty_name_;
};

/// The state shared by lists and sets.
class DebugInner {
 public:
  explicit DebugInner(Formatter& fmt) : fmt_(&fmt), result_(Ok()), has_fields_(false) {}
  void entry(const void* value, EntryFn f);
  Formatter* fmt_;
  Result result_;
  bool has_fields_;
};

class DebugList {
 public:
  explicit DebugList(Formatter& fmt);
  template <class T>
  DebugList& entry(const T& value) {
    inner_.entry(&value, &format_debug<T>);
    return *this;
  }
  /// Adds every item of `iter`: a range (anything with begin/end), or an
  /// iterator of the library's protocol (`next()` returning `Option`).
  template <class I>
  DebugList& entries(I&& iter) {
    for_each_item(iter, [this](const auto& item) { this->entry(item); });
    return *this;
  }
  Result finish();

 private:
  DebugInner inner_;
};

class DebugSet {
 public:
  explicit DebugSet(Formatter& fmt);
  template <class T>
  DebugSet& entry(const T& value) {
    inner_.entry(&value, &format_debug<T>);
    return *this;
  }
  /// Adds every item of `iter`, as `DebugList::entries`.
  template <class I>
  DebugSet& entries(I&& iter) {
    for_each_item(iter, [this](const auto& item) { this->entry(item); });
    return *this;
  }
  Result finish();

 private:
  DebugInner inner_;
};

class DebugMap {
 public:
  explicit DebugMap(Formatter& fmt);
  /// Starts an entry; panics "attempted to begin a new map entry without
  /// completing the previous one" after a key without a value.
  template <class K>
  DebugMap& key(const K& k) {
    return key_erased(&k, &format_debug<K>);
  }
  /// Completes an entry; panics "attempted to format a map value before its key".
  template <class V>
  DebugMap& value(const V& v) {
    return value_erased(&v, &format_debug<V>);
  }
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v) {
    key(k);
    return value(v);
  }
  /// Adds every pair of `iter` (a range or an iterator of the library's
  /// protocol); each item destructures into a key and a value.
  template <class I>
  DebugMap& entries(I&& iter) {
    for_each_item(iter, [this](const auto& item) {
      const auto& [k, v] = item;
      this->entry(k, v);
    });
    return *this;
  }
  DebugMap& key_erased(const void* k, EntryFn f);
  DebugMap& value_erased(const void* v, EntryFn f);
  /// Panics "attempted to finish a map with a partial entry" after a lone key.
  Result finish();

 private:
  bool is_pretty() const { return fmt_->alternate(); }
  Formatter* fmt_;
  Result result_;
  bool has_fields_;
  bool has_key_;
  PadAdapterState state_;
};

}  // namespace kelm::core::fmt::builders

namespace kelm::core::fmt {
using builders::DebugList;
using builders::DebugMap;
using builders::DebugSet;
using builders::DebugStruct;
using builders::DebugTuple;
}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
