// File-system paths: `Path` (a borrowed view, passed by value) and `PathBuf`
// (an owned buffer), layered on OS strings.  Every operation here is textual
// and never fails on any byte content; the file-system conveniences at the
// end call into `fs`.
//
// All structure comes from `Components`, which splits a path from the front
// or the back: "/" is the only separator, runs of separators act as one, "."
// is dropped except as the first component of a relative path, ".." is
// always reported, and a trailing separator adds nothing.  Equality,
// ordering, hashing, prefix and suffix tests, parent, file name, stem and
// extension are defined over that sequence.
//
// A `Path` must not outlive the bytes it views.  Editing a `PathBuf` (push,
// pop, set_*, reserve) may move its bytes and invalidates every `Path`,
// `Components` or `OsStr` taken from it.
#pragma once

#include <compare>
#include <utility>

#include "alloc/src/borrow.hpp"
#include "alloc/src/string.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/macros.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/io/error.hpp"

namespace kelm::std::fs {
class Metadata;
class ReadDir;
}  // namespace kelm::std::fs

namespace kelm::std::path {
class Path;
}  // namespace kelm::std::path
namespace kelm::alloc::boxed {
template <>
class Box<::kelm::std::path::Path>;
}  // namespace kelm::alloc::boxed

namespace kelm::std::path {

using ::kelm::std::ffi::OsStr;
using ::kelm::std::ffi::OsString;

/// The separator of path components.
inline constexpr char32_t MAIN_SEPARATOR = U'/';
/// True exactly for "/".
constexpr bool is_separator(char32_t c) { return c == U'/'; }

class Path;
class PathBuf;

/// The path prefixes of platforms that have them.  No path of this platform
/// has one (the parser always finds none); the type exists with its lengths,
/// order and debug texts.
class Prefix {
 public:
  enum class Tag : u8 { Verbatim, VerbatimUNC, VerbatimDisk, DeviceNS, UNC, Disk };
  static Prefix Verbatim(OsStr a) { return Prefix(Tag::Verbatim, a, OsStr(), 0); }
  static Prefix VerbatimUNC(OsStr a, OsStr b) { return Prefix(Tag::VerbatimUNC, a, b, 0); }
  static Prefix VerbatimDisk(u8 d) { return Prefix(Tag::VerbatimDisk, OsStr(), OsStr(), d); }
  static Prefix DeviceNS(OsStr a) { return Prefix(Tag::DeviceNS, a, OsStr(), 0); }
  static Prefix UNC(OsStr a, OsStr b) { return Prefix(Tag::UNC, a, b, 0); }
  static Prefix Disk(u8 d) { return Prefix(Tag::Disk, OsStr(), OsStr(), d); }

  Tag tag() const { return tag_; }
  OsStr first() const { return a_; }
  OsStr second() const { return b_; }
  u8 disk() const { return disk_; }
  /// The prefix's length in bytes.
  usize len() const;
  bool is_verbatim() const { return tag_ == Tag::Verbatim || tag_ == Tag::VerbatimUNC || tag_ == Tag::VerbatimDisk; }
  bool is_drive() const { return tag_ == Tag::Disk; }
  bool has_implicit_root() const { return !is_drive(); }
  /// Variant first, then the strings' bytes or the drive letter.
  ::std::strong_ordering operator<=>(const Prefix& o) const;
  bool operator==(const Prefix& o) const { return (*this <=> o) == 0; }

 private:
  Prefix(Tag t, OsStr a, OsStr b, u8 d) : tag_(t), disk_(d), a_(a), b_(b) {}
  Tag tag_;
  u8 disk_;
  OsStr a_, b_;
};

/// A prefix as it appears in a path: its raw bytes and what they mean.
/// Compared by `parsed` only.
struct PrefixComponent {
  OsStr raw;
  Prefix parsed;
  Prefix kind() const { return parsed; }
  OsStr as_os_str() const { return raw; }
  ::std::strong_ordering operator<=>(const PrefixComponent& o) const { return parsed <=> o.parsed; }
  bool operator==(const PrefixComponent& o) const { return parsed == o.parsed; }
};

/// One component of a path.  Variant order is also sort order.  A view: it
/// shows bytes of its path (and, for `Prefix`, the prefix it was made from),
/// which must outlive it.
class Component {
 public:
  enum class Tag : u8 { Prefix, RootDir, CurDir, ParentDir, Normal };
  /// Never produced by `Components` on this platform; `p` must outlive the component.
  static Component Prefix(const PrefixComponent& p KELM_LIFETIMEBOUND) { return Component(Tag::Prefix, p.raw, &p); }
  static Component RootDir() { return Component(Tag::RootDir, OsStr()); }
  static Component CurDir() { return Component(Tag::CurDir, OsStr()); }
  static Component ParentDir() { return Component(Tag::ParentDir, OsStr()); }
  static Component Normal(OsStr name) { return Component(Tag::Normal, name); }

