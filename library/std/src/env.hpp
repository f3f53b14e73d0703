// The process environment: arguments, environment variables, the current
// directory, the executable's path, the home and temporary directories, and
// search-path strings.
//
//   for (String a : env::args()) ...            // panics on a non-UTF-8 argument
//   Option<OsString> home = env::var_os("HOME");
//   env::set_var("LANG", "C");                   // panics on NUL, "=" or an empty key
//
// Everything is read from the process's live state at the call; nothing is
// cached.  Reads and writes of the environment hold `ENV_LOCK`.  Iterators
// own snapshots: a later change of the environment leaves them as they are.
#pragma once

#include <utility>

#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/io/error.hpp"
#include "std/src/path.hpp"
#include "std/src/sys/unix/os.hpp"

namespace kelm::std::env {

using ::kelm::alloc::string::String;
using ::kelm::std::ffi::OsStr;
using ::kelm::std::ffi::OsString;
using ::kelm::std::path::Path;
using ::kelm::std::path::PathBuf;

/// The separator of search paths.
inline constexpr u8 PATH_SEPARATOR = ':';

namespace detail {
/// Owned items taken from the front or the back.
template <class T>
class Snapshot {
 public:
  explicit Snapshot(::kelm::alloc::vec::Vec<T> items) : items_(::std::move(items)), back_(items_.len()) {}
  Option<T> next() {
    if (front_ == back_) return None;
    return Some(::std::move(items_[front_++]));
  }
  Option<T> next_back() {
    if (front_ == back_) return None;
    return Some(::std::move(items_[--back_]));
  }
  usize len() const { return back_ - front_; }
  /// The items not taken yet.
  Slice<const T> rest() const { return items_.as_slice().slice_unchecked(front_, back_); }

 private:
  ::kelm::alloc::vec::Vec<T> items_;
  usize front_ = 0;
  usize back_;
};
}  // namespace detail

/// The program's arguments as OS strings, read when `args_os` is called.
class ArgsOs : public ::kelm::core::iter::RangeFor<ArgsOs> {
 public:
  using Item = OsString;
  explicit ArgsOs(::kelm::alloc::vec::Vec<OsString> v) : inner_(::std::move(v)) {}
  Option<OsString> next() { return inner_.next(); }
  Option<OsString> next_back() { return inner_.next_back(); }
  usize len() const { return inner_.len(); }
  ::kelm::core::iter::SizeHint size_hint() const { return {len(), Some(len())}; }
  Slice<const OsString> rest() const { return inner_.rest(); }

 private:
  detail::Snapshot<OsString> inner_;
};

/// The program's arguments as text; taking a non-UTF-8 argument panics
/// "called `Result::unwrap()` on an `Err` value: {the argument:?}".
class Args : public ::kelm::core::iter::RangeFor<Args> {
 public:
  using Item = String;
  explicit Args(ArgsOs inner) : inner_(::std::move(inner)) {}
  Option<String> next(Location loc = Location::caller()) { return text(inner_.next(), loc); }
  Option<String> next_back(Location loc = Location::caller()) { return text(inner_.next_back(), loc); }
  usize len() const { return inner_.len(); }
  ::kelm::core::iter::SizeHint size_hint() const { return inner_.size_hint(); }
  Slice<const OsString> rest() const { return inner_.rest(); }

 private:
  static Option<String> text(Option<OsString> s, Location loc);
  ArgsOs inner_;
};

/// A snapshot of the environment's variables as OS strings.
class VarsOs : public ::kelm::core::iter::RangeFor<VarsOs> {
 public:
  using Item = ::kelm::std::sys::unix::os::EnvPair;
  explicit VarsOs(::kelm::alloc::vec::Vec<Item> v) : inner_(::std::move(v)) {}
  Option<Item> next() { return inner_.next(); }
  ::kelm::core::iter::SizeHint size_hint() const { return {inner_.len(), Some(inner_.len())}; }

 private:
  detail::Snapshot<Item> inner_;
};

/// A snapshot of the environment's variables as text; taking a pair that
/// is not UTF-8 panics as `Args` does.
class Vars : public ::kelm::core::iter::RangeFor<Vars> {
 public:
  using Item = ::std::pair<String, String>;
  explicit Vars(VarsOs inner) : inner_(::std::move(inner)) {}
  Option<Item> next(Location loc = Location::caller());
  ::kelm::core::iter::SizeHint size_hint() const { return inner_.size_hint(); }

 private:
  VarsOs inner_;
};

/// Why `var` gave no text.
class VarError {
 public:
  enum class Tag : u8 { NotPresent, NotUnicode };
  static VarError NotPresent() { return VarError(Tag::NotPresent, OsString()); }
  static VarError NotUnicode(OsString s) { return VarError(Tag::NotUnicode, ::std::move(s)); }

  Tag tag() const { return tag_; }
  /// The value that was not UTF-8 (empty for `NotPresent`).
  const OsString& value() const { return value_; }
  Str description() const;
  bool operator==(const VarError& o) const { return tag_ == o.tag_ && value_ == o.value_; }

