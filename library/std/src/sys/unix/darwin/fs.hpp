// File-system calls and records of the target platform that this host
// lacks, declared with the target's signatures:
//
// - the `stat` record with its birth time, flags and generation (the 64-bit
//   inode layout), filled by `stat`, `lstat`, `fstat` and `fstatat`;
// - the `fcntl` commands `F_GETPATH` (the path of an open descriptor) and
//   `F_FULLFSYNC` (flush to the device);
// - the file-copy engine `fcopyfile` with its state (`copyfile_state_*`);
// - `fclonefileat` (copy-on-write clone), of which only the type is
//   declared: it is looked up at run time and is absent here;
// - the extended `realpath`, which allocates its result when given no buffer.
//
// Elsewhere these are our own, over the nearest facility of the host (see
// fs.cpp).  Constants are the host's wherever the host has them.
#pragma once
// These are the platform's own declarations (a record and the call that
// fills it share a name, as in the system headers), so they are read as a
// system header would be: a user's -Wshadow is not about them.
#pragma GCC system_header

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::darwin {

/// The target's `stat` record (64-bit inode layout).
struct stat {
  i32 st_dev;
  u16 st_mode;
  u16 st_nlink;
  u64 st_ino;
  u32 st_uid;
  u32 st_gid;
  i32 st_rdev;
  struct timespec st_atimespec;
  struct timespec st_mtimespec;
  struct timespec st_ctimespec;
  struct timespec st_birthtimespec;
  i64 st_size;
  i64 st_blocks;
  i32 st_blksize;
  u32 st_flags;
  u32 st_gen;
  i32 st_lspare;
  i64 st_qspare[2];
};

int stat(const char* path, struct stat* buf);
int lstat(const char* path, struct stat* buf);
int fstat(int fd, struct stat* buf);
/// `flags` may hold `AT_SYMLINK_NOFOLLOW`.
int fstatat(int dirfd, const char* path, struct stat* buf, int flags);

/// The target's command numbers.
inline constexpr int F_GETPATH = 50;    // argument: a buffer of MAXPATHLEN bytes
inline constexpr int F_FULLFSYNC = 51;  // no argument
inline constexpr int MAXPATHLEN = 1024;
/// `fcntl` with the target's extra commands; every other command is the host's.
int fcntl(int fd, int cmd, ...);

/// The clone call's signature; looked up by name (`weak::Weak`).
using FclonefileatFn = int (*)(int srcfd, int dst_dirfd, const char* dst, u32 flags);

struct CopyfileState;
using copyfile_state_t = CopyfileState*;
using copyfile_flags_t = u32;
inline constexpr copyfile_flags_t COPYFILE_ACL = 1 << 0;
inline constexpr copyfile_flags_t COPYFILE_STAT = 1 << 1;
inline constexpr copyfile_flags_t COPYFILE_XATTR = 1 << 2;
inline constexpr copyfile_flags_t COPYFILE_DATA = 1 << 3;
inline constexpr copyfile_flags_t COPYFILE_SECURITY = COPYFILE_STAT | COPYFILE_ACL;
inline constexpr copyfile_flags_t COPYFILE_METADATA = COPYFILE_SECURITY | COPYFILE_XATTR;
inline constexpr copyfile_flags_t COPYFILE_ALL = COPYFILE_METADATA | COPYFILE_DATA;
inline constexpr u32 COPYFILE_STATE_COPIED = 8;

/// A fresh state, or null with `errno` set.
copyfile_state_t copyfile_state_alloc();
/// Releases a state; 0.
int copyfile_state_free(copyfile_state_t state);
/// Reads one value of the state: for `COPYFILE_STATE_COPIED`, the bytes of
/// data copied so far into the `i64` at `dst`.  -1 with `EINVAL` otherwise.
int copyfile_state_get(copyfile_state_t state, u32 flag, void* dst);
/// Copies from one open file to another what `flags` names; 0, or -1 with
/// `errno` set.
int fcopyfile(int from_fd, int to_fd, copyfile_state_t state, copyfile_flags_t flags);

/// The canonical form of `path`; with a null `resolved`, in a block of
/// `malloc` that the caller frees.  Null with `errno` set on failure.
char* realpath(const char* path, char* resolved);

}  // namespace kelm::std::sys::unix::darwin