  Tag tag() const { return tag_; }
  bool is_normal() const { return tag_ == Tag::Normal; }
  /// The prefix; only for `Tag::Prefix`.
  const PrefixComponent& prefix() const { return *prefix_; }
  /// "/" for RootDir, "." for CurDir, ".." for ParentDir, the raw bytes otherwise.
  OsStr as_os_str() const;
  Path as_path() const;

  /// Variant order, then the names' bytes (or the prefixes).
  ::std::strong_ordering operator<=>(const Component& o) const;
  bool operator==(const Component& o) const {
    if (tag_ != o.tag_) return false;
    if (tag_ == Tag::Normal) return bytes_ == o.bytes_;
    if (tag_ == Tag::Prefix) return *prefix_ == *o.prefix_;
    return true;
  }
  template <class H>
  void hash(H& h) const {
    h.write_u8(static_cast<u8>(tag_));
    if (tag_ == Tag::Normal || tag_ == Tag::Prefix) bytes_.hash(h);
  }

 private:
  Component(Tag t, OsStr b, const PrefixComponent* p = nullptr) : tag_(t), bytes_(b), prefix_(p) {}
  Tag tag_;
  OsStr bytes_;
  const PrefixComponent* prefix_;
};

/// Where an end of a `Components` stands; ordered.
enum class State : u8 { Prefix = 0, StartDir = 1, Body = 2, Done = 3 };

/// The components of a path, from the front (`next`) and the back
/// (`next_back`); both ends consume the same bytes and meet in the middle.
/// No path of this platform has a prefix, so the prefix steps of the two
/// ends (`State::Prefix`) only pass through.
class Components : public ::kelm::core::iter::RangeFor<Components> {
 public:
  using Item = Component;
  explicit Components(OsStr path);

  Option<Component> next();
  Option<Component> next_back();
  ::kelm::core::iter::SizeHint size_hint() const { return {0, path_.len() + 2}; }
  /// The path not yet consumed, with separators and "." components trimmed
  /// at the ends still in the body.
  Path as_path() const;

  /// Element-wise over fresh copies.
  bool operator==(const Components& o) const;
  /// Lexicographic over the component sequences.
  ::std::strong_ordering operator<=>(const Components& o) const;

  State front_state() const { return front_; }
  State back_state() const { return back_; }

 private:
  struct Parsed {
    usize size;
    Option<Component> comp;
  };
  bool finished() const { return front_ == State::Done || back_ == State::Done || front_ > back_; }
  bool has_root() const { return has_physical_root_; }
  bool include_cur_dir() const;
  usize len_before_body() const;
  Option<Component> parse_single_component(::kelm::core::slice::Slice<const u8> comp) const;
  Parsed parse_next_component() const;
  Parsed parse_next_component_back() const;
  void trim_left();
  void trim_right();
  void drop_front(usize n) { path_ = path_.slice_unchecked(n, path_.len()); }
  void drop_back(usize n) { path_ = path_.slice_unchecked(0, path_.len() - n); }

  ::kelm::core::slice::Slice<const u8> path_;
  bool has_physical_root_;
  State front_;
  State back_;
};

/// The components of a path as OS strings.
class Iter : public ::kelm::core::iter::RangeFor<Iter> {
 public:
  using Item = OsStr;
  explicit Iter(Components c) : inner(c) {}
  Option<OsStr> next() { return inner.next().map([](const Component& c) { return c.as_os_str(); }); }
  Option<OsStr> next_back() { return inner.next_back().map([](const Component& c) { return c.as_os_str(); }); }
  ::kelm::core::iter::SizeHint size_hint() const { return inner.size_hint(); }
  Path as_path() const;

