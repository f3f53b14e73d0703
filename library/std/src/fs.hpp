// Files, metadata, permissions, directories, links and copying.
//
//   fs::File f = KELM_TRY(fs::File::create("out.txt"));
//   KELM_TRY(f.write_all(bytes));
//   for (auto entry : KELM_TRY(fs::read_dir("."))) ...
//
// Each operation is a thin layer over one platform call (`sys::unix::fs`):
// a path holding a zero byte fails with `InvalidInput` before any call, and
// a failing call gives its `errno` as the error.  Files are always opened
// close-on-exec; "sync" is a full flush to the device; `created` is the
// file's birth time.  Nothing here panics.
#pragma once

#include <utility>

#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/fmt/builders.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/path.hpp"
#include "std/src/sys/unix/fs.hpp"

namespace kelm::std::fs {

using ::kelm::std::path::Path;
using ::kelm::std::path::PathBuf;
template <class T>
using IoResult = ::kelm::std::io::Result<T>;
using FileTime = ::kelm::std::sys::unix::fs::FileTime;

class Metadata;
class Permissions;

/// A file type: `is_dir`, `is_file`, `is_symlink` and the special kinds.
class FileType {
 public:
  explicit FileType(sys::unix::fs::FileType t) : inner_(t) {}
  bool is_dir() const { return inner_.is_dir(); }
  bool is_file() const { return inner_.is_file(); }
  bool is_symlink() const { return inner_.is_symlink(); }
  bool is_block_device() const { return inner_.is_block_device(); }
  bool is_char_device() const { return inner_.is_char_device(); }
  bool is_fifo() const { return inner_.is_fifo(); }
  bool is_socket() const { return inner_.is_socket(); }
  const sys::unix::fs::FileType& as_inner() const { return inner_; }
  bool operator==(const FileType&) const = default;
  template <class H>
  void hash(H& h) const {
    inner_.hash(h);
  }

 private:
  sys::unix::fs::FileType inner_;
};

/// Permission bits (the full mode word).
class Permissions {
 public:
  explicit Permissions(sys::unix::fs::FilePermissions p) : inner_(p) {}
  /// Keeps the low 16 bits of `mode`.
  static Permissions from_mode(u32 mode) { return Permissions({static_cast<u16>(mode)}); }
  /// True when no write bit (0o222) is set.
  bool readonly() const { return inner_.readonly(); }
  /// true clears the three write bits; false sets all three.
  void set_readonly(bool ro) { inner_.set_readonly(ro); }
  u32 mode() const { return inner_.mode; }
  /// Keeps the low 16 bits.
  void set_mode(u32 mode) { inner_.mode = static_cast<u16>(mode); }
  const sys::unix::fs::FilePermissions& as_inner() const { return inner_; }
  bool operator==(const Permissions&) const = default;

 private:
  sys::unix::fs::FilePermissions inner_;
};

/// What `stat` reports about a file.
class Metadata {
 public:
  explicit Metadata(const sys::unix::fs::FileAttr& a) : inner_(a) {}
  FileType file_type() const { return FileType(inner_.file_type()); }
  bool is_dir() const { return file_type().is_dir(); }
  bool is_file() const { return file_type().is_file(); }
  /// The size in bytes (`st_size`).
  u64 len() const { return inner_.size(); }
  Permissions permissions() const { return Permissions(inner_.perm()); }
  /// Always succeed: modification, access and birth time.
  IoResult<FileTime> modified() const { return inner_.modified(); }
  IoResult<FileTime> accessed() const { return inner_.accessed(); }
  IoResult<FileTime> created() const { return inner_.created(); }

