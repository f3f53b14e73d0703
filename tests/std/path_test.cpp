#include "support/panic.hpp"
#include "alloc/src/fmt.hpp"
#include "std/src/collections/hash/map.hpp"
#include "std/src/path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelm::Option;
using kelm::Slice;
using kelm::String;
using kelm::u8;
using kelm::usize;
using kelm::std::ffi::OsStr;
using kelm::std::path::Component;
using kelm::std::path::Components;
using kelm::std::path::Path;
using kelm::std::path::PathBuf;
namespace test = kelm::test;

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }
std::string str(OsStr o) { return std::string(reinterpret_cast<const char*>(o.as_bytes().as_ptr()), o.len()); }
std::string str(Path p) { return str(p.as_os_str()); }
std::string str(const PathBuf& p) { return str(p.as_os_str()); }
std::string opt(Option<OsStr> o) { return o.is_some() ? str(*o) : "<none>"; }
std::string opt(Option<Path> o) { return o.is_some() ? str(*o) : "<none>"; }

// Components as text: "R" root, "C" current, "P" parent, names as they are.
std::string show(Component c) {
  switch (c.tag()) {
    case Component::Tag::RootDir:
      return "R";
    case Component::Tag::CurDir:
      return "C";
    case Component::Tag::ParentDir:
      return "P";
    case Component::Tag::Normal:
      return str(c.as_os_str());
    default:
      // A prefix component would land here. No table expects "?", so one that turns up fails the
      // comparison.
      return "?";
  }
}
std::vector<std::string> forward(const char* text) {
  std::vector<std::string> out;
  for (Component c : Path(kelm::Str::from_c_str(text)).components()) out.push_back(show(c));
  return out;
}
std::vector<std::string> backward(const char* text) {
  std::vector<std::string> out;
  Components it = Path(kelm::Str::from_c_str(text)).components();
  // Components arrive last to first, so each goes in at the front. The result then reads in path
  // order and can be compared with the same expected list as forward().
  for (auto c = it.next_back(); c.is_some(); c = it.next_back()) out.insert(out.begin(), show(*c));
  return out;
}

using V = std::vector<std::string>;

Path P(const char* c) { return Path(kelm::Str::from_c_str(c)); }
OsStr O(const char* c) { return OsStr(kelm::Str::from_c_str(c)); }

