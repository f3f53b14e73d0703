// Files, metadata, directories and links over the platform's POSIX calls.
//
// Every call on a path first makes its NUL-terminated form (`cstr`): a path
// holding a zero byte fails with `InvalidInput` "data provided contains a
// nul byte" and makes no call.  A result of -1 becomes the thread's `errno`
// as an `io::Error`; only `open`, `ftruncate`, `fcntl(F_FULLFSYNC)`,
// `fchmod` and `chmod` are retried on `EINTR`.  Every descriptor opened here
// is close-on-exec.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

#include <cstring>

#include "alloc/src/alloc.hpp"
#include "alloc/src/sync.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/slice/copy_small.hpp"
#include "std/src/ffi/c_str.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/path.hpp"
#include "std/src/sys/unix/darwin/fs.hpp"
#include "std/src/sys/unix/fd.hpp"
#include "std/src/time.hpp"
#include "std/src/sys/unix/weak.hpp"

namespace kelm::std::sys::unix::fs {

using ::kelm::std::ffi::CStr;
using ::kelm::std::ffi::CString;
using ::kelm::std::path::Path;
using ::kelm::std::path::PathBuf;
template <class T>
using IoResult = ::kelm::std::io::Result<T>;

/// The NUL-terminated form of `p` for a system call, or the NUL error.
inline IoResult<CString> cstr(Path p) { return ::kelm::std::ffi::to_os_cstring(p.as_os_str()); }

/// File-type bits of the mode word.
inline constexpr u16 TYPE_MASK = 0xF000;

/// A time stamp of the file system, as a reading of the wall clock.
using FileTime = ::kelm::std::time::SystemTime;
inline FileTime file_time(const struct timespec& t) {
  return FileTime::from_inner(::kelm::std::sys::unix::time::inner::SystemTime{
      ::kelm::std::sys::unix::time::Timespec::from(t)});
}

/// The permission (and type) bits of a mode word.
struct FilePermissions {
  u16 mode;
  /// True when none of the write bits 0o222 is set.
  bool readonly() const { return (mode & 0222) == 0; }
  /// Clears all three write bits, or sets all three.
  void set_readonly(bool ro) { mode = ro ? static_cast<u16>(mode & ~0222) : static_cast<u16>(mode | 0222); }
  bool operator==(const FilePermissions&) const = default;
};

/// A file's type: the full mode word from metadata, or only the type bits
/// from a directory entry.  Compared and hashed by the stored word.
struct FileType {
  u16 mode;
  bool is(u16 type) const { return (mode & TYPE_MASK) == type; }
  bool is_dir() const { return is(S_IFDIR); }
  bool is_file() const { return is(S_IFREG); }
  bool is_symlink() const { return is(S_IFLNK); }
  bool is_block_device() const { return is(S_IFBLK); }
  bool is_char_device() const { return is(S_IFCHR); }
  bool is_fifo() const { return is(S_IFIFO); }
  bool is_socket() const { return is(S_IFSOCK); }
  bool operator==(const FileType&) const = default;
  template <class H>
  void hash(H& h) const {
    h.write_u16(mode);
  }
};

/// The whole `stat` record of a file.
struct FileAttr {
  struct darwin::stat stat;

  u64 size() const { return static_cast<u64>(stat.st_size); }
  FilePermissions perm() const { return {stat.st_mode}; }
  FileType file_type() const { return {stat.st_mode}; }
  /// Always succeeds: the modification, access and birth times.
  IoResult<FileTime> modified() const { return Ok(file_time(stat.st_mtimespec)); }
  IoResult<FileTime> accessed() const { return Ok(file_time(stat.st_atimespec)); }
  IoResult<FileTime> created() const { return Ok(file_time(stat.st_birthtimespec)); }
};

class OpenOptions {
 public:
  OpenOptions() = default;
  void set_read(bool v) { read = v; }
  void set_write(bool v) { write = v; }
  void set_append(bool v) { append = v; }
  void set_truncate(bool v) { truncate = v; }
  void set_create(bool v) { create = v; }
  void set_create_new(bool v) { create_new = v; }
  void set_custom_flags(i32 flags) { custom_flags = flags; }
  /// Keeps the low 16 bits.
  void set_mode(u32 m) { mode = static_cast<u16>(m); }