  Components inner;
};

/// The path, then each parent in turn.
class Ancestors;
/// A path shown as lossy text (see `Path::display`).
class Display;

/// `strip_prefix` found no such prefix: "prefix not found".
struct StripPrefixError {
  static Str description() { return "prefix not found"; }
  bool operator==(const StripPrefixError&) const = default;
};

using IoResultMetadata = ::kelm::std::io::Result<::kelm::std::fs::Metadata>;
using IoResultReadDir = ::kelm::std::io::Result<::kelm::std::fs::ReadDir>;

class Path {
 public:
  /// The empty path.
  Path() = default;
  Path(OsStr s) : inner_(s) {}
  Path(Str s) : inner_(s) {}
  template <usize N>
  Path(const char (&s)[N]) : inner_(Str(s)) {}
  static Path new_(OsStr s) { return Path(s); }

  OsStr as_os_str() const { return inner_; }
  ::kelm::core::slice::Slice<const u8> as_bytes() const { return inner_.as_bytes(); }
  usize len() const { return inner_.len(); }
  bool is_empty() const { return inner_.is_empty(); }
  /// The text when the bytes are valid UTF-8.
  Option<Str> to_str() const { return inner_.to_str(); }
  ::kelm::alloc::borrow::Cow<Str> to_string_lossy() const { return inner_.to_string_lossy(); }
  PathBuf to_path_buf() const;

  /// True when the path starts with "/" (the same as `has_root` here).
  bool is_absolute() const { return has_root(); }
  bool is_relative() const { return !is_absolute(); }
  bool has_root() const { return !inner_.is_empty() && inner_.as_bytes().as_ptr()[0] == '/'; }

  /// The path without its last component when that is a name, "." or "..";
  /// none for the root and the empty path.
  Option<Path> parent() const;
  Ancestors ancestors() const;
  /// The last component when it is a name.
  Option<OsStr> file_name() const;
  /// The file name before its last dot (the whole name when there is none,
  /// or when the only dot comes first).
  Option<OsStr> file_stem() const;
  /// The file name after its last dot, when there is a stem before it.
  Option<OsStr> extension() const;

  /// The rest of the path after `base`, compared by components.
  ::kelm::core::result::Result<Path, StripPrefixError> strip_prefix(Path base) const;
  bool starts_with(Path base) const;
  bool ends_with(Path child) const;

  /// A new buffer: this path with `p` pushed (an absolute `p` replaces it).
  PathBuf join(Path p) const;
  PathBuf with_file_name(OsStr name) const;
  PathBuf with_extension(OsStr ext) const;

  Components components() const { return Components(inner_); }
  Iter iter() const { return Iter(components()); }
  path::Display display() const;

  // File-system conveniences (their result types are in std/src/fs.hpp).
  /// `stat` / `lstat` of the path.
  IoResultMetadata metadata() const;
  IoResultMetadata symlink_metadata() const;
  ::kelm::std::io::Result<PathBuf> canonicalize() const;
  ::kelm::std::io::Result<PathBuf> read_link() const;
  IoResultReadDir read_dir() const;
  /// True when `metadata` succeeds (its error is dropped).
  bool exists() const;
  /// True when `metadata` succeeds and names a regular file / a directory.
  bool is_file() const;
  bool is_dir() const;

  /// By components.
  bool operator==(const Path& o) const { return components() == o.components(); }
  ::std::strong_ordering operator<=>(const Path& o) const { return components() <=> o.components(); }
  /// Hashes the components, so that equal paths hash alike.
  template <class H>
  void hash(H& h) const {
    for (Component c : components()) c.hash(h);
  }

 private:
  OsStr inner_;
};

class PathBuf {
 public:
  /// The empty path, no allocation.
  PathBuf() = default;
  static PathBuf new_() { return PathBuf(); }
  static PathBuf with_capacity(usize n) { return PathBuf(OsString::with_capacity(n)); }
  explicit PathBuf(OsString&& s) : inner_(::std::move(s)) {}
  /// Takes a string's buffer.
  static PathBuf from(::kelm::alloc::string::String&& s) { return PathBuf(OsString::from(::std::move(s))); }
  static PathBuf from(OsString&& s) { return PathBuf(::std::move(s)); }
  /// Copies a path (text never fails).
  static PathBuf from(Path p) { return PathBuf(p.as_os_str().to_os_string()); }