TEST(Components, NormaliseFromBothEnds) {
  struct Case {
    const char* path;
    V comps;
  };
  // Repeated separators, an inner "." and a trailing separator vanish, so "/a//b/./c/" gives R, a,
  // b, c. A "." counts only at the very start of a path without a root: "./a" keeps it, "/./a"
  // does not. ".." is kept as a component and is not resolved against the name before it.
  const Case cases[] = {
      {"", {}},
      {"/", {"R"}},
      {"//a", {"R", "a"}},
      {"/a//b/./c/", {"R", "a", "b", "c"}},
      {"a/./b", {"a", "b"}},
      {"./a", {"C", "a"}},
      {".", {"C"}},
      {"a/..", {"a", "P"}},
      {"../a", {"P", "a"}},
      {"a/b/.", {"a", "b"}},
      {".a", {".a"}},
      {"./.", {"C"}},
      {"a/./.", {"a"}},
      {".//a/", {"C", "a"}},
      {"/./a", {"R", "a"}},
      {"a/.b/..c", {"a", ".b", "..c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forward(c.path), c.comps) << c.path;
    EXPECT_EQ(backward(c.path), c.comps) << c.path;
  }
}

TEST(Components, BothEndsMeetWithoutRepeatingOrLosing) {
  Components it = Path("/a/b/c").components();
  V got;
  // Six calls on four components: the front gives the root and "a", the back gives "c" and "b",
  // and the last two calls show that both ends stay exhausted once they have met.
  for (int i = 0; i < 6; ++i) {
    auto c = (i % 2 == 0) ? it.next() : it.next_back();
    got.push_back(c.is_some() ? show(*c) : "-");
  }
  EXPECT_EQ(got, (V{"R", "c", "a", "b", "-", "-"}));

  // Alternation over every table path gives each component exactly once.
  for (const char* p : {"./a/b/", "a/../b/./c", "//x//y", "."}) {
    Components alt = P(p).components();
    V front, back;
    for (bool from_front = true;; from_front = !from_front) {
      auto c = from_front ? alt.next() : alt.next_back();
      // Either end reports none as soon as the other has taken the last component, so the first
      // none ends the walk.
      if (c.is_none()) break;
      (from_front ? front : back).push_back(show(*c));
    }
    // The back list was filled from the end inwards, so it is appended in reverse. For "./a/b/"
    // the front collects C and a, the back collects b, and joined they read C, a, b.
    front.insert(front.end(), back.rbegin(), back.rend());
    EXPECT_EQ(front, forward(p)) << p;
  }
}

TEST(Components, AsPathTrimsTheEndsStillInTheBody) {
  struct Case {
    const char* path;
    const char* rest;
  };
  // Only the tail is trimmed here, of separators and of a final "/.". The leading "./" and "//"
  // stay, because the result is the path's own text and not one rebuilt from components.
  for (Case c : {Case{"a/b//", "a/b"}, Case{"./a/", "./a"}, Case{"a/b/.", "a/b"}, Case{"//a", "//a"},
                 Case{"", ""}}) {
    EXPECT_EQ(str(P(c.path).components().as_path()), c.rest) << c.path;
  }
  Components it = Path("/a/b/c/").components();
  (void)it.next();
  (void)it.next_back();
  // With the root taken from the front and "c" from the back, the separators next to them go too,
  // which leaves "a/b" and not "/a/b/".
  EXPECT_EQ(str(it.as_path()), "a/b");
  EXPECT_EQ(str(Path("a//b/").iter().as_path()), "a//b");
}

TEST(Path, ParentFileNameStemAndExtension) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
    const char* stem;
    const char* ext;
  };
  // A single relative name has the empty path as its parent; only "/" and "" have none. A path
  // ending in ".." has a parent but no file name. The extension starts after the last dot, so
  // "foo.tar.gz" splits into "foo.tar" and "gz". A leading dot alone starts no extension, and
  // "foo." has an empty extension, which differs from having none.
  const Case cases[] = {
      {"/a/b", "/a", "b", "b", "<none>"},
      {"/a", "/", "a", "a", "<none>"},
      {"a", "", "a", "a", "<none>"},
      {"a/.", "", "a", "a", "<none>"},
      {"/", "<none>", "<none>", "<none>", "<none>"},
      {"", "<none>", "<none>", "<none>", "<none>"},
      {"a/b/", "a", "b", "b", "<none>"},
      {"a/..", "a", "<none>", "<none>", "<none>"},
      {"foo.rs", "", "foo.rs", "foo", "rs"},
      {"foo.tar.gz", "", "foo.tar.gz", "foo.tar", "gz"},
      {".bashrc", "", ".bashrc", ".bashrc", "<none>"},
      {"foo", "", "foo", "foo", "<none>"},
      {"foo.", "", "foo.", "foo", ""},
      {"./..", ".", "<none>", "<none>", "<none>"},
      {"dir/.x.y", "dir", ".x.y", ".x", "y"},
  };
  for (const Case& c : cases) {
    Path p = P(c.path);
    EXPECT_EQ(opt(p.parent()), c.parent) << c.path;
    EXPECT_EQ(opt(p.file_name()), c.name) << c.path;
    EXPECT_EQ(opt(p.file_stem()), c.stem) << c.path;
    EXPECT_EQ(opt(p.extension()), c.ext) << c.path;
  }
  EXPECT_FALSE(Path("").is_absolute());
  EXPECT_TRUE(Path("/x").is_absolute());
  EXPECT_TRUE(Path("/x").has_root());
  EXPECT_TRUE(Path("x/").is_relative());
  EXPECT_EQ(*Path("").to_str(), kelm::Str(""));
}

