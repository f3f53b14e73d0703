/*
 * Implements file, directory and path operations over the Darwin system calls. A path is first
 * turned into a C string, and one that cannot be converted is returned as an error before the call
 * that would use it. Open files and directory streams are held by owners that close them on
 * destruction, which is what keeps the early returns of KELM_TRY from leaking descriptors. The two
 * longest routines are the recursive removal, which works relative to open directories, and copy,
 * which tries a clone before moving bytes.
 */
#include "std/src/sys/unix/fs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/src/num/error.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::fs {

using ::kelm::alloc::sync::Arc;
using ::kelm::alloc::vec::Vec;
using ::kelm::std::ffi::OsString;
using ::kelm::std::io::Error;
using ::kelm::std::io::ErrorKind;
using ::kelm::std::io::SeekFrom;

namespace {

Error einval() { return Error::from_raw_os_error(EINVAL); }

// Shared body of stat and lstat; the function pointer decides whether a final symbolic link is
// followed.
IoResult<FileAttr> stat_with(int (*call)(const char*, struct darwin::stat*), Path p) {
  CString c = KELM_TRY(cstr(p));
  FileAttr attr{};
  KELM_TRY(cvt(call(c.as_ptr(), &attr.stat)));
  return Ok(attr);
}

}  // namespace

// ---------------------------------------------------------------- opening

IoResult<int> OpenOptions::get_access_mode() const {
  // append is tested first and implies writing, so read with append gives O_RDWR | O_APPEND
  // whether or not write is set.
  if (append) return Ok(read ? (O_RDWR | O_APPEND) : (O_WRONLY | O_APPEND));
  if (read && write) return Ok(int{O_RDWR});
  if (read) return Ok(int{O_RDONLY});
  if (write) return Ok(int{O_WRONLY});
  return Err(einval());
}

IoResult<int> OpenOptions::get_creation_mode() const {
  if (!write && !append) {
    // Creating or truncating needs write access, so a read-only request for either is refused here
    // rather than passed to open.
    if (truncate || create || create_new) return Err(einval());
  } else if (append) {
    // Appending keeps old content and truncating discards it, so the pair is refused. With
    // create_new the file must be new and therefore empty, and the conflict disappears.
    if (truncate && !create_new) return Err(einval());
  }
  // create_new wins over create and truncate: O_EXCL makes open fail if the name exists, leaving
  // nothing to truncate.
  if (create_new) return Ok(O_CREAT | O_EXCL);
  if (create && truncate) return Ok(O_CREAT | O_TRUNC);
  if (create) return Ok(int{O_CREAT});
  if (truncate) return Ok(int{O_TRUNC});
  return Ok(0);
}

IoResult<File> File::open(Path p, const OpenOptions& opts) {
  CString c = KELM_TRY(cstr(p));
  return open_c(c.as_c_str(), opts);
}

IoResult<File> File::open_c(CStr p, const OpenOptions& opts) {
  // Invalid option combinations return here, before open runs. The access bits of custom_flags are
  // masked off so that only get_access_mode decides them: custom flags of O_RDWR | O_NOFOLLOW on a
  // read-only open contribute just O_NOFOLLOW.
  int flags = O_CLOEXEC | KELM_TRY(opts.get_access_mode()) | KELM_TRY(opts.get_creation_mode()) |
              (opts.custom_flags & ~O_ACCMODE);
  int fd = KELM_TRY(cvt_r([&] { return ::open(p.as_ptr(), flags, static_cast<mode_t>(opts.mode)); }));
  return Ok(File(fd::FileDesc(fd)));
}

// ---------------------------------------------------------------- open files

IoResult<FileAttr> File::file_attr() const {
  FileAttr attr{};
  KELM_TRY(cvt(darwin::fstat(fd_.raw(), &attr.stat)));
  return Ok(attr);
}

IoResult<Unit> File::fsync() const {
  // On Darwin a plain fsync may leave data in the drive's own cache; F_FULLFSYNC also asks the
  // drive to flush it.
  KELM_TRY(cvt_r([&] { return darwin::fcntl(fd_.raw(), darwin::F_FULLFSYNC); }));
  return Ok();
}

IoResult<Unit> File::truncate(u64 size) const {
  // off_t is signed, so a larger value would turn negative in the cast below.
  if (size > static_cast<u64>(INT64_MAX))
    return Err(Error::new_(ErrorKind::InvalidInput, ::kelm::core::num::TryFromIntError()));
  KELM_TRY(cvt_r([&] { return ::ftruncate(fd_.raw(), static_cast<off_t>(size)); }));
  return Ok();
}

