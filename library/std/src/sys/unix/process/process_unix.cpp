/*
 * Turns a described command into a running child, or replaces the current process with it, and
 * later signals or reaps that child. `spawn` captures the environment, opens the streams and
 * offers the command to `posix_spawn`; an answer of none sends it to `fork_exec`, whose child goes
 * through `child_after_fork` into `do_exec`. `exec` calls the same `do_exec` without forking. Both
 * spawn roads end in a `Process`, whose cached status decides whether its pid may still be used.
 * The environment array belongs to the whole process, so its lock is held around `posix_spawnp`,
 * around `fork`, and throughout `do_exec` when `exec` calls it.
 */
#include "std/src/sys/unix/process/process_unix.hpp"

#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/src/macros.hpp"
#include "std/src/sys/unix/darwin/crt_externs.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/os.hpp"
#include "std/src/sys_common/util.hpp"

namespace kelm::std::sys::unix::process {

namespace io = ::kelm::std::io;

weak::Weak<int (*)(posix_spawn_file_actions_t*, const char*)> POSIX_SPAWN_FILE_ACTIONS_ADDCHDIR_NP(
    "posix_spawn_file_actions_addchdir_np");

namespace {

io::Error nul_error() { return io::Error::new_(io::ErrorKind::InvalidInput, Str("nul byte found in provided data")); }

// The environment array in force before the child's block replaced it;
// written back if `execvp` returns.
class Reset {
 public:
  Reset() = default;
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;
  // Only the pointer is swapped: the caller keeps owning `block`, which must outlive this object.
  void replace(char* const* block) {
    saved_ = *_NSGetEnviron();
    active_ = true;
    *_NSGetEnviron() = const_cast<char**>(block);
  }
  ~Reset() {
    if (active_) *_NSGetEnviron() = saved_;
  }