  // Every field of the record, and the portable names of the same values.
  // (`st_atime`, `st_mtime` and `st_ctime` are macros of the C headers, so
  // those three carry a trailing underscore, as `errno_` does.)
  u64 st_dev() const { return static_cast<u64>(static_cast<i64>(s().st_dev)); }
  u64 st_ino() const { return s().st_ino; }
  u32 st_mode() const { return s().st_mode; }
  u64 st_nlink() const { return s().st_nlink; }
  u32 st_uid() const { return s().st_uid; }
  u32 st_gid() const { return s().st_gid; }
  u64 st_rdev() const { return static_cast<u64>(static_cast<i64>(s().st_rdev)); }
  u64 st_size() const { return static_cast<u64>(s().st_size); }
  i64 st_atime_() const { return s().st_atimespec.tv_sec; }
  i64 st_atime_nsec() const { return s().st_atimespec.tv_nsec; }
  i64 st_mtime_() const { return s().st_mtimespec.tv_sec; }
  i64 st_mtime_nsec() const { return s().st_mtimespec.tv_nsec; }
  i64 st_ctime_() const { return s().st_ctimespec.tv_sec; }
  i64 st_ctime_nsec() const { return s().st_ctimespec.tv_nsec; }
  i64 st_birthtime() const { return s().st_birthtimespec.tv_sec; }
  i64 st_birthtime_nsec() const { return s().st_birthtimespec.tv_nsec; }
  u64 st_blksize() const { return static_cast<u64>(s().st_blksize); }
  u64 st_blocks() const { return static_cast<u64>(s().st_blocks); }
  u32 st_flags() const { return s().st_flags; }
  u32 st_gen() const { return s().st_gen; }
  u32 st_lspare() const { return static_cast<u32>(s().st_lspare); }
  u64 st_qspare(usize i) const { return static_cast<u64>(s().st_qspare[i & 1]); }
  u64 dev() const { return st_dev(); }
  u64 ino() const { return st_ino(); }
  u32 mode() const { return st_mode(); }
  u64 nlink() const { return st_nlink(); }
  u32 uid() const { return st_uid(); }
  u32 gid() const { return st_gid(); }
  u64 rdev() const { return st_rdev(); }
  u64 size() const { return st_size(); }
  i64 atime() const { return st_atime_(); }
  i64 atime_nsec() const { return st_atime_nsec(); }
  i64 mtime() const { return st_mtime_(); }
  i64 mtime_nsec() const { return st_mtime_nsec(); }
  i64 ctime() const { return st_ctime_(); }
  i64 ctime_nsec() const { return st_ctime_nsec(); }
  u64 blksize() const { return st_blksize(); }
  u64 blocks() const { return st_blocks(); }

  const sys::unix::fs::FileAttr& as_inner() const { return inner_; }

 private:
  const struct sys::unix::darwin::stat& s() const { return inner_.stat; }
  sys::unix::fs::FileAttr inner_;
};

class File;

/// How to open a file: `OpenOptions().read(true).open(path)`.
class OpenOptions {
 public:
  /// Nothing set; mode 0o666.
  OpenOptions() = default;
  static OpenOptions new_() { return OpenOptions(); }
  OpenOptions& read(bool v) { return inner_.set_read(v), *this; }
  OpenOptions& write(bool v) { return inner_.set_write(v), *this; }
  OpenOptions& append(bool v) { return inner_.set_append(v), *this; }
  OpenOptions& truncate(bool v) { return inner_.set_truncate(v), *this; }
  OpenOptions& create(bool v) { return inner_.set_create(v), *this; }
  OpenOptions& create_new(bool v) { return inner_.set_create_new(v), *this; }
  /// Keeps the low 16 bits.
  OpenOptions& mode(u32 m) { return inner_.set_mode(m), *this; }
  /// Extra `open` flags; their access-mode bits are ignored.
  OpenOptions& custom_flags(i32 flags) { return inner_.set_custom_flags(flags), *this; }
  /// Opens `p`; a combination that makes no sense fails with raw `EINVAL`
  /// and no call.
  IoResult<File> open(Path p) const;
  const sys::unix::fs::OpenOptions& as_inner() const { return inner_; }

 private:
  sys::unix::fs::OpenOptions inner_;
};

/// An open file; the descriptor is closed when the value is destroyed.
class File final : public ::kelm::std::io::Read, public ::kelm::std::io::Write, public ::kelm::std::io::Seek {
 public:
  explicit File(sys::unix::fs::File f) : inner_(::std::move(f)) {}
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  /// Opens for reading.
  static IoResult<File> open(Path p) { return OpenOptions().read(true).open(p); }
  /// Opens for writing, creating or truncating.
  static IoResult<File> create(Path p) { return OpenOptions().write(true).create(true).truncate(true).open(p); }

  /// Flushes data and metadata to the device.
  IoResult<Unit> sync_all() const { return inner_.fsync(); }
  IoResult<Unit> sync_data() const { return inner_.datasync(); }
  /// Truncates or extends; above 2^63 - 1 fails with `InvalidInput`.
  IoResult<Unit> set_len(u64 size) const { return inner_.truncate(size); }
  IoResult<Metadata> metadata() const;
  /// A second owner of a new (close-on-exec) descriptor for the same open file.
  IoResult<File> try_clone() const;
  IoResult<Unit> set_permissions(const Permissions& perm) const { return inner_.set_permissions(perm.as_inner()); }
  /// `pread`/`pwrite` at `offset`, at most 2,147,483,646 bytes per call.
  IoResult<usize> read_at(Slice<u8> buf, u64 offset) const { return inner_.read_at(buf, offset); }
  IoResult<usize> write_at(Slice<const u8> buf, u64 offset) const { return inner_.write_at(buf, offset); }
  i32 as_raw_fd() const { return inner_.fd().raw(); }
  /// Gives up the descriptor without closing it.
  i32 into_raw_fd() && { return ::std::move(inner_).into_fd().into_raw(); }