IoResult<u64> File::seek(SeekFrom pos) const {
  // Offsets from the end or the current position may be negative: End with -10 on a 100-byte file
  // gives position 90. A result before the start of the file is an error from lseek.
  int whence = pos.tag() == SeekFrom::Tag::Start ? SEEK_SET : pos.tag() == SeekFrom::Tag::End ? SEEK_END : SEEK_CUR;
  off_t n = KELM_TRY(cvt(::lseek(fd_.raw(), static_cast<off_t>(pos.offset()), whence)));
  return Ok(static_cast<u64>(n));
}

IoResult<File> File::duplicate() const {
  int fd = KELM_TRY(cvt(::fcntl(fd_.raw(), F_DUPFD_CLOEXEC, 0)));
  return Ok(File(fd::FileDesc(fd)));
}

IoResult<Unit> File::set_permissions(FilePermissions perm) const {
  KELM_TRY(cvt_r([&] { return ::fchmod(fd_.raw(), static_cast<mode_t>(perm.mode)); }));
  return Ok();
}

// ---------------------------------------------------------------- directories

IoResult<Unit> DirBuilder::mkdir(Path p) const {
  CString c = KELM_TRY(cstr(p));
  // The process umask is applied to mode, so the new directory may get fewer permissions than
  // requested.
  KELM_TRY(cvt(::mkdir(c.as_ptr(), static_cast<mode_t>(mode))));
  return Ok();
}

Dir::~Dir() {
  if (dirp != nullptr) (void)::closedir(dirp);
}

IoResult<ReadDir> readdir(Path p) {
  // The path is kept beside the stream because directory records hold bare names, and
  // DirEntry::path needs the root to join them to.
  PathBuf root = p.to_path_buf();
  CString c = KELM_TRY(cstr(p));
  DIR* d = ::opendir(c.as_ptr());
  if (d == nullptr) return Err(Error::last_os_error());
  return Ok(ReadDir(Arc<InnerReadDir>::make(InnerReadDir{Dir(d), ::std::move(root)})));
}

Option<IoResult<DirEntry>> ReadDir::next() {
  int err;
  const struct dirent* record = next_record(&err);
  if (record != nullptr) return Option<IoResult<DirEntry>>(Ok(EntryRecord{inner_, *record}));
  // A null record means either the end or a failure, and err tells them apart: zero ends the
  // sequence, anything else is yielded as an error.
  if (err == 0) return None;
  return Option<IoResult<DirEntry>>(Err(Error::from_raw_os_error(err)));
}

PathBuf DirEntry::path() const {
  return dir_->root.join(Path(::kelm::std::ffi::OsStr::from_bytes(name_bytes())));
}

// Looks the entry up again by path without following a link, so it describes the entry as it is
// now and fails if it has since been removed.
IoResult<FileAttr> DirEntry::metadata() const { return lstat(path()); }

IoResult<FileType> DirEntry::lstat_type() const {
  FileAttr attr = KELM_TRY(lstat(path()));
  return Ok(attr.file_type());
}

// ---------------------------------------------------------------- names

IoResult<Unit> unlink(Path p) {
  CString c = KELM_TRY(cstr(p));
  KELM_TRY(cvt(::unlink(c.as_ptr())));
  return Ok();
}

IoResult<Unit> rename(Path from, Path to) {
  CString a = KELM_TRY(cstr(from));
  CString b = KELM_TRY(cstr(to));
  KELM_TRY(cvt(::rename(a.as_ptr(), b.as_ptr())));
  return Ok();
}

IoResult<Unit> set_perm(Path p, FilePermissions perm) {
  CString c = KELM_TRY(cstr(p));
  KELM_TRY(cvt_r([&] { return ::chmod(c.as_ptr(), static_cast<mode_t>(perm.mode)); }));
  return Ok();
}

IoResult<Unit> rmdir(Path p) {
  CString c = KELM_TRY(cstr(p));
  KELM_TRY(cvt(::rmdir(c.as_ptr())));
  return Ok();
}

IoResult<PathBuf> readlink(Path p) {
  CString c = KELM_TRY(cstr(p));
  Vec<u8> buf = Vec<u8>::with_capacity(256);
  for (;;) {
    // readlink adds no terminator and cuts a long target silently, so the returned count is the
    // only sign of its length.
    ssize_t n = KELM_TRY(cvt(::readlink(c.as_ptr(), reinterpret_cast<char*>(buf.as_ptr()), buf.capacity())));
    buf.set_len(static_cast<usize>(n));
    // A count below the capacity proves the target fitted. With a capacity of 256, a count of 255
    // is complete, while 256 may be exact or cut and leads to another round.
    if (static_cast<usize>(n) != buf.capacity()) {
      buf.shrink_to_fit();
      return Ok(PathBuf(OsString::from_vec(::std::move(buf))));
    }
    // The target may have been cut at the buffer's end: grow and ask again.
    buf.reserve(1);
  }
}