 private:
  char** saved_ = nullptr;
  bool active_ = false;
};

// The child's set-up between `fork` and `execvp`.  Runs in the child only:
// no allocation, no locks; returns only on failure.
io::Error do_exec(Command& cmd, const ChildPipes& stdio, const Option<CStringArray>& envp) {
  // `do_exec` returns a bare error, not a result, so a failed step is unwrapped here and none
  // means carry on.
  auto fail = [](io::Result<Unit> r) -> Option<io::Error> {
    if (r.is_ok()) return None;
    return Some(::std::move(r).error());
  };
  const ChildStdio* streams[3] = {&stdio.stdin, &stdio.stdout, &stdio.stderr};
  // An inherited stream yields no descriptor and leaves its target alone. The copy `dup2` makes
  // does not carry the close-on-exec flag, so it is still open in the new program.
  for (i32 target = 0; target < 3; ++target) {
    Option<i32> fd = streams[target]->fd();
    if (fd.is_some()) {
      auto r = cvt_r([&] { return ::dup2(*fd, target); });
      if (r.is_err()) return ::std::move(r).error();
    }
  }
  // The group has to change before the user: once `setuid` has given up root, `setgid` to another
  // group would be refused.
  if (cmd.get_gid().is_some()) {
    if (::setgid(*cmd.get_gid()) == -1) return io::Error::last_os_error();
  }
  if (cmd.get_uid().is_some()) {
    // A privileged process must lose its supplementary groups before it
    // becomes another user, or the child keeps them; an unprivileged one
    // is refused (EPERM) and has nothing to lose.
    if (::setgroups(0, nullptr) == -1 && ::geteuid() == 0) return io::Error::last_os_error();
    if (::setuid(*cmd.get_uid()) == -1) return io::Error::last_os_error();
  }
  // This comes after the user change, so the directory is entered with the new user's permissions.
  if (cmd.get_cwd().is_some()) {
    if (::chdir(cmd.get_cwd()->as_ptr()) == -1) return io::Error::last_os_error();
  }
  {
    // A blocked-signal mask and ignored signals both survive `execvp`; without this reset the new
    // program would start with whatever this process had blocked, and with SIGPIPE ignored if it
    // was ignored here.
    sigset_t set;
    if (::sigemptyset(&set) == -1) return io::Error::last_os_error();
    Option<io::Error> e = fail(cvt_nz(::pthread_sigmask(SIG_SETMASK, &set, nullptr)));
    if (e.is_some()) return ::std::move(*e);
    if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) return io::Error::last_os_error();
  }
  // Closures run in the order they were added and see the streams, ids, directory and signals
  // already set, but not yet the new environment block. The first failure stops the rest.
  for (Box<PreExec>& f : cmd.get_closures()) {
    Option<io::Error> e = fail(f->call());
    if (e.is_some()) return ::std::move(*e);
  }
  // The block must be in place before `execvp`, which searches the `PATH` of the current
  // environment array. With no block, that array stays as it is.
  Reset reset;
  if (envp.is_some()) reset.replace(envp->as_ptr());
  ::execvp(cmd.get_program_cstr().as_ptr(), cmd.get_argv().as_ptr());
  // The error is built before `reset` is destroyed, so restoring the array cannot disturb `errno`.
  return io::Error::last_os_error();
}

// Owners of the spawn objects, destroyed on every road out.
struct FileActions {
  posix_spawn_file_actions_t v;
  // Set only after the init call succeeds, because destroying an object that was never initialised
  // is undefined.
  bool live = false;
  ~FileActions() {
    if (live) ::posix_spawn_file_actions_destroy(&v);
  }
};
struct Attrs {
  posix_spawnattr_t v;
  bool live = false;
  ~Attrs() {
    if (live) ::posix_spawnattr_destroy(&v);
  }
};

// Some(process) when the `posix_spawnp` road started the child, Some(error)
// when it failed, none when the command needs the fork road.
Option<io::Result<Process>> posix_spawn(Command& cmd, const ChildPipes& stdio, const Option<CStringArray>& envp) {
  if (!uses_posix_spawn(cmd)) return None;

  // The `posix_spawn` family returns the error number itself and does not report it through
  // `errno`; `sigemptyset` and `sigaddset` do use `errno`, hence their separate handling below.
  auto err = [](int r) { return Some(io::Result<Process>(Err(io::Error::from_raw_os_error(r)))); };
  Attrs attrs;
  if (int r = ::posix_spawnattr_init(&attrs.v); r != 0) return err(r);
  attrs.live = true;
  FileActions actions;
  if (int r = ::posix_spawn_file_actions_init(&actions.v); r != 0) return err(r);
  actions.live = true;

  const ChildStdio* streams[3] = {&stdio.stdin, &stdio.stdout, &stdio.stderr};
  // File actions are carried out in the child in the order they are added: streams first, then the
  // directory change.
  for (int target = 0; target < 3; ++target) {
    Option<i32> fd = streams[target]->fd();
    if (fd.is_some()) {
      if (int r = ::posix_spawn_file_actions_adddup2(&actions.v, *fd, target); r != 0) return err(r);
    }
  }
  if (cmd.get_cwd().is_some()) {
    auto addchdir = POSIX_SPAWN_FILE_ACTIONS_ADDCHDIR_NP.get();
    // None is not a failure here: it makes `spawn` fall back to the fork road.
    if (addchdir.is_none()) return None;
    if (int r = (*addchdir)(&actions.v, cmd.get_cwd()->as_ptr()); r != 0) return err(r);
  }

  sigset_t set;
  if (::sigemptyset(&set) == -1) return Some(io::Result<Process>(Err(io::Error::last_os_error())));
  if (int r = ::posix_spawnattr_setsigmask(&attrs.v, &set); r != 0) return err(r);
  // One set serves twice: while empty it became the child's signal mask, and with SIGPIPE added it
  // lists the signals put back to their default action. Neither attribute takes effect without its
  // flag below.
  if (::sigaddset(&set, SIGPIPE) == -1) return Some(io::Result<Process>(Err(io::Error::last_os_error())));
  if (int r = ::posix_spawnattr_setsigdefault(&attrs.v, &set); r != 0) return err(r);
  if (int r = ::posix_spawnattr_setflags(&attrs.v, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK); r != 0)
    return err(r);

  pid_t pid = 0;
  int r;
  {
    // With no block of its own the child gets this process's live array, which must not change
    // while `posix_spawnp` reads it.
    auto guard = os::env_lock();
    char* const* env = envp.is_some() ? envp->as_ptr() : *_NSGetEnviron();
    r = ::posix_spawnp(&pid, cmd.get_program_cstr().as_ptr(), &actions.v, &attrs.v, cmd.get_argv().as_ptr(), env);
  }
  if (r != 0) return err(r);
  return Some(io::Result<Process>(Ok(Process(pid))));
}

// Reports a failed set-up to the parent and ends the child. It leaves through `_exit`, so exit
// handlers and buffered output copied from the parent are not run or flushed a second time.
[[noreturn]] void child_after_fork(Command& cmd, const ChildPipes& stdio, const Option<CStringArray>& envp,
                                   pipe::Pipes& err_pipe) {
  { fd::FileDesc drop = ::std::move(err_pipe.read).into_fd(); }
  io::Error e = do_exec(cmd, stdio, envp);
  // An error without a system number, such as one made by a closure, reaches the parent as EINVAL.
  i32 code = e.raw_os_error().unwrap_or(EINVAL);
  u32 c = static_cast<u32>(code);
  // For example, ENOENT (2) is sent as 0, 0, 0, 2, 'N', 'O', 'E', 'X'.
  u8 bytes[8] = {u8(c >> 24), u8(c >> 16), u8(c >> 8), u8(c),
                 CLOEXEC_MSG_FOOTER[0], CLOEXEC_MSG_FOOTER[1], CLOEXEC_MSG_FOOTER[2], CLOEXEC_MSG_FOOTER[3]};
  // A pipe write this small is atomic, so the parent never sees part of the message.
  if (err_pipe.write.write(Slice<const u8>(bytes, 8)).is_err())
    ::kelm::std::sys_common::util::abort(KELM_FORMAT_ARGS("assertion failed: output.write(&bytes).is_ok()"));
  ::_exit(1);
}

io::Result<Process> fork_exec(Command& cmd, const ChildPipes& stdio, const Option<CStringArray>& envp) {
  pipe::Pipes err_pipe = KELM_TRY(pipe::anon_pipe());
  pid_t pid;
  {
    // Held across `fork` so that the child's copy of the environment is not caught halfway through
    // another thread's change. Parent and child each unlock their own copy.
    os::ENV_LOCK.raw_lock();
    pid = ::fork();
    os::ENV_LOCK.raw_unlock();
  }
  if (pid == -1) return Err(io::Error::last_os_error());
  if (pid == 0) child_after_fork(cmd, stdio, envp, err_pipe);

  { fd::FileDesc drop = ::std::move(err_pipe.write).into_fd(); }
  Process p(pid);
  u8 bytes[8];
  io::Result<usize> n = Ok(usize(0));
  // The parent has closed its write end, so this read blocks until the child either writes its
  // message or loses its own end in a successful `execvp`.
  for (;;) {
    n = err_pipe.read.read(Slice<u8>(bytes, 8));
    if (n.is_ok() || n.error().kind() != io::ErrorKind::Interrupted) break;
  }
  // End of file without a byte means the program was started. Anything else means the child is on
  // its way out, so it is reaped below before the message is checked, leaving no zombie.
  if (n.is_ok() && n.value() == 0) return Ok(::std::move(p));
  (void)p.wait().expect("wait() should either return Ok or panic");
  if (n.is_err()) KELM_PANIC("the CLOEXEC pipe failed: {:?}", n.error());
  if (n.value() != 8) ::kelm::core::panicking::panic("short read on the CLOEXEC pipe");
  Slice<const u8> footer(CLOEXEC_MSG_FOOTER, 4);
  Slice<const u8> got(bytes + 4, 4);
  KELM_ASSERT_EQ(footer, got, "Validation on the CLOEXEC pipe failed: {:?}", Slice<const u8>(bytes, 8));
  u32 code = (u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]);
  return Err(io::Error::from_raw_os_error(static_cast<i32>(code)));
}

}  // namespace

