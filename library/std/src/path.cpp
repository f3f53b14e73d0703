/*
 * Splits paths into components from the back, compares them component by component, and edits
 * owned path buffers in place. The back iterator carries most queries: the parent and the file
 * name are its last item, the stem and extension are cut from that name, and the editing methods
 * are built on those answers. Prefix and suffix tests share one matching loop that differs only in
 * the direction it steps. Query results are views into the path's own bytes, so an edit takes the
 * lengths or offsets it needs before it truncates, and copies an argument that lies in the buffer
 * being changed. The closing part gives the debug output of the same types.
 */
#include "std/src/path.hpp"

#include <cstring>

#include "core/src/fmt/rt.hpp"

namespace kelm::std::path {

using ::kelm::core::slice::Slice;

namespace {

using Bytes = Slice<const u8>;

bool is_sep_byte(u8 b) { return b == '/'; }

// The lengths are compared first, so memcmp never reads past the shorter side.
bool bytes_eq(Bytes a, Str b) { return a.len() == b.len() && ::std::memcmp(a.as_ptr(), b.data(), b.len()) == 0; }

/// Matches `prefix` against the front of `iter` component by component (the
/// `step` of each side takes its next item); on a match, `iter` is left just
/// past the prefix.
template <class It, class Step>
bool iter_after(It& iter, It prefix, Step step) {
  // The step runs on a copy, and `iter` moves only after a match. The prefix is tested for its end
  // first, so the item just probed is not consumed: for "a/b/c" and prefix "a/b", the third round
  // finds the prefix empty and leaves `iter` before "c". An empty prefix matches at once.
  for (;;) {
    It probe = iter;
    Option<Component> x = step(probe);
    Option<Component> y = step(prefix);
    if (y.is_none()) return true;
    if (x.is_none() || !(*x == *y)) return false;
    iter = probe;
  }
}

/// The name split at its last dot: (before, after); before is none when
/// there is no dot, and ".." and names whose only dot comes first are whole.
struct DotSplit {
  Option<OsStr> before;
  Option<OsStr> after;
};
DotSplit split_file_at_dot(OsStr file) {
  Bytes b = file.as_bytes();
  if (bytes_eq(b, "..")) return {file, None};
  // The scan stops with `i` one past the last dot. For "a.tar.gz" it stops at 6, so before is
  // bytes 0 to 5, "a.tar", and after is bytes 6 to 8, "gz". A name ending in a dot, such as "a.",
  // gets an empty after, which differs from none.
  usize i = b.len();
  while (i > 0 && b.as_ptr()[i - 1] != '.') --i;
  if (i == 0) return {None, file};  // no dot
  OsStr before = OsStr::from_bytes(b.slice_unchecked(0, i - 1));
  OsStr after = OsStr::from_bytes(b.slice_unchecked(i, b.len()));
  if (before.is_empty()) return {file, None};
  return {before, after};
}

/// True when `inner` lies inside the live bytes of `v`.
bool aliases(const ::kelm::alloc::vec::Vec<u8>& v, Bytes inner) {
  // The addresses are compared as integers because ordering pointers into unrelated buffers is not
  // defined by the language. Testing where `inner` starts is enough for a slice taken from `v`; an
  // empty one has no bytes to lose.
  auto p = reinterpret_cast<usize>(inner.as_ptr());
  auto start = reinterpret_cast<usize>(v.as_ptr());
  return !inner.is_empty() && p >= start && p < start + v.len();
}

}  // namespace

// Length in bytes of the prefix as written. The second part adds its own length plus one, and only
// when it is not empty: a UNC prefix with parts of 6 and 5 bytes gives 2 + 6 + 1 + 5 = 14, and 8
// without the second part.
usize Prefix::len() const {
  switch (tag_) {
    case Tag::Verbatim:
      return 4 + a_.len();
    case Tag::VerbatimUNC:
      return 8 + a_.len() + (b_.is_empty() ? 0 : 1 + b_.len());
    case Tag::VerbatimDisk:
      return 6;
    case Tag::DeviceNS:
      return 4 + a_.len();
    case Tag::UNC:
      return 2 + a_.len() + (b_.is_empty() ? 0 : 1 + b_.len());
    case Tag::Disk:
      return 2;
  }
  KELM_UNREACHABLE();
}

::std::strong_ordering Prefix::operator<=>(const Prefix& o) const {
  if (tag_ != o.tag_) return tag_ <=> o.tag_;
  if (tag_ == Tag::VerbatimDisk || tag_ == Tag::Disk) return disk_ <=> o.disk_;
  if (auto c = a_ <=> o.a_; c != 0) return c;
  return b_ <=> o.b_;
}


::std::strong_ordering Component::operator<=>(const Component& o) const {
  // Only Normal and Prefix carry data to compare; for the other kinds an equal tag means equal.
  // Prefixes are compared by content, not by address.
  if (tag_ != o.tag_) return tag_ <=> o.tag_;
  if (tag_ == Tag::Normal) return bytes_ <=> o.bytes_;
  if (tag_ == Tag::Prefix) return *prefix_ <=> *o.prefix_;
  return ::std::strong_ordering::equal;
}






// Only looks; the caller drops `size` bytes. The scan stops at the start of the body, so a root or
// prefix is never taken for a component. `size` includes the separator in front, if the body has
// one: "a/bc" gives "bc" with size 3, then "a" with size 1.
Components::Parsed Components::parse_next_component_back() const {
  usize start = len_before_body();
  const u8* p = path_.as_ptr();
  usize n = path_.len();
  usize i = n;
  while (i > start && !is_sep_byte(p[i - 1])) --i;
  Bytes comp = path_.slice_unchecked(i, n);
  usize size = i > start ? comp.len() + 1 : comp.len();
  return {size, parse_single_component(comp)};
}

// Drops leading pieces that yield no component. It returns before dropping a real one, which stays
// for the next call.
void Components::trim_left() {
  while (!path_.is_empty()) {
    Parsed pc = parse_next_component();
    if (pc.comp.is_some()) return;
    drop_front(pc.size);
  }
}

// The bound is the start of the body rather than zero, so trimming cannot eat the root or prefix.
void Components::trim_right() {
  while (path_.len() > len_before_body()) {
    Parsed pc = parse_next_component_back();
    if (pc.comp.is_some()) return;
    drop_back(pc.size);
  }
}


// `back_` moves from Body through StartDir and Prefix to Done. Body pieces that yield no component
// are dropped and the loop goes on, so "/a" gives Normal "a", then RootDir, then none.
Option<Component> Components::next_back() {
  while (!finished()) {
    switch (back_) {
      case State::Body:
        if (path_.len() > len_before_body()) {
          Parsed pc = parse_next_component_back();
          drop_back(pc.size);
          if (pc.comp.is_some()) return pc.comp;
        } else {
          back_ = State::StartDir;
        }
        break;
      case State::StartDir:
        // The state moves on before any return, so the root or leading "." is handed out at most
        // once.
        back_ = State::Prefix;
        if (has_physical_root_) {
          drop_back(1);
          return Component::RootDir();
        } else if (include_cur_dir()) {
          drop_back(1);
          return Component::CurDir();
        }
        break;
      case State::Prefix:
        back_ = State::Done;
        return None;
      case State::Done:
        KELM_UNREACHABLE();
    }
  }
  return None;
}

bool Components::operator==(const Components& o) const {
  // Walking copies leaves both operands where they were.
  Components a = *this;
  Components b = o;
  for (;;) {
    Option<Component> x = a.next();
    Option<Component> y = b.next();
    if (x.is_none() || y.is_none()) return x.is_none() && y.is_none();
    if (!(*x == *y)) return false;
  }
}

::std::strong_ordering Components::operator<=>(const Components& o) const {
  Components a = *this;
  Components b = o;
  for (;;) {
    Option<Component> x = a.next();
    Option<Component> y = b.next();
    // The path that runs out first sorts first: "a" comes before "a/b".
    if (x.is_none()) return y.is_none() ? ::std::strong_ordering::equal : ::std::strong_ordering::less;
    if (y.is_none()) return ::std::strong_ordering::greater;
    if (auto c = *x <=> *y; c != 0) return c;
  }
}

PathBuf Path::to_path_buf() const { return PathBuf::from(*this); }

Option<Path> Path::parent() const {
  Components comps = components();
  Option<Component> last = comps.next_back();
  if (last.is_none()) return None;
  switch (last->tag()) {
    case Component::Tag::Normal:
    case Component::Tag::CurDir:
    case Component::Tag::ParentDir:
      // What the iterator has left is the parent: "a/b" gives "a", and "a" gives an empty path
      // rather than none. A root or an empty path has no parent.
      return comps.as_path();
    default:
      return None;
  }
}

Option<OsStr> Path::file_name() const {
  Option<Component> last = components().next_back();
  // A path ending in ".." has no file name, since its last component is not Normal.
  if (last.is_some() && last->is_normal()) return last->as_os_str();
  return None;
}

Option<OsStr> Path::file_stem() const {
  Option<OsStr> name = file_name();
  if (name.is_none()) return None;
  DotSplit s = split_file_at_dot(*name);
  // A name without a dot is held in `after`, so "README" is its own stem.
  return s.before.is_some() ? s.before : s.after;
}

Option<OsStr> Path::extension() const {
  Option<OsStr> name = file_name();
  if (name.is_none()) return None;
  DotSplit s = split_file_at_dot(*name);
  // Without a `before`, `after` is the whole name and not an extension.
  return s.before.is_some() ? s.after : Option<OsStr>(None);
}

::kelm::core::result::Result<Path, StripPrefixError> Path::strip_prefix(Path base) const {
  Components it = components();
  if (!iter_after(it, base.components(), [](Components& c) { return c.next(); })) return Err(StripPrefixError{});
  // `it` now stands just past the base, so "/a/b" without "/a" leaves "b".
  return Ok(it.as_path());
}

// Whole components must match: "abc" does not start with "ab".
bool Path::starts_with(Path base) const {
  Components it = components();
  return iter_after(it, base.components(), [](Components& c) { return c.next(); });
}

// Both sides step from the back. A rooted child matches only the whole path: "/a/b" does not end
// with "/b", because RootDir then meets "a".
bool Path::ends_with(Path child) const {
  Components it = components();
  return iter_after(it, child.components(), [](Components& c) { return c.next_back(); });
}

PathBuf Path::join(Path p) const {
  PathBuf buf = to_path_buf();
  buf.push(p);
  return buf;
}

PathBuf Path::with_file_name(OsStr name) const {
  PathBuf buf = to_path_buf();
  buf.set_file_name(name);
  return buf;
}

// A path without a file name comes back unchanged, as `set_extension` then does nothing.
PathBuf Path::with_extension(OsStr ext) const {
  PathBuf buf = to_path_buf();
  buf.set_extension(ext);
  return buf;
}

void PathBuf::push(Path p) {
  auto& v = inner_.as_mut_vec();
  if (aliases(v, p.as_bytes())) {
    // The bytes to push live in this buffer, which clearing or growing would
    // change under them: push a copy.
    PathBuf copy = PathBuf::from(p);
    // The copy has its own buffer, so this recursion goes one level deep.
    push(copy.as_path());
    return;
  }
  bool need_sep = v.len() != 0 && !is_sep_byte(v.as_ptr()[v.len() - 1]);
  // A rooted path replaces the old content: "a" with "/c" pushed becomes "/c", with "b" it becomes
  // "a/b". Pushing an empty path onto "a" leaves "a/".
  if (p.has_root()) {
    v.clear();
  } else if (need_sep) {
    v.push('/');
  }
  v.extend_from_slice(p.as_bytes());
}

bool PathBuf::pop() {
  Option<Path> parent = as_path().parent();
  if (parent.is_none()) return false;
  // The parent is a front part of this buffer, so its length is the place to cut: "a/b" goes from
  // 3 bytes to 1, losing the separator too.
  inner_.as_mut_vec().truncate(parent->len());
  return true;
}

void PathBuf::set_file_name(OsStr name) {
  if (aliases(inner_.as_mut_vec(), name.as_bytes())) {
    OsString copy = name.to_os_string();
    set_file_name(copy.as_os_str());
    return;
  }
  // Only a real file name is replaced; after ".." the name is appended, so "a/.." with "b" becomes
  // "a/../b".
  if (as_path().file_name().is_some()) pop();
  push(Path(name));
}

bool PathBuf::set_extension(OsStr ext) {
  if (aliases(inner_.as_mut_vec(), ext.as_bytes())) {
    OsString copy = ext.to_os_string();
    return set_extension(copy.as_os_str());
  }
  Option<OsStr> stem = as_path().file_stem();
  if (stem.is_none()) return false;
  auto& v = inner_.as_mut_vec();
  // The stem points into the buffer, so its end is an offset there. In "d/a.txt" the stem starts
  // at 2 and is 1 long; cutting at 3 leaves "d/a", and "rs" then makes "d/a.rs". An empty
  // extension stops after the cut.
  usize end_of_stem = static_cast<usize>(stem->as_bytes().as_ptr() + stem->len() - v.as_ptr());
  v.truncate(end_of_stem);
  if (!ext.is_empty()) {
    v.reserve_exact(ext.len() + 1);
    v.push('.');
    v.extend_from_slice(ext.as_bytes());
  }
  return true;
}

}  // namespace kelm::std::path