  PathBuf(PathBuf&&) noexcept = default;
  PathBuf& operator=(PathBuf&&) noexcept = default;
  PathBuf clone() const { return PathBuf(inner_.clone()); }

  Path as_path() const KELM_LIFETIMEBOUND { return Path(inner_.as_os_str()); }
  operator Path() const KELM_LIFETIMEBOUND { return as_path(); }
  OsStr as_os_str() const KELM_LIFETIMEBOUND { return inner_.as_os_str(); }
  OsString into_os_string() && { return ::std::move(inner_); }
  /// Shrinks to the length and hands over the block.
  ::kelm::alloc::boxed::Box<Path> into_boxed_path() &&;
  /// Takes a boxed path's block without copying.
  static PathBuf from(::kelm::alloc::boxed::Box<Path>&& b);
  ::kelm::alloc::vec::Vec<u8>& as_mut_vec() { return inner_.as_mut_vec(); }

  /// Appends `p` after a "/" when needed; an absolute `p` replaces the path.
  /// `p` may view this buffer.
  void push(Path p);
  /// Truncates to the parent; false (and unchanged) when there is none.
  bool pop();
  /// Replaces the file name (pops it when there is one, then pushes `name`).
  void set_file_name(OsStr name);
  /// Replaces what follows the stem with "." and `ext` (nothing when `ext`
  /// is empty); false (and unchanged) when there is no stem.
  bool set_extension(OsStr ext);

  usize capacity() const { return inner_.capacity(); }
  void clear() { inner_.clear(); }
  void reserve(usize n) { inner_.reserve(n); }
  void reserve_exact(usize n) { inner_.reserve_exact(n); }
  void shrink_to_fit() { inner_.shrink_to_fit(); }
  /// Reduces the capacity to max(len, n); panics "Tried to shrink to a
  /// larger capacity" when n exceeds the capacity.
  void shrink_to(usize n) { inner_.as_mut_vec().shrink_to(n); }

  // The queries of the borrowed form.
  usize len() const { return inner_.len(); }
  bool is_empty() const { return inner_.is_empty(); }
  Option<Str> to_str() const KELM_LIFETIMEBOUND { return as_path().to_str(); }
  ::kelm::alloc::borrow::Cow<Str> to_string_lossy() const KELM_LIFETIMEBOUND { return as_path().to_string_lossy(); }
  bool is_absolute() const { return as_path().is_absolute(); }
  bool is_relative() const { return as_path().is_relative(); }
  bool has_root() const { return as_path().has_root(); }
  Option<Path> parent() const KELM_LIFETIMEBOUND { return as_path().parent(); }
  Option<OsStr> file_name() const KELM_LIFETIMEBOUND { return as_path().file_name(); }
  Option<OsStr> file_stem() const KELM_LIFETIMEBOUND { return as_path().file_stem(); }
  Option<OsStr> extension() const KELM_LIFETIMEBOUND { return as_path().extension(); }
  bool starts_with(Path base) const { return as_path().starts_with(base); }
  bool ends_with(Path child) const { return as_path().ends_with(child); }
  PathBuf join(Path p) const { return as_path().join(p); }
  PathBuf with_file_name(OsStr name) const { return as_path().with_file_name(name); }
  PathBuf with_extension(OsStr ext) const { return as_path().with_extension(ext); }
  Components components() const KELM_LIFETIMEBOUND { return as_path().components(); }
  Iter iter() const KELM_LIFETIMEBOUND { return as_path().iter(); }
  path::Display display() const KELM_LIFETIMEBOUND;

  bool operator==(const PathBuf& o) const { return as_path() == o.as_path(); }
  bool operator==(const Path& o) const { return as_path() == o; }
  ::std::strong_ordering operator<=>(const PathBuf& o) const { return as_path() <=> o.as_path(); }
  template <class H>
  void hash(H& h) const {
    as_path().hash(h);
  }

