// Starting, waiting for and killing the child a platform `Command`
// describes.
//
// A child starts through `posix_spawnp` unless the command asks for
// something it cannot do (a user or group, a changed `PATH`, `pre_exec`
// closures, a working directory without `posix_spawn_file_actions_addchdir_np`);
// then the parent forks and the child sets itself up and calls `execvp`.
// A failure on the fork road comes back through a close-on-exec pipe as
// eight bytes: the error number (big-endian u32) and "NOEX".
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include "core/src/option.hpp"
#include "std/src/io/error.hpp"
#include "std/src/sys/unix/process/process_common.hpp"
#include "std/src/sys/unix/weak.hpp"

namespace kelm::std::sys::unix::process {

/// The footer of the fork road's failure message.
inline constexpr u8 CLOEXEC_MSG_FOOTER[4] = {'N', 'O', 'E', 'X'};

/// The optional platform call that adds a working-directory change to spawn
/// file actions, looked up at first use.  Tests may make it absent.
extern weak::Weak<int (*)(posix_spawn_file_actions_t*, const char*)> POSIX_SPAWN_FILE_ACTIONS_ADDCHDIR_NP;

/// A started child.  Once reaped, its status is cached and the pid is never
/// used again (it may already belong to another process).
class Process {
 public:
  explicit Process(pid_t pid) : pid_(pid), status_(None) {}

  u32 id() const { return static_cast<u32>(pid_); }
  /// `SIGKILL`; after the child was reaped, `InvalidInput` "invalid
  /// argument: can't kill an exited process".
  ::kelm::std::io::Result<Unit> kill();
  /// The cached status, or `waitpid` (retried on `EINTR`) and caches it.
  ::kelm::std::io::Result<ExitStatus> wait();
  /// The cached status, or one `waitpid` with `WNOHANG`: none while the
  /// child runs.
  ::kelm::std::io::Result<Option<ExitStatus>> try_wait();

 private:
  pid_t pid_;
  Option<ExitStatus> status_;
};

struct Spawned {
  Process process;
  StdioPipes pipes;
};

/// Starts the child; `default_` is the stream choice where the command has
/// none.  A zero byte anywhere in the command fails with `InvalidInput`
/// "nul byte found in provided data".  Panics when the fork road's error
/// pipe delivers a malformed message or the failed child cannot be reaped.
::kelm::std::io::Result<Spawned> spawn(Command& cmd, Stdio default_, bool needs_stdin);

/// Replaces this process by the command's program; returns only on failure.
/// Descriptors already rearranged before the failure stay rearranged.
::kelm::std::io::Error exec(Command& cmd, Stdio default_);

/// Whether `spawn` would take the `posix_spawnp` road for `cmd` now.
bool uses_posix_spawn(const Command& cmd);

}  // namespace kelm::std::sys::unix::process