// Tests what `posix_spawnp` cannot be told to do. A changed `PATH` counts because `posix_spawnp`
// looks the program up in the caller's `PATH`, not in the child's block.
bool uses_posix_spawn(const Command& cmd) {
  if (cmd.get_gid().is_some() || cmd.get_uid().is_some() || cmd.env_saw_path() || !cmd.closures.is_empty())
    return false;
  if (cmd.get_cwd().is_some() && POSIX_SPAWN_FILE_ACTIONS_ADDCHDIR_NP.get().is_none()) return false;
  return true;
}

io::Result<Spawned> spawn(Command& cmd, Stdio default_, bool needs_stdin) {
  // Must come before the `saw_nul` test, since capturing the environment can itself set that flag.
  Option<CStringArray> envp = cmd.capture_env();
  if (cmd.get_saw_nul()) return Err(nul_error());
  // `io` dies at the end of this call, closing the child's copies of the
  // descriptors made for this spawn; on failure the parent's ends go too.
  SetupIo io = KELM_TRY(cmd.setup_io(::std::move(default_), needs_stdin));
  Option<io::Result<Process>> spawned = posix_spawn(cmd, io.theirs, envp);
  io::Result<Process> p = spawned.is_some() ? ::std::move(*spawned) : fork_exec(cmd, io.theirs, envp);
  Process process = KELM_TRY(::std::move(p));
  return Ok(Spawned{::std::move(process), ::std::move(io.ours)});
}