 private:
  VarError(Tag t, OsString v) : tag_(t), value_(::std::move(v)) {}
  Tag tag_;
  OsString value_;
};

/// The error of `join_paths`: an item held the separator.
struct JoinPathsError {
  static Str description() { return "failed to join paths"; }
  bool operator==(const JoinPathsError&) const = default;
};

/// The search-path pieces of a string split at every ":", empty ones
/// included, each as a new `PathBuf`.
class SplitPaths : public ::kelm::core::iter::RangeFor<SplitPaths> {
 public:
  using Item = PathBuf;
  explicit SplitPaths(Slice<const u8> bytes) : rest_(bytes) {}
  Option<PathBuf> next();
  ::kelm::core::iter::SizeHint size_hint() const { return {done_ ? 0u : 1u, None}; }

 private:
  Slice<const u8> rest_;
  bool done_ = false;
};

/// The arguments, as OS strings; never fails.
ArgsOs args_os();
/// The arguments, as text (see `Args`).
Args args();
/// The environment, as OS strings; never fails.
VarsOs vars_os();
/// The environment, as text (see `Vars`).
Vars vars();

/// The value of `key`, none when unset.  Panics "failed to get environment
/// variable `{key:?}`: {error}" when the key holds a NUL.
Option<OsString> var_os(OsStr key, Location loc = Location::caller());
/// The value of `key` as text: `NotPresent` when unset, `NotUnicode`
/// holding the value when it is not UTF-8; panics as `var_os`.
::kelm::core::result::Result<String, VarError> var(OsStr key, Location loc = Location::caller());
/// Sets `key` to `value`, overwriting.  Panics "failed to set environment
/// variable `{key:?}` to `{value:?}`: {error}" on a NUL in either, an empty
/// key or a key with "=".
void set_var(OsStr key, OsStr value, Location loc = Location::caller());
/// Removes `key`.  Panics "failed to remove environment variable `{key:?}`:
/// {error}" as `set_var`.
void remove_var(OsStr key, Location loc = Location::caller());

/// The current directory.
::kelm::std::io::Result<PathBuf> current_dir();
/// Makes `path` the current directory.
::kelm::std::io::Result<Unit> set_current_dir(Path path);
/// The path of the running executable, as the platform reports it.
::kelm::std::io::Result<PathBuf> current_exe();
/// `HOME` (even empty), else the user's entry in the password database.
Option<PathBuf> home_dir();
/// `TMPDIR` (even empty), else "/tmp".
PathBuf temp_dir();

/// Splits a search path at every ":" (`split_paths("a::b")` gives "a", "",
/// "b"; an empty string gives one empty path).  `s` must outlive the
/// iterator.
SplitPaths split_paths(OsStr s);
/// Joins the items with ":"; fails when an item holds ":".
template <class I>
::kelm::core::result::Result<OsString, JoinPathsError> join_paths(I&& items) {
  OsString joined;
  bool first = true;
  for (auto&& item : items) {
    OsStr piece = OsStr(item);
    for (u8 b : piece.as_bytes())
      if (b == PATH_SEPARATOR) return Err(JoinPathsError{});
    if (!first) joined.push(OsStr(Str(":")));
    joined.push(piece);
    first = false;
  }
  return Ok(::std::move(joined));
}

}  // namespace kelm::std::env

namespace kelm::core::fmt {
template <>
struct Display<::kelm::std::env::VarError> {
  static Result fmt(const ::kelm::std::env::VarError& e, Formatter& f);
};
template <>
struct Debug<::kelm::std::env::VarError> {
  static Result fmt(const ::kelm::std::env::VarError& e, Formatter& f);
};
template <>
struct Display<::kelm::std::env::JoinPathsError> {
  static Result fmt(const ::kelm::std::env::JoinPathsError&, Formatter& f) {
    return f.write_str("path segment contains separator `:`");
  }
};
template <>
struct Debug<::kelm::std::env::JoinPathsError> {
  static Result fmt(const ::kelm::std::env::JoinPathsError&, Formatter& f);
};
template <>
struct Debug<::kelm::std::env::Args> {
  static Result fmt(const ::kelm::std::env::Args& a, Formatter& f) {
    return f.debug_struct("Args").field("inner", a.rest()).finish();
  }
};
template <>
struct Debug<::kelm::std::env::ArgsOs> {
  static Result fmt(const ::kelm::std::env::ArgsOs& a, Formatter& f) {
    return f.debug_struct("ArgsOs").field("inner", a.rest()).finish();
  }
};
template <>
struct Debug<::kelm::std::env::Vars> {
  static Result fmt(const ::kelm::std::env::Vars&, Formatter& f) { return f.write_str("Vars { .. }"); }
};
template <>
struct Debug<::kelm::std::env::VarsOs> {
  static Result fmt(const ::kelm::std::env::VarsOs&, Formatter& f) { return f.write_str("VarsOs { .. }"); }
};
template <>
struct Debug<::kelm::std::env::SplitPaths> {
  static Result fmt(const ::kelm::std::env::SplitPaths&, Formatter& f) { return f.write_str("SplitPaths { .. }"); }
};
}  // namespace kelm::core::fmt