  IoResult<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
  IoResult<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) override {
    return inner_.read_vectored(bufs);
  }
  bool is_read_vectored() const override { return true; }
  ::kelm::std::io::Initializer initializer() const override { return ::kelm::std::io::Initializer::nop(); }
  /// Reads into the spare capacity and grows only when it is full, so a
  /// buffer presized to the file's length plus one is never reallocated.
  /// Retries `Interrupted`; on error `buf` holds exactly the bytes read.
  IoResult<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) override;
  IoResult<usize> write(Slice<const u8> buf) override { return inner_.write(buf); }
  IoResult<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) override {
    return inner_.write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  IoResult<Unit> flush() override { return inner_.flush(); }
  IoResult<u64> seek(::kelm::std::io::SeekFrom pos) override { return inner_.seek(pos); }

  const sys::unix::fs::File& as_inner() const { return inner_; }

 private:
  sys::unix::fs::File inner_;
};

/// An entry of a directory listing; usable after its `ReadDir` is gone.
class DirEntry {
 public:
  explicit DirEntry(sys::unix::fs::DirEntry e) : inner_(::std::move(e)) {}
  /// The entry for a record of a listing (see `sys::unix::fs::EntryRecord`):
  /// lets a listing build its item with the entry constructed in place.
  explicit DirEntry(sys::unix::fs::EntryRecord r) : inner_(r) {}
  /// The listed directory's path joined with the name.
  PathBuf path() const { return inner_.path(); }
  ::kelm::std::ffi::OsString file_name() const { return inner_.file_name(); }
  /// `lstat` of `path()`.
  IoResult<Metadata> metadata() const;
  /// From the listing where it records the type, else `lstat`.  Inline: a
  /// recorded type (the usual case) makes no call at all.
  IoResult<FileType> file_type() const {
    IoResult<sys::unix::fs::FileType> t = inner_.file_type();
    if (t.is_err()) [[unlikely]]
      return Err(::std::move(t).error());
    return Ok(FileType(t.value()));
  }
  u64 ino() const { return inner_.ino(); }
  const sys::unix::fs::DirEntry& as_inner() const { return inner_; }

 private:
  sys::unix::fs::DirEntry inner_;
};

/// The entries of a directory, without "." and "..".
class ReadDir : public ::kelm::core::iter::RangeFor<ReadDir> {
 public:
  using Item = IoResult<DirEntry>;
  explicit ReadDir(sys::unix::fs::ReadDir r) : inner_(::std::move(r)) {}
  /// The next entry other than "." and ".."; an error item for a failed
  /// read, after which nothing more comes.  Inline: one call less per entry.
  Option<IoResult<DirEntry>> next() {
    // The entry is made from the record directly in the returned item:
    // `Ok(EntryRecord)` converts into the item by constructing the entry in
    // its storage, so the 64-byte entry is not moved through `Ok`, `Result`
    // and `Option`.
    int err;
    const struct dirent* record = inner_.next_record(&err);
    if (record != nullptr) [[likely]]
      return Option<IoResult<DirEntry>>(Ok(sys::unix::fs::EntryRecord{inner_.shared(), *record}));
    if (err == 0) return None;
    return Option<IoResult<DirEntry>>(Err(::kelm::std::io::Error::from_raw_os_error(err)));
  }
  ::kelm::core::iter::SizeHint size_hint() const { return inner_.size_hint(); }
  const sys::unix::fs::ReadDir& as_inner() const { return inner_; }

 private:
  sys::unix::fs::ReadDir inner_;
};

/// How to create directories: mode 0o777, and optionally the whole tree.
class DirBuilder {
 public:
  DirBuilder() = default;
  static DirBuilder new_() { return DirBuilder(); }
  DirBuilder& recursive(bool v) { return recursive_ = v, *this; }
  /// Keeps the low 16 bits.
  DirBuilder& mode(u32 m) { return inner_.set_mode(m), *this; }
  /// `mkdir`, or with `recursive` the missing ancestors first; concurrent
  /// creators of the same tree all succeed.
  IoResult<Unit> create(Path p) const;
  const sys::unix::fs::DirBuilder& as_inner() const { return inner_; }
  bool is_recursive() const { return recursive_; }