  /// The access-mode flags; raw `EINVAL` when nothing is readable or writable.
  IoResult<int> get_access_mode() const;
  /// The creation flags; raw `EINVAL` for the combinations that make no sense.
  IoResult<int> get_creation_mode() const;

  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  i32 custom_flags = 0;
  u16 mode = 0666;
};

class File {
 public:
  explicit File(fd::FileDesc fd) : fd_(::std::move(fd)) {}
  /// `open` with the options' flags (always close-on-exec) and mode,
  /// retried on `EINTR`.  Invalid options fail with raw `EINVAL`, no call made.
  static IoResult<File> open(Path p, const OpenOptions& opts);
  static IoResult<File> open_c(CStr p, const OpenOptions& opts);

  IoResult<FileAttr> file_attr() const;
  /// `fcntl(F_FULLFSYNC)`, retried on `EINTR` (both forms).
  IoResult<Unit> fsync() const;
  IoResult<Unit> datasync() const { return fsync(); }
  /// `ftruncate`, retried on `EINTR`; above the largest signed 64-bit value
  /// fails with `InvalidInput` and no call.
  IoResult<Unit> truncate(u64 size) const;
  IoResult<usize> read(Slice<u8> buf) const { return fd_.read(buf); }
  IoResult<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) const { return fd_.read_vectored(bufs); }
  IoResult<usize> read_at(Slice<u8> buf, u64 offset) const { return fd_.read_at(buf, offset); }
  IoResult<usize> write(Slice<const u8> buf) const { return fd_.write(buf); }
  IoResult<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) const { return fd_.write_vectored(bufs); }
  IoResult<usize> write_at(Slice<const u8> buf, u64 offset) const { return fd_.write_at(buf, offset); }
  IoResult<Unit> flush() const { return Ok(); }
  /// `lseek` with SEEK_SET, SEEK_END or SEEK_CUR.
  IoResult<u64> seek(::kelm::std::io::SeekFrom pos) const;
  /// `fcntl(F_DUPFD_CLOEXEC, 0)`.
  IoResult<File> duplicate() const;
  /// `fchmod`, retried on `EINTR`.
  IoResult<Unit> set_permissions(FilePermissions perm) const;

  const fd::FileDesc& fd() const { return fd_; }
  fd::FileDesc into_fd() && { return ::std::move(fd_); }

 private:
  fd::FileDesc fd_;
};

class DirBuilder {
 public:
  DirBuilder() = default;
  /// Keeps the low 16 bits.
  void set_mode(u32 m) { mode = static_cast<u16>(m); }
  /// `mkdir` with the mode, not retried.
  IoResult<Unit> mkdir(Path p) const;
  u16 mode = 0777;
};

/// The open directory stream, shared by a listing and its entries.
class Dir {
 public:
  explicit Dir(DIR* d) : dirp(d) {}
  Dir(Dir&& o) noexcept : dirp(o.dirp) { o.dirp = nullptr; }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  Dir& operator=(Dir&&) = delete;
  /// `closedir`, its result ignored.
  ~Dir();
  DIR* dirp;
};

struct InnerReadDir {
  Dir dirp;
  PathBuf root;
};

/// The file-type bits of a directory entry's type byte; 0 when the listing
/// does not record the type.
constexpr u16 type_bits_of(u8 d_type) {
  switch (d_type) {
    case DT_FIFO: return S_IFIFO;
    case DT_CHR: return S_IFCHR;
    case DT_DIR: return S_IFDIR;
    case DT_BLK: return S_IFBLK;
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_SOCK: return S_IFSOCK;
    default: return 0;
  }
}

/// Whether a listing's record names the directory itself or its parent.
inline bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

/// What an entry is made from: a record of the listing (valid until the
/// listing's next read) and the listing that shares itself with the entry.
/// An item is built from this (`Ok(EntryRecord{...})` converted to the
/// item type) so that the entry is constructed once, in the item that
/// carries it to the caller, instead of being moved through each layer of
/// `Option` and `Result` on the way.
struct EntryRecord {
  const ::kelm::alloc::sync::Arc<InnerReadDir>& dir;
  const struct dirent& record;
};

/// One name of a listing with its inode number and type byte, sharing the
/// listing (for its root) so that it stays usable after the listing is gone.
///
/// Kept to 64 bytes: an entry travels through a few layers of `Option` and
/// `Result` on its way to the caller, and each move copies this fixed block
/// (no branch on the name's length, no reference-count traffic).  Names of
/// up to `INLINE_NAME` bytes, nearly all of them, are stored in the entry;
/// a longer one gets an exact heap block of its own.
class DirEntry {
 public:
  static constexpr usize INLINE_NAME = 40;

