/*
 * Carries out the file operations by handing each path or open file to the platform layer `sysfs`
 * and wrapping what comes back in the public types. `KELM_TRY` ends a function early with the
 * error, and an already opened `File` closes its descriptor on the way out. Whole-file reads size
 * a buffer from the open file's metadata, then let the file fill it. Recursive directory creation
 * and the yes/no queries on `Path` rest on `stat`, so they follow symbolic links.
 */
#include "std/src/fs.hpp"

#include "core/src/fmt/rt.hpp"

namespace kelm::std::fs {

namespace sysfs = ::kelm::std::sys::unix::fs;
using ::kelm::alloc::string::String;
using ::kelm::alloc::vec::Vec;
using ::kelm::std::io::Error;
using ::kelm::std::io::ErrorKind;

namespace {

/// The size for a whole-file read: the length plus one, so that the read
/// that finds the end needs no growth; 0 when the metadata is unavailable.
usize initial_buffer_size(const File& f) {
  auto attr = f.as_inner().file_attr();
  return attr.is_ok() ? static_cast<usize>(attr.value().size()) + 1 : 0;
}

}  // namespace

IoResult<File> OpenOptions::open(Path p) const {
  sysfs::File f = KELM_TRY(sysfs::File::open(p, inner_));
  return Ok(File(::std::move(f)));
}

// Appends after whatever `buf` already holds. For an empty `buf` of capacity 11 and a 10-byte
// file, one read can take all 10 bytes and the next, into the last spare byte, returns 0 and ends
// the loop.
IoResult<usize> File::read_to_end(Vec<u8>& buf) {
  usize start = buf.len();
  for (;;) {
    // There must be spare room before each read: a read into an empty slice returns 0, which would
    // pass for the end of the file.
    if (buf.len() == buf.capacity()) buf.reserve(32);
    auto n = inner_.read(Slice<u8>(buf.spare_ptr(), buf.capacity() - buf.len()));
    if (n.is_ok()) {
      if (n.value() == 0) return Ok(buf.len() - start);
      // The length grows only after a successful read, so an error leaves no unread bytes inside
      // `buf`.
      buf.set_len(buf.len() + n.value());
    } else if (n.error().kind() != ErrorKind::Interrupted) {
      return Err(::std::move(n).error());
    }
  }
}

// Asks the open descriptor, not a path, so the answer stays with this file even if its name is
// moved or removed.
IoResult<Metadata> File::metadata() const {
  sysfs::FileAttr a = KELM_TRY(inner_.file_attr());
  return Ok(Metadata(a));
}

IoResult<File> File::try_clone() const {
  sysfs::File f = KELM_TRY(inner_.duplicate());
  return Ok(File(::std::move(f)));
}

IoResult<Metadata> DirEntry::metadata() const {
  sysfs::FileAttr a = KELM_TRY(inner_.metadata());
  return Ok(Metadata(a));
}

IoResult<Unit> DirBuilder::create(Path p) const {
  if (recursive_) return create_dir_all(p);
  return inner_.mkdir(p);
}

// Tries the full path first and climbs only on `NotFound`. With just `a` present, `a/b/c` fails,
// `a/b` is made, then `a/b/c` is tried again. Each level uses the mode held in `inner_`.
IoResult<Unit> DirBuilder::create_dir_all(Path p) const {
  // An empty path counts as done, which ends the climb when a relative path has no named ancestor
  // left.
  if (p == Path("")) return Ok();
  auto first = inner_.mkdir(p);
  if (first.is_ok()) return Ok();
  if (first.error().kind() != ErrorKind::NotFound) {
    // An existing directory, or a link to one, is success; anything else keeps the error from
    // `mkdir`.
    if (p.is_dir()) return Ok();
    return first;
  }
  Option<Path> parent = p.parent();
  if (parent.is_none()) return Err(Error::new_(ErrorKind::Other, Str("failed to create whole tree")));
  KELM_TRY(create_dir_all(*parent));
  // Another creator may make `p` between the two attempts, so a failure here still succeeds if a
  // directory is now there.
  auto again = inner_.mkdir(p);
  if (again.is_ok() || p.is_dir()) return Ok();
  return again;
}

IoResult<Vec<u8>> read(Path p) {
  File f = KELM_TRY(File::open(p));
  Vec<u8> bytes = Vec<u8>::with_capacity(initial_buffer_size(f));
  KELM_TRY(f.read_to_end(bytes));
  return Ok(::std::move(bytes));
}

IoResult<String> read_to_string(Path p) {
  File f = KELM_TRY(File::open(p));
  String s = String::with_capacity(initial_buffer_size(f));
  KELM_TRY(f.read_to_string(s));
  return Ok(::std::move(s));
}

// The file is truncated before the first byte is written, so a failed write can leave `p` empty or
// holding only part of `contents`.
IoResult<Unit> write(Path p, Slice<const u8> contents) {
  File f = KELM_TRY(File::create(p));
  return f.write_all(contents);
}

IoResult<Metadata> metadata(Path p) {
  sysfs::FileAttr a = KELM_TRY(sysfs::stat(p));
  return Ok(Metadata(a));
}

IoResult<Metadata> symlink_metadata(Path p) {
  sysfs::FileAttr a = KELM_TRY(sysfs::lstat(p));
  return Ok(Metadata(a));
}

IoResult<Unit> set_permissions(Path p, const Permissions& perm) { return sysfs::set_perm(p, perm.as_inner()); }

IoResult<ReadDir> read_dir(Path p) {
  sysfs::ReadDir r = KELM_TRY(sysfs::readdir(p));
  return Ok(ReadDir(::std::move(r)));
}

IoResult<Unit> create_dir(Path p) { return DirBuilder().create(p); }
IoResult<Unit> create_dir_all(Path p) { return DirBuilder().recursive(true).create(p); }
IoResult<Unit> remove_file(Path p) { return sysfs::unlink(p); }
IoResult<Unit> remove_dir(Path p) { return sysfs::rmdir(p); }
IoResult<Unit> remove_dir_all(Path p) { return sysfs::remove_dir_all(p); }
IoResult<Unit> rename(Path from, Path to) { return sysfs::rename(from, to); }
IoResult<Unit> hard_link(Path original, Path link) { return sysfs::link(original, link); }
IoResult<Unit> soft_link(Path original, Path link) { return sysfs::symlink(original, link); }
IoResult<PathBuf> read_link(Path p) { return sysfs::readlink(p); }
IoResult<PathBuf> canonicalize(Path p) { return sysfs::canonicalize(p); }
IoResult<u64> copy(Path from, Path to) { return sysfs::copy(from, to); }

}  // namespace kelm::std::fs

