// The file-system calls of the target over this host's own:
//
// - `stat` and its siblings fill the target's record from `statx`.  Device
//   numbers are the host's encoding cut to the record's 32 bits.  The birth
//   time comes from `statx` where the file system records one; where it
//   does not (some network and virtual file systems), the record carries
//   the status-change time instead: the earliest time the host keeps that
//   is never before the file's birth, so that `created` still succeeds as
//   it does on the target.  Flags, generation and spare fields are 0.
// - `F_GETPATH` reads the link /proc/self/fd/N; `F_FULLFSYNC` is `fsync`.
// - `fcopyfile` moves data with `copy_file_range`, falling back to a
//   read/write loop where the kernel cannot copy between the two files (a
//   pipe or device, another file system); `COPYFILE_STAT` copies the
//   permission bits.  Extended attributes and access lists are not copied.
// - `realpath` is the host's, which already allocates for a null buffer.
#include "std/src/sys/unix/darwin/fs.hpp"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <new>

#include "alloc/src/alloc.hpp"

namespace kelm::std::sys::unix::darwin {

namespace {

int fill(int r, const struct statx& x, struct stat* out) {
  if (r != 0) return r;
  *out = {};
  out->st_dev = static_cast<i32>(makedev(x.stx_dev_major, x.stx_dev_minor));
  out->st_mode = static_cast<u16>(x.stx_mode);
  out->st_nlink = static_cast<u16>(x.stx_nlink);
  out->st_ino = x.stx_ino;
  out->st_uid = x.stx_uid;
  out->st_gid = x.stx_gid;
  out->st_rdev = static_cast<i32>(makedev(x.stx_rdev_major, x.stx_rdev_minor));
  auto ts = [](const struct statx_timestamp& t) { return timespec{t.tv_sec, static_cast<long>(t.tv_nsec)}; };
  out->st_atimespec = ts(x.stx_atime);
  out->st_mtimespec = ts(x.stx_mtime);
  out->st_ctimespec = ts(x.stx_ctime);
  out->st_birthtimespec = (x.stx_mask & STATX_BTIME) ? ts(x.stx_btime) : ts(x.stx_ctime);
  out->st_size = static_cast<i64>(x.stx_size);
  out->st_blocks = static_cast<i64>(x.stx_blocks);
  out->st_blksize = static_cast<i32>(x.stx_blksize);
  return 0;
}

constexpr unsigned STATX_WANTED = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

int stat(const char* path, struct stat* buf) {
  struct statx x;
  return fill(::statx(AT_FDCWD, path, 0, STATX_WANTED, &x), x, buf);
}

int lstat(const char* path, struct stat* buf) {
  struct statx x;
  return fill(::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_WANTED, &x), x, buf);
}

int fstat(int fd, struct stat* buf) {
  struct statx x;
  return fill(::statx(fd, "", AT_EMPTY_PATH, STATX_WANTED, &x), x, buf);
}

int fstatat(int dirfd, const char* path, struct stat* buf, int flags) {
  struct statx x;
  return fill(::statx(dirfd, path, flags & AT_SYMLINK_NOFOLLOW, STATX_WANTED, &x), x, buf);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  int r;
  if (cmd == F_GETPATH) {
    char* out = va_arg(ap, char*);
    char link[32];
    ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, out, MAXPATHLEN);
    if (n >= MAXPATHLEN) {
      errno = ENAMETOOLONG;
      n = -1;
    }
    if (n >= 0) out[n] = 0;
    r = n < 0 ? -1 : 0;
  } else if (cmd == F_FULLFSYNC) {
    r = ::fsync(fd);
  } else if (cmd == F_GETFL || cmd == F_GETFD) {
    r = ::fcntl(fd, cmd);
  } else {
    // The host's commands take an integer or a pointer, passed alike.
    long arg = va_arg(ap, long);
    r = ::fcntl(fd, cmd, arg);
  }
  va_end(ap);
  return r;
}

struct CopyfileState {
  i64 copied;
};

copyfile_state_t copyfile_state_alloc() {
  void* p = __kelm_alloc(sizeof(CopyfileState), alignof(CopyfileState));
  if (p == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  return ::new (p) CopyfileState{0};
}

int copyfile_state_free(copyfile_state_t state) {
  if (state != nullptr) __kelm_dealloc(state, sizeof(CopyfileState), alignof(CopyfileState));
  return 0;
}

int copyfile_state_get(copyfile_state_t state, u32 flag, void* dst) {
  if (state == nullptr || dst == nullptr || flag != COPYFILE_STATE_COPIED) {
    errno = EINVAL;
    return -1;
  }
  *static_cast<i64*>(dst) = state->copied;
  return 0;
}

namespace {

// The plain loop: read a block, write all of it, retrying interruptions.
int copy_by_read_write(int from, int to, i64* copied) {
  constexpr usize BLOCK = 128 * 1024;
  void* buf = __kelm_alloc(BLOCK, 16);
  if (buf == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  int result = 0;
  for (;;) {
    ssize_t n = ::read(from, buf, BLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = n < 0 ? -1 : 0;
      break;
    }
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = ::write(to, p, static_cast<size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        result = -1;
        break;
      }
      p += w;
      n -= w;
      *copied += w;
    }
    if (result != 0) break;
  }
  int saved = errno;
  __kelm_dealloc(buf, BLOCK, 16);
  errno = saved;
  return result;
}

int copy_data(int from, int to, i64* copied) {
  // The kernel copies (and may share extents) where both ends allow it.
  constexpr usize CHUNK = 1u << 30;
  bool any = false;
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, CHUNK, 0);
    if (n > 0) {
      *copied += n;
      any = true;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Files the kernel cannot copy between: fall back before any byte moved.
    if (!any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM ||
                 errno == EBADF))
      return copy_by_read_write(from, to, copied);
    return -1;
  }
}

}  // namespace

int fcopyfile(int from_fd, int to_fd, copyfile_state_t state, copyfile_flags_t flags) {
  i64 copied = 0;
  if (flags & COPYFILE_DATA) {
    int r = copy_data(from_fd, to_fd, &copied);
    if (state != nullptr) state->copied = copied;
    if (r != 0) return -1;
  }
  if (flags & COPYFILE_STAT) {
    struct ::stat st;
    if (::fstat(from_fd, &st) != 0) return -1;
    int r;
    do r = ::fchmod(to_fd, st.st_mode & 07777);
    while (r != 0 && errno == EINTR);
    if (r != 0) return -1;
  }
  return 0;
}

char* realpath(const char* path, char* resolved) { return ::realpath(path, resolved); }

}  // namespace kelm::std::sys::unix::darwin