  /// The entry for `r.record`, taking a new share of `r.dir`.
  explicit DirEntry(EntryRecord r);
  DirEntry(DirEntry&& o) noexcept
      : dir_(::std::move(o.dir_)), ino_(o.ino_), name_(o.name_), len_(o.len_), d_type_(o.d_type_) {
    o.len_ = 0;  // the heap block, if any, is ours now
  }
  DirEntry& operator=(DirEntry&& o) noexcept {
    if (this != &o) {
      free_name();
      dir_ = ::std::move(o.dir_);
      ino_ = o.ino_;
      name_ = o.name_;
      len_ = o.len_;
      d_type_ = o.d_type_;
      o.len_ = 0;
    }
    return *this;
  }
  DirEntry(const DirEntry&) = delete;
  DirEntry& operator=(const DirEntry&) = delete;
  ~DirEntry() { free_name(); }

  /// `root` joined with the name.
  PathBuf path() const;
  /// A copy of the name bytes, in a block of exactly their length; aborts
  /// through the allocation-error path when memory runs out.
  ::kelm::std::ffi::OsString file_name() const {
    // One exact allocation and a copy: a vector's general growth path costs
    // more than copying a name.
    const usize n = len_;
    if (n == 0) return ::kelm::std::ffi::OsString();
    u8* const p = alloc_name(n);
    ::kelm::core::slice::copy_small(p, name_bytes().as_ptr(), n);
    return ::kelm::std::ffi::OsString::from_vec(::kelm::alloc::vec::Vec<u8>::from_raw_parts(p, n, n));
  }
  /// The name without a terminating zero (valid while this entry lives).
  Slice<const u8> name_bytes() const { return {len_ <= INLINE_NAME ? name_.bytes : name_.heap, len_}; }
  /// `lstat` of `path()`: a link is reported as itself.
  IoResult<FileAttr> metadata() const;
  /// From the entry's type byte; `lstat` only when the type is not recorded.
  IoResult<FileType> file_type() const {
    if (const u16 bits = type_bits_of(d_type_); bits != 0) [[likely]]
      return Ok(FileType{bits});
    return lstat_type();
  }
  u64 ino() const { return ino_; }
  /// The entry's type byte (DT_*).
  u8 d_type() const { return d_type_; }

 private:
  IoResult<FileType> lstat_type() const;
  /// An exact block of `len` bytes; aborts through the allocation-error
  /// path when memory runs out.
  static u8* alloc_name(usize len) {
    void* p = __kelm_alloc(len, 1);
    if (p == nullptr) [[unlikely]]
      ::kelm::alloc::alloc::handle_alloc_error(Layout::from_size_align_unchecked(len, 1));
    return static_cast<u8*>(p);
  }
  void free_name() {
    if (len_ > INLINE_NAME) __kelm_dealloc(name_.heap, len_, 1);
  }
  union Name {
    u8 bytes[INLINE_NAME];
    u8* heap;  // when len_ > INLINE_NAME: exactly len_ bytes
  };
  ::kelm::alloc::sync::Arc<InnerReadDir> dir_;
  u64 ino_;
  Name name_;
  u16 len_;
  u8 d_type_;
};
static_assert(sizeof(DirEntry) <= 64);

class ReadDir : public ::kelm::core::iter::RangeFor<ReadDir> {
 public:
  using Item = IoResult<DirEntry>;
  explicit ReadDir(::kelm::alloc::sync::Arc<InnerReadDir> inner) : inner_(::std::move(inner)) {}
  /// The next entry other than "." and ".."; an error item for a failed
  /// read (after which nothing more comes when the stream also ended).
  Option<IoResult<DirEntry>> next();
  /// The step under `next`, for callers that build their own item in place:
  /// the next record other than "." and "..", valid until the following
  /// call; null at the end of the listing, and also after a failed read,
  /// whose code is then in `*error` (0 at the end).
  const struct dirent* next_record(int* error) {
    *error = 0;
    if (end_of_stream_) return nullptr;
    // `readdir` rather than `readdir_r`: its record lives in the stream and
    // stays valid until the next call on that stream, and only this
    // iterator ever reads the stream (entries share the listing for its
    // root alone).  One iterator is not advanced from two threads at once
    // (`next` changes it), so no two calls on one stream overlap; callers
    // copy what they keep of the record before the next call.
    DIR* const stream = inner_->dirp.dirp;
    for (;;) {
      errno = 0;
      const struct dirent* found = ::readdir(stream);
      if (found == nullptr) [[unlikely]] {
        // A failed read also ends the listing: nothing more comes.
        *error = errno;
        end_of_stream_ = true;
        return nullptr;
      }
      if (!is_dot_or_dotdot(found->d_name)) [[likely]]
        return found;
    }
  }
  /// The listing itself, for an entry made from a record (the entry takes
  /// its own share).
  const ::kelm::alloc::sync::Arc<InnerReadDir>& shared() const KELM_LIFETIMEBOUND { return inner_; }
  ::kelm::core::iter::SizeHint size_hint() const { return {0, None}; }
  Path root() const KELM_LIFETIMEBOUND { return inner_->root.as_path(); }