IoResult<Unit> symlink(Path original, Path link) {
  CString a = KELM_TRY(cstr(original));
  CString b = KELM_TRY(cstr(link));
  KELM_TRY(cvt(::symlink(a.as_ptr(), b.as_ptr())));
  return Ok();
}

IoResult<Unit> link(Path original, Path link) {
  CString a = KELM_TRY(cstr(original));
  CString b = KELM_TRY(cstr(link));
  KELM_TRY(cvt(::link(a.as_ptr(), b.as_ptr())));
  return Ok();
}

IoResult<FileAttr> stat(Path p) { return stat_with(&darwin::stat, p); }
IoResult<FileAttr> lstat(Path p) { return stat_with(&darwin::lstat, p); }

IoResult<PathBuf> canonicalize(Path p) {
  CString c = KELM_TRY(cstr(p));
  // With a null buffer realpath allocates the result itself, so it must be released with free,
  // after the PathBuf has been built from it.
  char* r = darwin::realpath(c.as_ptr(), nullptr);
  if (r == nullptr) return Err(Error::last_os_error());
  PathBuf out = PathBuf::from(Path(::kelm::std::ffi::OsStr::from_bytes({reinterpret_cast<const u8*>(r), ::strlen(r)})));
  ::free(r);
  return Ok(::std::move(out));
}

// ---------------------------------------------------------------- removing a tree

namespace {

// Removes the directory `name` inside the open directory `parent` (or
// relative to the working directory): entered without following a link,
// emptied entry by entry relative to its own descriptor, then removed.
IoResult<Unit> remove_dir_all_at(int parent, const char* name) {
  // O_NOFOLLOW and O_DIRECTORY make this fail if the name is a link or not a directory, even if it
  // was swapped after the caller looked at it.
  int fd = KELM_TRY(cvt_r([&] { return ::openat(parent, name, O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW); }));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // The error is saved before close, which could overwrite errno. fdopendir takes over the
    // descriptor only on success, so it is closed by hand here.
    Error e = Error::last_os_error();
    ::close(fd);
    return Err(::std::move(e));
  }
  Dir dir(d);  // closes `fd` with the stream
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end. It
    // is cleared on every pass because the calls in the body may have set it.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) return Err(Error::last_os_error());
      break;
    }
    if (is_dot_or_dotdot(ent->d_name)) continue;
    u16 bits = type_bits_of(ent->d_type);
    // Some file systems do not report a type in the record, so ask for it, without following a
    // link.
    if (bits == 0) {
      struct darwin::stat st;
      KELM_TRY(cvt(darwin::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW)));
      bits = st.st_mode & TYPE_MASK;
    }
    if (bits == S_IFDIR) {
      // The recursion opens its own stream, so ent stays valid, but each level of nesting keeps
      // one more descriptor open.
      KELM_TRY(remove_dir_all_at(fd, ent->d_name));
    } else {
      // Removes a symbolic link itself, never its target.
      KELM_TRY(cvt(::unlinkat(fd, ent->d_name, 0)));
    }
  }
  // Succeeds only if the directory is empty, so an entry added during the walk makes the removal
  // fail. Any failure leaves what has not yet been removed in place.
  KELM_TRY(cvt(::unlinkat(parent, name, AT_REMOVEDIR)));
  return Ok();
}

}  // namespace

IoResult<Unit> remove_dir_all(Path p) {
  FileAttr attr = KELM_TRY(lstat(p));
  // A link given as the starting path is removed alone; the tree it points to is untouched.
  if (attr.file_type().is_symlink()) return unlink(p);
  CString c = KELM_TRY(cstr(p));
  return remove_dir_all_at(AT_FDCWD, c.as_ptr());
}

// ---------------------------------------------------------------- copying

namespace {

// True until the clone call was found absent; a race only costs an extra try.
::std::atomic<bool> HAS_FCLONEFILEAT{true};
::kelm::std::sys::unix::weak::Weak<darwin::FclonefileatFn> FCLONEFILEAT("fclonefileat");

// Releases the copyfile state on every return from copy, including the early ones.
struct FreeOnDrop {
  darwin::copyfile_state_t state;
  ~FreeOnDrop() { (void)darwin::copyfile_state_free(state); }
};

}  // namespace

bool has_fclonefileat() { return HAS_FCLONEFILEAT.load(::std::memory_order_relaxed); }
void set_has_fclonefileat_for_test(bool v) { HAS_FCLONEFILEAT.store(v, ::std::memory_order_relaxed); }
::kelm::std::sys::unix::weak::Weak<darwin::FclonefileatFn>& fclonefileat_slot() { return FCLONEFILEAT; }