TEST(Path, PrefixAndSuffixTestsAreComponentWise) {
  struct Case {
    const char* path;
    const char* other;
    bool starts;
    bool ends;
  };
  // Whole components must match: "/etc/passwd" starts with "/etc" but not with "/e", and ends with
  // "passwd" but not with "wd". "./a" does not start with "a", because its first component is the
  // current directory.
  const Case cases[] = {
      {"/etc/passwd", "/etc", true, false},   {"/etc/passwd", "/", true, false},
      {"/etc/passwd", "/e", false, false},    {"/etc/passwd", "etc", false, false},
      {"/etc/passwd", "passwd", false, true}, {"/etc/passwd", "etc/passwd", false, true},
      {"/etc/passwd", "wd", false, false},    {"/a/bc", "/a/b", false, false},
      {"/a//b", "/a/b", true, true},          {"a", "", true, true},
      {"", "a", false, false},                {"./a", "a", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P(c.path).starts_with(P(c.other)), c.starts) << c.path << " " << c.other;
    EXPECT_EQ(P(c.path).ends_with(P(c.other)), c.ends) << c.path << " " << c.other;
  }
  // The match goes by components, so the doubled separator does not matter and nothing is left
  // over.
  auto r = Path("/a//b").strip_prefix("/a/b");
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(str(r.value()), "");
  EXPECT_EQ(str(Path("/usr/lib/x/").strip_prefix("/usr").value()), "lib/x");
  auto e = Path("/a/bc").strip_prefix("/a/b");
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(s(KELM_FORMAT("{} {:?}", e.error(), e.error())), "prefix not found StripPrefixError(())");
}

TEST(PathBuf, PushPopAndSetters) {
  struct Push {
    const char* base;
    const char* pushed;
    const char* want;
  };
  // A separator is added only where the base is not empty and does not already end in one. A
  // rooted argument replaces the base, and an empty argument leaves a trailing separator, so "a"
  // becomes "a/".
  for (Push c : {Push{"a", "b", "a/b"}, Push{"a/", "b", "a/b"}, Push{"a", "/b", "/b"}, Push{"", "b", "b"},
                 Push{"/", "x", "/x"}, Push{"a", "", "a/"}}) {
    EXPECT_EQ(str(P(c.base).join(P(c.pushed))), c.want) << c.base << " + " << c.pushed;
  }
  PathBuf self = PathBuf::from(Path("/abs"));
  self.push(self.as_path());  // an absolute view of itself replaces it
  EXPECT_EQ(str(self), "/abs");
  PathBuf rel = PathBuf::from(Path("x"));
  // The argument views the very buffer that push has to extend, so its bytes must survive any
  // growth of that buffer.
  rel.push(rel.as_path());
  EXPECT_EQ(str(rel), "x/x");

  struct Pop {
    const char* path;
    bool popped;
    const char* after;
  };
  // When there is no parent, pop returns false and leaves the path as it was. A trailing separator
  // goes together with the last name, so "a/b/" becomes "a".
  for (Pop c : {Pop{"/a/b", true, "/a"}, Pop{"/a", true, "/"}, Pop{"/", false, "/"}, Pop{"", false, ""},
                Pop{"a/b/", true, "a"}}) {
    PathBuf p = PathBuf::from(P(c.path));
    EXPECT_EQ(p.pop(), c.popped) << c.path;
    EXPECT_EQ(str(p), c.after) << c.path;
  }

  struct Set {
    const char* path;
    const char* arg;
    const char* name_result;
    bool ext_ok;
    const char* ext_result;
  };
  // One argument serves both setters. "/a/.." has no file name, so a new name is appended, while
  // the extension setter refuses and changes nothing. An empty name leaves "/a/", and an empty
  // extension also removes the dot.
  const Set sets[] = {
      {"/a/b.txt", "c", "/a/c", true, "/a/b.c"},
      {"/a/..", "c", "/a/../c", false, "/a/.."},
      {"/a/b.txt", "", "/a/", true, "/a/b"},
      {"a/b/", "x", "a/x", true, "a/b.x"},
      {"/", "x", "/x", false, "/"},
      {"", "x", "x", false, ""},
  };
  for (const Set& c : sets) {
    EXPECT_EQ(str(P(c.path).with_file_name(O(c.arg))), c.name_result) << c.path;
    // set_extension edits in place, so it gets its own copy of the row's path.
    PathBuf p = PathBuf::from(P(c.path));
    EXPECT_EQ(p.set_extension(O(c.arg)), c.ext_ok) << c.path;
    EXPECT_EQ(str(p), c.ext_result) << c.path;
  }
  EXPECT_EQ(str(Path("/a/b.txt").with_extension("md")), "/a/b.md");
}