// Passes true for `needs_stdin`, so an unset standard input takes `default_` and not `Null`. The
// lock outlives `do_exec`, which puts the old environment array back before returning.
io::Error exec(Command& cmd, Stdio default_) {
  Option<CStringArray> envp = cmd.capture_env();
  if (cmd.get_saw_nul()) return nul_error();
  io::Result<SetupIo> io = cmd.setup_io(::std::move(default_), true);
  if (io.is_err()) return ::std::move(io).error();
  auto guard = os::env_lock();
  return do_exec(cmd, io.value().theirs, envp);
}

// Success only means the signal was sent: `status_` stays empty and the child still has to be
// reaped by `wait` or `try_wait`.
io::Result<Unit> Process::kill() {
  if (status_.is_some())
    return Err(io::Error::new_(io::ErrorKind::InvalidInput, Str("invalid argument: can't kill an exited process")));
  KELM_TRY(cvt(::kill(pid_, SIGKILL)));
  return Ok();
}

// The raw status is cached undecoded: a child that calls `exit(3)` gives 0x300, from which
// `code()` yields 3.
io::Result<ExitStatus> Process::wait() {
  if (status_.is_some()) return Ok(*status_);
  int status = 0;
  KELM_TRY(cvt_r([&] { return ::waitpid(pid_, &status, 0); }));
  status_ = Some(ExitStatus(status));
  return Ok(ExitStatus(status));
}

// With `WNOHANG`, `waitpid` returns 0 while the child is still running; nothing is cached then, so
// a later call asks again.
io::Result<Option<ExitStatus>> Process::try_wait() {
  if (status_.is_some()) return Ok(Some(*status_));
  int status = 0;
  pid_t r = KELM_TRY(cvt(::waitpid(pid_, &status, WNOHANG)));
  if (r == 0) return Ok(Option<ExitStatus>(None));
  status_ = Some(ExitStatus(status));
  return Ok(Some(ExitStatus(status)));
}

}  // namespace kelm::std::sys::unix::process