namespace kelm::core::fmt {

using ::kelm::std::path::Component;
using ::kelm::std::path::Prefix;

// Both UNC kinds print their second part even when it is empty.
Result Debug<Prefix>::fmt(const Prefix& p, Formatter& f) {
  switch (p.tag()) {
    case Prefix::Tag::Verbatim:
      return f.debug_tuple("Verbatim").field(p.first()).finish();
    case Prefix::Tag::VerbatimUNC:
      return f.debug_tuple("VerbatimUNC").field(p.first()).field(p.second()).finish();
    case Prefix::Tag::VerbatimDisk: {
      u8 d = p.disk();
      return f.debug_tuple("VerbatimDisk").field(d).finish();
    }
    case Prefix::Tag::DeviceNS:
      return f.debug_tuple("DeviceNS").field(p.first()).finish();
    case Prefix::Tag::UNC:
      return f.debug_tuple("UNC").field(p.first()).field(p.second()).finish();
    case Prefix::Tag::Disk: {
      u8 d = p.disk();
      return f.debug_tuple("Disk").field(d).finish();
    }
  }
  KELM_UNREACHABLE();
}

Result Debug<Component>::fmt(const Component& c, Formatter& f) {
  switch (c.tag()) {
    case Component::Tag::Prefix:
      return f.debug_tuple("Prefix").field(c.prefix()).finish();
    case Component::Tag::RootDir:
      return f.write_str("RootDir");
    case Component::Tag::CurDir:
      return f.write_str("CurDir");
    case Component::Tag::ParentDir:
      return f.write_str("ParentDir");
    case Component::Tag::Normal: {
      auto name = c.as_os_str();
      return f.debug_tuple("Normal").field(name).finish();
    }
  }
  KELM_UNREACHABLE();
}

Result Debug<::kelm::std::path::State>::fmt(const ::kelm::std::path::State& s, Formatter& f) {
  using ::kelm::std::path::State;
  switch (s) {
    case State::Prefix:
      return f.write_str("Prefix");
    case State::StartDir:
      return f.write_str("StartDir");
    case State::Body:
      return f.write_str("Body");
    case State::Done:
      return f.write_str("Done");
  }
  KELM_UNREACHABLE();
}

namespace {
// The debug list of a path's components, as components or as OS strings.
template <bool AS_OS_STR>
struct ComponentList {
  ::kelm::std::path::Path path;
};
}  // namespace

// Wrapping the path in a type of its own lets the whole list be passed as a single field of the
// outer tuple.
template <bool AS_OS_STR>
struct Debug<ComponentList<AS_OS_STR>> {
  static Result fmt(const ComponentList<AS_OS_STR>& l, Formatter& f) {
    auto list = f.debug_list();
    for (Component c : l.path.components()) {
      if constexpr (AS_OS_STR) {
        auto s = c.as_os_str();
        list.entry(s);
      } else {
        list.entry(c);
      }
    }
    return list.finish();
  }
};

// Prints what the iterator still has to give, without advancing it.
Result Debug<::kelm::std::path::Components>::fmt(const ::kelm::std::path::Components& c, Formatter& f) {
  ComponentList<false> l{c.as_path()};
  return f.debug_tuple("Components").field(l).finish();
}

Result Debug<::kelm::std::path::Iter>::fmt(const ::kelm::std::path::Iter& it, Formatter& f) {
  ComponentList<true> l{it.as_path()};
  return f.debug_tuple("Iter").field(l).finish();
}

}  // namespace kelm::core::fmt
