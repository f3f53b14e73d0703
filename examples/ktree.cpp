// ktree: prints a directory tree with the size of every entry.
//
//   ktree [DIR]
//
// Entries are sorted by name (bytewise) and drawn with box characters; each
// line shows the size in bytes, right-aligned in brackets.  Symbolic links
// are shown with their target and never followed.  A path that cannot be
// read is reported on standard error in one line; the tree goes on, and the
// exit code is 1.  The last line counts the directories and files below DIR.
#include "entry.hpp"
#include "alloc/src/slice.hpp"
#include "std/src/fs.hpp"
#include "std/src/prelude.hpp"

using namespace kelm;
namespace fs = kelm::std::fs;
using kelm::std::path::Path;
using kelm::std::path::PathBuf;

namespace {

struct Node {
  PathBuf path;
  kelm::std::ffi::OsString name;
};

struct Counts {
  u64 dirs = 0;
  u64 files = 0;
  bool failed = false;
};

void report(Path p, const kelm::std::io::Error& e, Counts& c) {
  KELM_EPRINTLN("ktree: cannot read {}: {}", p.display(), e);
  c.failed = true;
}

// Prints the entries of `dir`, each line after `prefix`.
void walk(Path dir, const String& prefix, Counts& c) {
  auto rd = fs::read_dir(dir);
  if (rd.is_err()) {
    report(dir, rd.error(), c);
    return;
  }
  Vec<Node> nodes;
  for (auto&& entry : rd.value()) {
    if (entry.is_err()) {
      report(dir, entry.error(), c);
      break;
    }
    nodes.push(Node{entry.value().path(), entry.value().file_name()});
  }
  alloc::slice::sort_by(nodes.as_mut_slice(), [](const Node& a, const Node& b) { return a.name < b.name; });

  for (usize i = 0; i < nodes.len(); ++i) {
    const Node& n = nodes[i];
    bool last = i + 1 == nodes.len();
    auto meta = fs::symlink_metadata(n.path);
    if (meta.is_err()) {
      KELM_PRINTLN("{}{} [          ?]  {}", prefix, last ? Str("└── ") : Str("├── "), n.name);
      report(n.path, meta.error(), c);
      continue;
    }
    const fs::Metadata& m = meta.value();
    KELM_PRINT("{}{}[{:>11}]  {}", prefix, last ? Str("└── ") : Str("├── "), m.len(), n.name);
    if (m.file_type().is_symlink()) {
      auto target = fs::read_link(n.path);
      if (target.is_ok()) KELM_PRINT(" -> {}", target.value().display());
      KELM_PRINTLN("");
      ++c.files;
    } else if (m.is_dir()) {
      KELM_PRINTLN("");
      ++c.dirs;
      String inner = prefix.clone();
      inner.push_str(last ? Str("    ") : Str("│   "));
      walk(n.path, inner, c);
    } else {
      KELM_PRINTLN("");
      ++c.files;
    }
  }
}

}  // namespace

static int run(int argc, char** argv) {
  if (argc > 2) {
    KELM_EPRINTLN("usage: ktree [DIR]");
    return 2;
  }
  Path root = argc == 2 ? Path(kelm::std::ffi::OsStr::from_bytes(
                              Slice<const u8>(reinterpret_cast<const u8*>(argv[1]), __builtin_strlen(argv[1]))))
                        : Path(".");
  Counts c;
  auto meta = fs::metadata(root);
  if (meta.is_err()) {
    report(root, meta.error(), c);
    return 1;
  }
  if (!meta.value().is_dir()) {
    KELM_EPRINTLN("ktree: cannot read {}: not a directory", root.display());
    return 1;
  }
  KELM_PRINTLN("{}", root.display());
  walk(root, String(), c);
  KELM_PRINTLN("\n{} director{}, {} file{}", c.dirs, c.dirs == 1 ? Str("y") : Str("ies"), c.files, c.files == 1 ? Str("") : Str("s"));
  return c.failed ? 1 : 0;
}

int main(int argc, char** argv) { return examples::start(run, argc, argv); }