 private:
  OsString inner_;
};

class Ancestors : public ::kelm::core::iter::RangeFor<Ancestors> {
 public:
  using Item = Path;
  explicit Ancestors(Option<Path> first) : next_(first) {}
  /// The current path; the one after it is its parent.
  Option<Path> next() {
    Option<Path> cur = next_;
    next_ = cur.is_some() ? cur->parent() : Option<Path>(None);
    return cur;
  }
  ::kelm::core::iter::SizeHint size_hint() const { return {next_.is_some() ? 1u : 0u, None}; }
  const Option<Path>& peek() const { return next_; }

 private:
  Option<Path> next_;
};

class Display {
 public:
  explicit Display(Path p) : path(p) {}
  Path path;
};

namespace detail {
inline bool is_sep_byte(u8 b) { return b == '/'; }
}  // namespace detail

// The forward walk is inline: it is the hot path of every path operation.
inline OsStr Component::as_os_str() const {
  switch (tag_) {
    case Tag::RootDir:
      return OsStr("/");
    case Tag::CurDir:
      return OsStr(".");
    case Tag::ParentDir:
      return OsStr("..");
    case Tag::Prefix:
    case Tag::Normal:
      return bytes_;
  }
  KELM_UNREACHABLE();
}

inline Components::Components(OsStr path)
    : path_(path.as_bytes()),
      has_physical_root_(!path.is_empty() && detail::is_sep_byte(path.as_bytes().as_ptr()[0])),
      front_(State::Prefix),
      back_(State::Body) {}

inline bool Components::include_cur_dir() const {
  if (has_root()) return false;
  ::kelm::core::slice::Slice<const u8> rest = path_;
  if (rest.is_empty() || rest.as_ptr()[0] != '.') return false;
  return rest.len() == 1 || detail::is_sep_byte(rest.as_ptr()[1]);
}

inline usize Components::len_before_body() const {
  usize root = front_ <= State::StartDir && has_physical_root_ ? 1 : 0;
  usize cur_dir = front_ <= State::StartDir && include_cur_dir() ? 1 : 0;
  return root + cur_dir;
}

inline Option<Component> Components::parse_single_component(::kelm::core::slice::Slice<const u8> comp) const {
  if (comp.is_empty()) return None;
  // "." would be kept after a verbatim prefix, which no path has here.
  if (comp.len() == 1 && comp.as_ptr()[0] == '.') return None;
  if (comp.len() == 2 && comp.as_ptr()[0] == '.' && comp.as_ptr()[1] == '.') return Component::ParentDir();
  return Component::Normal(OsStr::from_bytes(comp));
}

inline Components::Parsed Components::parse_next_component() const {
  const u8* p = path_.as_ptr();
  usize n = path_.len();
  // Components are short: a plain scan beats a general search here.
  usize i = 0;
  while (i < n && !detail::is_sep_byte(p[i])) ++i;
  usize size = i < n ? i + 1 : n;
  return {size, parse_single_component(path_.slice_unchecked(0, i))};
}

inline Option<Component> Components::next() {
  while (!finished()) {
    switch (front_) {
      case State::Prefix:
        front_ = State::StartDir;
        break;
      case State::StartDir:
        front_ = State::Body;
        if (has_physical_root_) {
          drop_front(1);
          return Component::RootDir();
        } else if (include_cur_dir()) {
          drop_front(1);
          return Component::CurDir();
        }
        break;
      case State::Body:
        if (!path_.is_empty()) {
          Parsed pc = parse_next_component();
          drop_front(pc.size);
          if (pc.comp.is_some()) return pc.comp;
        } else {
          front_ = State::Done;
        }
        break;
      case State::Done:
        KELM_UNREACHABLE();
    }
  }
  return None;
}

inline Path Components::as_path() const {
  Components c = *this;
  if (c.front_ == State::Body) c.trim_left();
  if (c.back_ == State::Body) c.trim_right();
  return Path(OsStr::from_bytes(c.path_));
}
inline Path Iter::as_path() const { return inner.as_path(); }
inline Path Component::as_path() const { return Path(as_os_str()); }
inline Ancestors Path::ancestors() const { return Ancestors(Option<Path>(*this)); }
inline path::Display Path::display() const { return path::Display(*this); }
inline path::Display PathBuf::display() const { return path::Display(as_path()); }

}  // namespace kelm::std::path