IoResult<u64> copy(Path from, Path to) {
  OpenOptions ro;
  ro.set_read(true);
  File reader = KELM_TRY(File::open(from, ro));
  FileAttr src = KELM_TRY(reader.file_attr());
  if (!src.file_type().is_file())
    return Err(Error::new_(ErrorKind::InvalidInput, Str("the source path is not an existing regular file")));

  if (HAS_FCLONEFILEAT.load(::std::memory_order_relaxed)) {
    CString dst = KELM_TRY(cstr(to));
    // A clone shares the data blocks with the source, so no bytes are moved and the source's size
    // is reported as the count. It works from the open descriptor, so it clones the same file that
    // was checked above.
    if (FCLONEFILEAT.call(reader.fd().raw(), AT_FDCWD, dst.as_ptr(), 0) == 0) return Ok(src.size());
    int err = errno;
    // ENOSYS means the call does not exist here, so later copies skip it. ENOTSUP, EEXIST and
    // EXDEV concern only this pair of paths: they fall through to the byte copy and leave the flag
    // set.
    if (err == ENOSYS) {
      HAS_FCLONEFILEAT.store(false, ::std::memory_order_relaxed);
    } else if (err != ENOTSUP && err != EEXIST && err != EXDEV) {
      return Err(Error::from_raw_os_error(err));
    }
  }

  // Open the destination with the source's mode, and correct the mode of a
  // regular file that already existed; other kinds keep their permissions.
  // The destination is truncated only once it is known not to be the source
  // itself (the same file under another name, or a hard link), which
  // truncating would destroy.
  OpenOptions wo;
  wo.set_write(true);
  wo.set_create(true);
  wo.set_mode(src.stat.st_mode);
  File writer = KELM_TRY(File::open(to, wo));
  FileAttr dst = KELM_TRY(writer.file_attr());
  // Device and inode together identify a file, whatever name it was opened by.
  if (dst.stat.st_dev == src.stat.st_dev && dst.stat.st_ino == src.stat.st_ino)
    return Err(Error::new_(ErrorKind::InvalidInput, Str("the source and destination are the same file")));
  bool dst_is_file = dst.file_type().is_file();
  if (dst_is_file) {
    // A file just created (or empty) has nothing to cut.
    if (dst.size() != 0) KELM_TRY(writer.truncate(0));
    // The mode given to open is reduced by the umask for a new file, so this sets the source's
    // permissions exactly.
    KELM_TRY(writer.set_permissions(src.perm()));
  }

  darwin::copyfile_state_t state = darwin::copyfile_state_alloc();
  if (state == nullptr) return Err(Error::last_os_error());
  FreeOnDrop guard{state};
  // A regular file also receives the source's metadata, such as extended attributes and access
  // lists; a device or pipe gets the data alone.
  darwin::copyfile_flags_t flags = dst_is_file ? darwin::COPYFILE_ALL : darwin::COPYFILE_DATA;
  KELM_TRY(cvt(darwin::fcopyfile(reader.fd().raw(), writer.fd().raw(), state, flags)));
  i64 copied = 0;
  KELM_TRY(cvt(darwin::copyfile_state_get(state, darwin::COPYFILE_STATE_COPIED, &copied)));
  return Ok(static_cast<u64>(copied));
}

}  // namespace kelm::std::sys::unix::fs

namespace kelm::core::fmt {

Result Debug<::kelm::std::sys::unix::fs::File>::fmt(const ::kelm::std::sys::unix::fs::File& file, Formatter& f) {
  namespace darwin = ::kelm::std::sys::unix::darwin;
  int fd = file.fd().raw();
  auto b = f.debug_struct("File");
  b.field("fd", fd);
  char buf[darwin::MAXPATHLEN] = {};
  // The path is asked of the kernel from the descriptor, as File does not supply one; if that
  // fails, the field is left out.
  if (darwin::fcntl(fd, darwin::F_GETPATH, buf) != -1) {
    auto path = ::kelm::std::path::Path(
        ::kelm::std::ffi::OsStr::from_bytes({reinterpret_cast<const u8*>(buf), __builtin_strlen(buf)}));
    b.field("path", path);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) {
    // The access mode is a small number, not separate bits, and O_RDONLY is 0, so it must be
    // masked out and compared. O_RDWR then prints read: true, write: true.
    int mode = fl & O_ACCMODE;
    bool r = mode == O_RDONLY || mode == O_RDWR;
    bool w = mode == O_WRONLY || mode == O_RDWR;
    if (r || w) {
      b.field("read", r);
      b.field("write", w);
    }
  }
  return b.finish();
}

}  // namespace kelm::core::fmt