 private:
  ::kelm::alloc::sync::Arc<InnerReadDir> inner_;
  bool end_of_stream_ = false;
};

inline DirEntry::DirEntry(EntryRecord r) : dir_(r.dir.clone()), ino_(r.record.d_ino), d_type_(r.record.d_type) {
  const char* const from = r.record.d_name;
  const usize len = ::strlen(from);
  len_ = static_cast<u16>(len);
  u8* to = name_.bytes;
  if (len > INLINE_NAME) [[unlikely]]
    to = name_.heap = alloc_name(len);
  ::kelm::core::slice::copy_small(to, reinterpret_cast<const u8*>(from), len);
}

IoResult<ReadDir> readdir(Path p);
IoResult<Unit> unlink(Path p);
IoResult<Unit> rename(Path from, Path to);
/// `chmod`, retried on `EINTR`.
IoResult<Unit> set_perm(Path p, FilePermissions perm);
IoResult<Unit> rmdir(Path p);
/// `readlink` into a buffer that starts at 256 bytes and grows while the
/// result may have been cut.
IoResult<PathBuf> readlink(Path p);
IoResult<Unit> symlink(Path original, Path link);
IoResult<Unit> link(Path original, Path link);
IoResult<FileAttr> stat(Path p);
IoResult<FileAttr> lstat(Path p);
/// The extended `realpath` with no buffer; the result is copied and freed.
IoResult<PathBuf> canonicalize(Path p);
/// Removes a tree without following links, each entry relative to the open
/// directory that holds it.
IoResult<Unit> remove_dir_all(Path p);
/// Copies a regular file (clone first, then the copy engine); the bytes copied.
IoResult<u64> copy(Path from, Path to);

/// Whether the clone call is still worth trying (false after it was found
/// absent); for tests, which may reset it.
bool has_fclonefileat();
void set_has_fclonefileat_for_test(bool v);
/// The run-time slot of the clone call; for tests, which may stand in for it.
::kelm::std::sys::unix::weak::Weak<darwin::FclonefileatFn>& fclonefileat_slot();

}  // namespace kelm::std::sys::unix::fs

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sys::unix::fs::FilePermissions> {
  static Result fmt(const ::kelm::std::sys::unix::fs::FilePermissions& p, Formatter& f) {
    return f.debug_struct("FilePermissions").field("mode", p.mode).finish();
  }
};
template <>
struct Debug<::kelm::std::sys::unix::fs::FileType> {
  static Result fmt(const ::kelm::std::sys::unix::fs::FileType& t, Formatter& f) {
    return f.debug_struct("FileType").field("mode", t.mode).finish();
  }
};
template <>
struct Debug<::kelm::std::sys::unix::fs::OpenOptions> {
  static Result fmt(const ::kelm::std::sys::unix::fs::OpenOptions& o, Formatter& f) {
    return f.debug_struct("OpenOptions")
        .field("read", o.read)
        .field("write", o.write)
        .field("append", o.append)
        .field("truncate", o.truncate)
        .field("create", o.create)
        .field("create_new", o.create_new)
        .field("custom_flags", o.custom_flags)
        .field("mode", o.mode)
        .finish();
  }
};
template <>
struct Debug<::kelm::std::sys::unix::fs::DirBuilder> {
  static Result fmt(const ::kelm::std::sys::unix::fs::DirBuilder& b, Formatter& f) {
    return f.debug_struct("DirBuilder").field("mode", b.mode).finish();
  }
};
/// "File" with "fd", then "path" and the access mode where they are known.
template <>
struct Debug<::kelm::std::sys::unix::fs::File> {
  static Result fmt(const ::kelm::std::sys::unix::fs::File& file, Formatter& f);
};
}  // namespace kelm::core::fmt