 private:
  IoResult<Unit> create_dir_all(Path p) const;
  sys::unix::fs::DirBuilder inner_;
  bool recursive_ = false;
};

/// The whole file, in a buffer sized from its metadata.
IoResult<::kelm::alloc::vec::Vec<u8>> read(Path p);
/// The whole file as text; `InvalidData` "stream did not contain valid
/// UTF-8" when it is not.
IoResult<::kelm::alloc::string::String> read_to_string(Path p);
/// Creates or truncates `p` and writes all of `contents`.
IoResult<Unit> write(Path p, Slice<const u8> contents);
inline IoResult<Unit> write(Path p, Str contents) { return write(p, Slice<const u8>(contents.as_ptr(), contents.len())); }
IoResult<Metadata> metadata(Path p);
IoResult<Metadata> symlink_metadata(Path p);
IoResult<Unit> set_permissions(Path p, const Permissions& perm);
IoResult<ReadDir> read_dir(Path p);
IoResult<Unit> create_dir(Path p);
IoResult<Unit> create_dir_all(Path p);
IoResult<Unit> remove_file(Path p);
IoResult<Unit> remove_dir(Path p);
/// Removes `p` and everything below it.  A link (at `p` or inside) is
/// removed, never followed; each entry is removed relative to the open
/// directory holding it, so a directory swapped for a link meanwhile makes
/// the removal fail instead of leaving the tree.  Stops at the first error.
IoResult<Unit> remove_dir_all(Path p);
IoResult<Unit> rename(Path from, Path to);
IoResult<Unit> hard_link(Path original, Path link);
IoResult<Unit> soft_link(Path original, Path link);
inline IoResult<Unit> symlink(Path original, Path link) { return soft_link(original, link); }
IoResult<PathBuf> read_link(Path p);
IoResult<PathBuf> canonicalize(Path p);
/// Copies the contents and permissions of a regular file; the bytes copied.
/// Fails with `InvalidInput` "the source path is not an existing regular
/// file" for anything else, and with `InvalidInput` "the source and
/// destination are the same file" (before truncating anything) when `to`
/// names the source itself.  A failure may leave a created destination.
IoResult<u64> copy(Path from, Path to);

}  // namespace kelm::std::fs

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::fs::FileType> {
  static Result fmt(const ::kelm::std::fs::FileType& t, Formatter& f) {
    return f.debug_tuple("FileType").field(t.as_inner()).finish();
  }
};
template <>
struct Debug<::kelm::std::fs::Permissions> {
  static Result fmt(const ::kelm::std::fs::Permissions& p, Formatter& f) {
    return f.debug_tuple("Permissions").field(p.as_inner()).finish();
  }
};
template <>
struct Debug<::kelm::std::fs::OpenOptions> {
  static Result fmt(const ::kelm::std::fs::OpenOptions& o, Formatter& f) {
    return f.debug_tuple("OpenOptions").field(o.as_inner()).finish();
  }
};
template <>
struct Debug<::kelm::std::fs::Metadata> {
  static Result fmt(const ::kelm::std::fs::Metadata& m, Formatter& f);
};
template <>
struct Debug<::kelm::std::fs::File> {
  static Result fmt(const ::kelm::std::fs::File& file, Formatter& f) {
    return Debug<::kelm::std::sys::unix::fs::File>::fmt(file.as_inner(), f);
  }
};
template <>
struct Debug<::kelm::std::fs::ReadDir> {
  static Result fmt(const ::kelm::std::fs::ReadDir& r, Formatter& f) {
    auto root = r.as_inner().root();
    return f.debug_tuple("ReadDir").field(root).finish();
  }
};
template <>
struct Debug<::kelm::std::fs::DirEntry> {
  static Result fmt(const ::kelm::std::fs::DirEntry& e, Formatter& f) {
    auto path = e.path();
    return f.debug_tuple("DirEntry").field(path).finish();
  }
};
template <>
struct Debug<::kelm::std::fs::DirBuilder> {
  static Result fmt(const ::kelm::std::fs::DirBuilder& b, Formatter& f) {
    bool recursive = b.is_recursive();
    return f.debug_struct("DirBuilder").field("inner", b.as_inner()).field("recursive", recursive).finish();
  }
};
}  // namespace kelm::core::fmt