TEST(PathBuf, StorageOperations) {
  PathBuf p;
  EXPECT_EQ(p.capacity(), 0u);
  p.reserve_exact(32);
  EXPECT_GE(p.capacity(), 32u);
  p.push("abc");
  p.shrink_to(10);
  EXPECT_EQ(p.capacity(), 10u);
  // The capacity is 10 at this point, so asking for 11 panics. The path must remain usable
  // afterwards, as the next call shows.
  EXPECT_EQ(test::panic_message([&] { p.shrink_to(11); }), "Tried to shrink to a larger capacity");
  p.shrink_to_fit();
  EXPECT_EQ(p.capacity(), 3u);
  String text = String::from("t/u");
  // The address is taken before the move, to show that the text changes owner without being
  // copied.
  const u8* data = text.as_bytes().as_ptr();
  PathBuf moved = PathBuf::from(std::move(text));
  EXPECT_EQ(moved.as_os_str().as_bytes().as_ptr(), data);
  EXPECT_EQ(std::move(moved).into_os_string(), "t/u");
}

TEST(BoxedPath, IntoAndFromKeepTheBlock) {
  PathBuf p = PathBuf::from(Path("/a/b"));
  // Spare capacity is requested so that boxing has something to drop; the capacity of 4 after the
  // way back is exactly the length of "/a/b".
  p.reserve(100);
  kelm::Box<Path> b = std::move(p).into_boxed_path();
  EXPECT_TRUE(*b == Path("/a/b"));
  EXPECT_EQ(opt(b->file_name()), "b");
  // Read from the box and not from the original buffer, because dropping the spare capacity may
  // move the bytes.
  const u8* data = b->as_bytes().as_ptr();
  PathBuf back = PathBuf::from(std::move(b));
  EXPECT_EQ(back.as_os_str().as_bytes().as_ptr(), data);
  EXPECT_EQ(back.capacity(), 4u);
  EXPECT_TRUE(kelm::Box<Path>()->is_empty());
}

TEST(Ancestors, YieldThePathAndEachParent) {
  auto all = [](Path p) {
    V out;
    for (Path a : p.ancestors()) out.push_back(str(a));
    return out;
  };
  // The walk ends where no parent is left: at "/" for a rooted path, at "" for a relative one. An
  // empty path still yields itself once.
  EXPECT_EQ(all("/a/b"), (V{"/a/b", "/a", "/"}));
  EXPECT_EQ(all("a/b"), (V{"a/b", "a", ""}));
  EXPECT_EQ(all(""), (V{""}));
}