namespace kelm::std::path {

// The file-system conveniences of paths.
IoResultMetadata Path::metadata() const { return ::kelm::std::fs::metadata(*this); }
IoResultMetadata Path::symlink_metadata() const { return ::kelm::std::fs::symlink_metadata(*this); }
::kelm::std::io::Result<PathBuf> Path::canonicalize() const { return ::kelm::std::fs::canonicalize(*this); }
::kelm::std::io::Result<PathBuf> Path::read_link() const { return ::kelm::std::fs::read_link(*this); }
IoResultReadDir Path::read_dir() const { return ::kelm::std::fs::read_dir(*this); }
// False means that `stat` failed for whatever reason: a dangling link or an unreadable parent
// directory also gives false.
bool Path::exists() const { return ::kelm::std::fs::metadata(*this).is_ok(); }
bool Path::is_file() const {
  auto m = ::kelm::std::fs::metadata(*this);
  return m.is_ok() && m.value().is_file();
}
bool Path::is_dir() const {
  auto m = ::kelm::std::fs::metadata(*this);
  return m.is_ok() && m.value().is_dir();
}

}  // namespace kelm::std::path

namespace kelm::core::fmt {

Result Debug<::kelm::std::fs::Metadata>::fmt(const ::kelm::std::fs::Metadata& m, Formatter& f) {
  auto file_type = m.file_type();
  bool is_dir = m.is_dir();
  bool is_file = m.is_file();
  auto perm = m.permissions();
  // The three times stay wrapped as results, so the output shows each as a result and not as a
  // bare time.
  auto modified = m.modified();
  auto accessed = m.accessed();
  auto created = m.created();
  return f.debug_struct("Metadata")
      .field("file_type", file_type)
      .field("is_dir", is_dir)
      .field("is_file", is_file)
      .field("permissions", perm)
      .field("modified", modified)
      .field("accessed", accessed)
      .field("created", created)
      .finish();
}

}  // namespace kelm::core::fmt