namespace kelm::alloc::boxed {
/// An owned Path: a block of exactly its bytes, seen through a view.
/// The default is the empty path and allocates nothing.
template <>
class Box<::kelm::std::path::Path>
    : public ::kelm::std::sys::unix::os_str::BoxedView<Box<::kelm::std::path::Path>, ::kelm::std::path::Path> {
 public:
  using BoxedView::BoxedView;
  /// A copy of `s`.
  static Box from(::kelm::std::path::Path s) {
    return Box(::kelm::std::sys::unix::os_str::BoxedBytes::copy_of(s.as_bytes()));
  }
  Box clone() const { return from(**this); }
  static ::kelm::std::path::Path view_of(::kelm::core::slice::Slice<const u8> bytes) {
    return ::kelm::std::path::Path(::kelm::std::ffi::OsStr::from_bytes(bytes));
  }
};
}  // namespace kelm::alloc::boxed

namespace kelm::std::path {
inline ::kelm::alloc::boxed::Box<Path> PathBuf::into_boxed_path() && {
  return ::kelm::alloc::boxed::Box<Path>(
      ::kelm::std::sys::unix::os_str::BoxedBytes::from_vec(::std::move(inner_).into_vec()));
}
inline PathBuf PathBuf::from(::kelm::alloc::boxed::Box<Path>&& b) {
  return PathBuf(OsString::from_vec(::std::move(b).into_inner().into_vec()));
}
}  // namespace kelm::std::path

namespace kelm::alloc::raw_vec {
template <>
struct IsTriviallyRelocatable<::kelm::std::path::PathBuf> : ::std::true_type {};
}  // namespace kelm::alloc::raw_vec

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::path::Path> {
  static Result fmt(const ::kelm::std::path::Path& p, Formatter& f) {
    return Debug<::kelm::std::ffi::OsStr>::fmt(p.as_os_str(), f);
  }
};
template <>
struct Debug<::kelm::std::path::PathBuf> {
  static Result fmt(const ::kelm::std::path::PathBuf& p, Formatter& f) {
    return Debug<::kelm::std::ffi::OsStr>::fmt(p.as_os_str(), f);
  }
};
template <>
struct Display<::kelm::std::path::Display> {
  static Result fmt(const ::kelm::std::path::Display& d, Formatter& f) {
    return Display<::kelm::std::ffi::OsStr>::fmt(d.path.as_os_str(), f);
  }
};
template <>
struct Debug<::kelm::std::path::Display> {
  static Result fmt(const ::kelm::std::path::Display& d, Formatter& f) {
    return Debug<::kelm::std::ffi::OsStr>::fmt(d.path.as_os_str(), f);
  }
};
template <>
struct Debug<::kelm::std::path::Prefix> {
  static Result fmt(const ::kelm::std::path::Prefix& p, Formatter& f);
};
template <>
struct Debug<::kelm::std::path::PrefixComponent> {
  static Result fmt(const ::kelm::std::path::PrefixComponent& p, Formatter& f) {
    return f.debug_struct("PrefixComponent").field("raw", p.raw).field("parsed", p.parsed).finish();
  }
};
template <>
struct Debug<::kelm::std::path::Component> {
  static Result fmt(const ::kelm::std::path::Component& c, Formatter& f);
};
template <>
struct Debug<::kelm::std::path::State> {
  static Result fmt(const ::kelm::std::path::State& s, Formatter& f);
};
template <>
struct Debug<::kelm::std::path::Components> {
  static Result fmt(const ::kelm::std::path::Components& c, Formatter& f);
};
template <>
struct Debug<::kelm::std::path::Iter> {
  static Result fmt(const ::kelm::std::path::Iter& c, Formatter& f);
};
template <>
struct Debug<::kelm::std::path::Ancestors> {
  static Result fmt(const ::kelm::std::path::Ancestors& a, Formatter& f) {
    return f.debug_struct("Ancestors").field("next", a.peek()).finish();
  }
};
template <>
struct Display<::kelm::std::path::StripPrefixError> {
  static Result fmt(const ::kelm::std::path::StripPrefixError&, Formatter& f) {
    return f.pad(::kelm::std::path::StripPrefixError::description());
  }
};
template <>
struct Debug<::kelm::std::path::StripPrefixError> {
  static Result fmt(const ::kelm::std::path::StripPrefixError&, Formatter& f) {
    return f.debug_tuple("StripPrefixError").field(Unit{}).finish();
  }
};
}  // namespace kelm::core::fmt