TEST(Path, EqualityOrderingAndHashFollowComponents) {
  auto hash = [](const char* t) {
    kelm::std::collections::DefaultHasher h;
    P(t).hash(h);
    return h.finish();
  };
  // Paths that compare equal must hash equal, or a hash map would miss them, so each pair spells
  // the same components in two ways.
  for (auto [a, b] : {std::pair{"a/b", "a//b/"}, {"a/b", "a/./b"}, {"/x", "//x"}, {"", ""}}) {
    EXPECT_TRUE(P(a) == P(b)) << a << " " << b;
    EXPECT_TRUE((P(a) <=> P(b)) == 0) << a << " " << b;
    EXPECT_EQ(hash(a), hash(b)) << a << " " << b;
  }
  EXPECT_FALSE(Path("./a") == Path("a"));
  // Different paths may share a hash in general; this pair is expected to differ because the
  // leading "." takes part in the hash.
  EXPECT_NE(hash("./a"), hash("a"));
  // Variant order (root < cur < parent < name), then bytes, shorter first.
  struct Less {
    const char* a;
    const char* b;
  };
  for (Less c : {Less{"/", "."}, Less{".", ".."}, Less{"..", "a"}, Less{"a", "a/b"}, Less{"a/b", "a/c"},
                 Less{"a", "ab"}, Less{"", "/"}, Less{"a/b", "ab"}}) {
    EXPECT_TRUE(P(c.a) < P(c.b)) << c.a << " < " << c.b;
    // The reverse is checked too, so a comparison that says "less" both ways fails.
    EXPECT_FALSE(P(c.b) < P(c.a)) << c.a << " < " << c.b;
  }
}

TEST(Path, DisplayAndDebugForms) {
  // 0xFF can't occur in UTF-8. Display puts the replacement character U+FFFD (EF BF BD) in its
  // place, while Debug escapes the byte and the newline, so nothing is lost.
  std::vector<u8> raw = {'d', 0xFF, '/', 'x', '\n'};
  Path p(OsStr::from_bytes(Slice<const u8>(raw.data(), raw.size())));
  EXPECT_EQ(s(KELM_FORMAT("{}", p.display())), "d\xEF\xBF\xBD/x\n");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", p)), "\"d\\xFF/x\\n\"");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", PathBuf::from(Path("a b")))), "\"a b\"");
  EXPECT_EQ(s(KELM_FORMAT("[{:>4}]", Path("ab").display())), "[  ab]");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Path("/a/./b/..").components())),
            "Components([RootDir, Normal(\"a\"), Normal(\"b\"), ParentDir])");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Path("./a/").iter())), "Iter([\".\", \"a\"])");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Path("a").ancestors())), "Ancestors { next: Some(\"a\") }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", kelm::std::path::State::StartDir)), "StartDir");
  // The prefix vocabulary exists with its lengths and texts.
  using kelm::std::path::Prefix;
  // Eight fixed bytes, "srv", a separator and "share" make 17. With an empty share no separator is
  // counted, so the next one is 2 + 3 = 5.
  EXPECT_EQ(Prefix::VerbatimUNC("srv", "share").len(), 8u + 3 + 1 + 5);
  EXPECT_EQ(Prefix::UNC("srv", "").len(), 5u);
  EXPECT_EQ(Prefix::Disk('C').len(), 2u);
  EXPECT_FALSE(Prefix::Disk('C').has_implicit_root());
  EXPECT_TRUE(Prefix::VerbatimDisk('C').is_verbatim());
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Prefix::VerbatimUNC("a", "b"))), "VerbatimUNC(\"a\", \"b\")");
  // The kind of prefix decides before its content does: "z" would sort after 'A' otherwise.
  EXPECT_TRUE(Prefix::Verbatim("z") < Prefix::Disk('A'));
  kelm::std::path::PrefixComponent pc{OsStr("C:"), Prefix::Disk('C')};
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Component::Prefix(pc))),
            "Prefix(PrefixComponent { raw: \"C:\", parsed: Disk(67) })");
  EXPECT_TRUE(Component::Prefix(pc) < Component::RootDir());
}

}  // namespace
