// Child processes on this machine: real programs (/bin/true, /bin/sh, cat,
// env, pwd, sleep) and this test program itself started in a child mode,
// on both spawn roads (`posix_spawnp`, and fork/exec forced by a no-op
// `pre_exec` closure).
#include "std/src/process.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "std/src/sys/unix/os.hpp"
#include "support/panic.hpp"

using kelm::Slice;
using kelm::u32;
using kelm::u8;
using kelm::usize;
namespace process = kelm::std::process;
namespace io = kelm::std::io;
namespace sp = kelm::std::sys::unix::process;
using kelm::std::ffi::OsStr;
using kelm::std::path::Path;
using process::Command;
using process::Stdio;

// ---------------------------------------------------------------- child modes
//
// Started with KELM_PROCESS_CHILD=<mode>, this program does one job before
// the test framework starts, and exits.

namespace {

// Must be a multiple of SPEW_CHUNK, because the child writes whole chunks: 10 MiB / 64 KiB = 160
// of them. With a remainder, the last write would read past the buffer.
constexpr usize SPEW_BYTES = 10 << 20;
constexpr usize SPEW_CHUNK = 64 << 10;

// The child writes these bytes and the test computes them again, so no data has to be shared. At a
// given index the two streams always differ: index 0 gives 1 and 2. The i / 251 term and the
// modulus of 253 keep the sequence from repeating at chunk boundaries, so a lost, doubled or
// swapped chunk shows.
u8 pattern(usize i, int stream) { return u8((i * 7 + i / 251 + stream) % 253); }

// Loops because write may accept only part of the data. On failure it ends the whole process with
// code 90, so it may be called only in a child: from a child mode or from a pre_exec closure.
void write_all_fd(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) _exit(90);
    p += w;
    n -= size_t(w);
  }
}
void print(const std::string& s) { write_all_fd(1, s.data(), s.size()); }

// As a constructor this runs before main. Without the variable it returns and the tests run as
// usual; with it, each branch ends in _exit, so the framework never starts in the child. Exit code
// 90 means a failed write, 91 an unreadable descriptor directory and 92 an unknown mode.
__attribute__((constructor)) void child_mode() {
  const char* mode = getenv("KELM_PROCESS_CHILD");
  if (mode == nullptr) return;
  std::string m = mode;
  if (m == "fds") {
    // Every open descriptor but the one reading the listing.
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) _exit(91);
    std::vector<int> fds;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      // Opening the directory takes a descriptor of its own, which appears in the listing and has
      // to be left out.
      if (fd != dirfd(d)) fds.push_back(fd);
    }
    closedir(d);
    // Sorted as numbers, because the test compares the whole line with a list it builds in
    // ascending order.
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (int fd : fds) out += std::to_string(fd) + " ";
    print(out);
  } else if (m == "signals") {
    struct sigaction sa;
    // A null new action only reads the current one; the mask is read the same way below. Nothing
    // may be changed here, since the point is to report what exec handed over.
    sigaction(SIGPIPE, nullptr, &sa);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    bool empty = true;
    for (int s = 1; s < 32; ++s)
      if (sigismember(&mask, s) == 1) empty = false;
    print(std::string(sa.sa_handler == SIG_DFL ? "pipe:default" : "pipe:changed") + (empty ? " mask:empty" : " mask:set"));
  } else if (m == "spew") {
    // Alternating chunks to both streams, so a reader that waits on one
    // pipe while the other is full deadlocks.
    std::vector<char> a(SPEW_BYTES), b(SPEW_BYTES);
    for (usize i = 0; i < SPEW_BYTES; ++i) {
      a[i] = char(pattern(i, 1));
      b[i] = char(pattern(i, 2));
    }
    for (usize off = 0; off < SPEW_BYTES; off += SPEW_CHUNK) {
      write_all_fd(1, a.data() + off, SPEW_CHUNK);
      write_all_fd(2, b.data() + off, SPEW_CHUNK);
    }
  } else {
    // An unknown mode must not return, or the child would go on to run the whole test suite.
    _exit(92);
  }
  _exit(0);
}

std::string s(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }
template <class T>
std::string dbg(const T& v) {
  auto t = KELM_FORMAT("{:?}", v);
  return std::string(t.data(), t.len());
}
template <class T>
std::string disp(const T& v) {
  auto t = KELM_FORMAT("{}", v);
  return std::string(t.data(), t.len());
}
OsStr os(const std::string& p) { return OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(p.data()), p.size())); }

std::string self_exe() {
  char buf[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return std::string(buf, size_t(n));
}

// A command running this program in `mode`.
Command child(const char* mode) {
  Command c(os(self_exe()));
  // This variable is what turns the started copy into a child mode; without it the copy would run
  // all the tests again.
  c.env("KELM_PROCESS_CHILD", os(mode));
  return c;
}

// A command printing its real and effective user and group ids and its
// supplementary groups ("uid euid gid egid groups: g1 g2 ..."), as system
// programs that any user may run: a user switched to may not reach this
// test program or its library.
Command ids_command() {
  Command c("/bin/sh");
  // Prints real user, effective user, real group and effective group, then the supplementary
  // groups from the Groups line of /proc/self/status. `id -G` would not do, because it also lists
  // the primary group. With no supplementary groups the output ends right after "groups:".
  c.arg(kelm::Str("-c")).arg(kelm::Str("printf '%s %s %s %s groups:' \"$(id -ru)\" \"$(id -u)\" \"$(id -rg)\" \"$(id -g)\"; "
                           "for g in $(sed -n 's/^Groups:[[:space:]]*//p' /proc/self/status); do printf ' %s' \"$g\"; done"));
  return c;
}

enum class Road { Spawn, Fork };
const Road ROADS[] = {Road::Spawn, Road::Fork};
const char* name(Road r) { return r == Road::Spawn ? "posix_spawn" : "fork"; }

// Sends `c` down the road: a no-op `pre_exec` closure forces fork/exec.
Command& on(Command& c, Road r) {
  // A closure has to run in the child between fork and exec, which posix_spawn has no place for,
  // so its presence alone decides the road.
  if (r == Road::Fork) c.pre_exec([] { return io::Result<kelm::Unit>(kelm::Ok()); });
  // Checks the road really taken, or a test labelled "fork" could quietly exercise the other one.
  // A command that needs fork for another reason, such as a user id or a removed PATH, can't be
  // passed with Road::Spawn.
  EXPECT_EQ(sp::uses_posix_spawn(c.inner), r == Road::Spawn);
  return c;
}

// Only a failure to start or to collect the output counts as an error here. A child that exits
// with a nonzero code still gives an Output, so callers check the status themselves.
process::Output run(Command& c) {
  auto r = c.output();
  EXPECT_TRUE(r.is_ok()) << dbg(r.error());
  return std::move(r).value();
}

// True when this process has no child left to reap (no zombie remains).
bool no_children() {
  int st;
  // With WNOHANG, waitpid gives 0 while a child is running and a process id for one that has
  // ended. Only -1 with ECHILD means that no child exists at all. A zombie found here is reaped by
  // the call, so a second call could give a different answer.
  return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

// Owns a fresh directory and removes it with all its contents when it goes out of scope, so it
// must outlive every command that runs in it or from it.
struct TempDir {
  std::string path;
  TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/kelm_process_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { (void)system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name, const std::string& body, mode_t mode) const {
    std::string p = path + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete and no
    // longer open for writing before a test runs it.
    std::ofstream(p) << body;
    // Set explicitly, so the umask can't take away permission bits the test needs.
    chmod(p.c_str(), mode);
    return p;
  }
};

}  // namespace

// ---------------------------------------------------------------- exit status

TEST(ProcessStatus, ExitCodesOnBothRoads) {
  for (Road r : ROADS) {
    SCOPED_TRACE(name(r));
    Command t("/bin/true");
    auto ok = on(t, r).status();
    ASSERT_TRUE(ok.is_ok());
    EXPECT_TRUE(ok.value().success());
    EXPECT_EQ(ok.value().code(), kelm::Some(0));
    EXPECT_TRUE(ok.value().exit_ok().is_ok());

    Command three("/bin/sh");
    three.arg("-c").arg("exit 3");
    auto st = on(three, r).status();
    ASSERT_TRUE(st.is_ok());
    EXPECT_FALSE(st.value().success());
    EXPECT_EQ(st.value().code(), kelm::Some(3));
    EXPECT_TRUE(st.value().signal().is_none());
    EXPECT_EQ(disp(st.value()), "exit code: 3");
    // The raw wait status keeps the exit code in its second byte: 3 << 8 = 768.
    EXPECT_EQ(dbg(st.value()), "ExitStatus(ExitStatus(768))");
    auto e = st.value().exit_ok();
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(disp(e.error()), "process exited unsuccessfully: exit code: 3");
    EXPECT_EQ(e.error().code(), kelm::Some(3));
  }
  // Each call above must also have reaped its child.
  EXPECT_TRUE(no_children());
}

TEST(ProcessStatus, TextsOfRawStatusWords) {
  // A raw status word has the signal in its low seven bits, the core dump flag in 0x80 and the
  // exit code in the next byte. So 0xFF00 is exit code 255, and 0x80 | 11 is signal 11 with a core
  // image. Code and signal exclude each other, so one of the two is none in each row.
  struct Case {
    int raw;
    bool success;
    kelm::Option<int> code, signal;
    const char* display;
  } cases[] = {
      {0x0000, true, kelm::Some(0), kelm::None, "exit code: 0"},
      {0x0100, false, kelm::Some(1), kelm::None, "exit code: 1"},
      {0xFF00, false, kelm::Some(255), kelm::None, "exit code: 255"},
      {9, false, kelm::None, kelm::Some(9), "signal: 9"},
      {0x80 | 11, false, kelm::None, kelm::Some(11), "signal: 11 (core dumped)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto st = process::ExitStatus::from_raw(c.raw);
    EXPECT_EQ(st.success(), c.success);
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(st.signal(), c.signal);
    EXPECT_EQ(disp(st), c.display);
  }
  EXPECT_EQ(dbg(process::ExitCode::FAILURE), "ExitCode(1)");
  EXPECT_EQ(process::ExitCode::SUCCESS.as_i32(), 0);
}

TEST(ProcessStatus, SignalAndCoreDumpOfARealChild) {
  TempDir dir;
  Command c("/bin/sh");
  // "$$" is the shell's own process id, so the signal hits the very process being waited for.
  // Running in the temporary directory lets a core file with a relative name be removed along with
  // it.
  c.arg("-c").arg("kill -SEGV $$").current_dir(Path(os(dir.path)));
  c.pre_exec([] {
    // Raised in the child only; resource limits survive exec, so the shell gets the new value
    // while this process keeps its own.
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    return io::Result<kelm::Unit>(kelm::Ok());
  });
  auto st = c.status();
  ASSERT_TRUE(st.is_ok());
  EXPECT_EQ(st.value().signal(), kelm::Some(SIGSEGV));
  EXPECT_TRUE(st.value().code().is_none());
  // Comes after the signal checks, so those hold on every machine and only the core dump text is
  // skipped.
  if (!st.value().core_dumped()) GTEST_SKIP() << "this machine writes no core images";
  EXPECT_EQ(disp(st.value()), "signal: 11 (core dumped)");
}

// ---------------------------------------------------------------- spawn failures

TEST(ProcessSpawn, MissingOrUnexecutableProgramFailsOnBothRoads) {
  TempDir dir;
  // Without any execute bit, exec is refused even for root, so the case works whoever runs the
  // tests.
  std::string noexec = dir.file("noexec", "#!/bin/sh\necho hi\n", 0644);
  for (Road r : ROADS) {
    SCOPED_TRACE(name(r));
    Command missing("/nonexistent/kelm-no-such-program");
    auto e = on(missing, r).spawn();
    // The failure must come from the call that starts the program, not as the exit status of a
    // child. On the fork road this means the child's exec error has to get back to the parent.
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.error().kind(), io::ErrorKind::NotFound);
    EXPECT_EQ(e.error().raw_os_error(), kelm::Some(ENOENT));

    // A name without a slash is looked up in PATH, which is a different way to reach ENOENT.
    Command searched("kelm-no-such-program-in-path");
    auto e2 = on(searched, r).status();
    ASSERT_TRUE(e2.is_err());
    EXPECT_EQ(e2.error().raw_os_error(), kelm::Some(ENOENT));

    Command denied(os(noexec));
    auto e3 = on(denied, r).output();
    ASSERT_TRUE(e3.is_err());
    EXPECT_EQ(e3.error().kind(), io::ErrorKind::PermissionDenied);
  }
  EXPECT_TRUE(no_children());
}

TEST(ProcessSpawn, NulByteFailsEverySpawnWithoutTruncating) {
  const u8 with_nul[] = {'a', 0, 'b'};
  // Built with an explicit length; a C string would end at the zero byte and the test would pass a
  // plain "a".
  OsStr bad = OsStr::from_bytes(Slice<const u8>(with_nul, 3));
  Command by_arg("/bin/true");
  by_arg.arg(bad);
  Command by_program(bad);
  Command by_dir("/bin/true");
  by_dir.current_dir(Path(bad));
  Command by_env_value("/bin/true");
  by_env_value.env("A", bad);
  for (Command* c : {&by_arg, &by_program, &by_dir, &by_env_value}) {
    // The second attempt shows that the error stays with the command and is not used up by the
    // first.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto e = c->status();
      ASSERT_TRUE(e.is_err());
      EXPECT_EQ(e.error().kind(), io::ErrorKind::InvalidInput);
      EXPECT_EQ(disp(e.error()), "nul byte found in provided data");
    }
  }
  EXPECT_EQ(dbg(by_arg), "\"/bin/true\" \"<string-with-nul>\"");
  EXPECT_TRUE(no_children());
}

TEST(ProcessSpawn, FailingPreExecReportsItsErrorAndLeavesNoZombie) {
  Command custom("/bin/true");
  custom.pre_exec([] { return io::Result<kelm::Unit>(kelm::Err(io::Error::new_(io::ErrorKind::Other, kelm::Str("no")))); });
  auto e = custom.spawn();
  ASSERT_TRUE(e.is_err());
  // The closure's error carries no system error number, and the parent sees EINVAL. The second
  // command's error has one, EPERM, and that number arrives unchanged.
  EXPECT_EQ(e.error().raw_os_error(), kelm::Some(EINVAL));

  Command os_err("/bin/true");
  os_err.pre_exec([] { return io::Result<kelm::Unit>(kelm::Err(io::Error::from_raw_os_error(EPERM))); });
  auto e2 = os_err.status();
  ASSERT_TRUE(e2.is_err());
  EXPECT_EQ(e2.error().raw_os_error(), kelm::Some(EPERM));
  EXPECT_TRUE(no_children());
}

TEST(ProcessSpawn, PreExecClosuresRunInOrderInTheChild) {
  Command c("/bin/sh");
  c.arg("-c").arg("printf 3");
  c.pre_exec([] {
    // Written straight to descriptor 1, which has to be the capture pipe by now. The expected
    // "123" thus also shows that closures run after the streams are set up and before the shell
    // starts.
    write_all_fd(1, "1", 1);
    return io::Result<kelm::Unit>(kelm::Ok());
  });
  c.pre_exec([] {
    write_all_fd(1, "2", 1);
    return io::Result<kelm::Unit>(kelm::Ok());
  });
  process::Output out = run(c);
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(s(out.stdout.as_slice()), "123");
}

// ---------------------------------------------------------------- ids, descriptors, signals

TEST(ProcessSpawn, SwitchesToNobodyWithoutRootsGroups) {
  // Changing the group list and switching to another user both need privilege.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  // Give this process a supplementary group to lose (restored at the end).
  gid_t saved[64];
  int saved_n = getgroups(64, saved);
  ASSERT_GE(saved_n, 0);
  // The parent must hold some supplementary groups, or an empty list in the child would prove
  // nothing.
  gid_t mine[] = {0, 4};
  ASSERT_EQ(setgroups(2, mine), 0);
  Command c = ids_command();
  c.uid(pw->pw_uid).gid(pw->pw_gid);
  EXPECT_FALSE(sp::uses_posix_spawn(c.inner));
  process::Output out = run(c);
  EXPECT_TRUE(out.status.success()) << s(out.stderr.as_slice());
  std::string u = std::to_string(pw->pw_uid), g = std::to_string(pw->pw_gid);
  // Real and effective ids must both change; if only the effective ones did, the child could
  // switch back.
  EXPECT_EQ(s(out.stdout.as_slice()), u + " " + u + " " + g + " " + g + " groups:");
  // A user id alone: the groups are dropped all the same.
  Command only_uid = ids_command();
  only_uid.uid(pw->pw_uid);
  process::Output out2 = run(only_uid);
  // No group id was asked for, so both group ids stay 0 as inherited, yet the supplementary list
  // must be empty.
  EXPECT_EQ(s(out2.stdout.as_slice()), u + " " + u + " 0 0 groups:");
  EXPECT_EQ(setgroups(size_t(saved_n), saved), 0);
}

TEST(ProcessSpawn, ChildSeesOnlyTheStandardDescriptorsWhileAnotherThreadSpawns) {
  // Descriptors this process holds open while it spawns: a file and a
  // pipe of the library's own, all close-on-exec.
  auto file = kelm::std::fs::File::open(Path("/proc/self/exe"));
  ASSERT_TRUE(file.is_ok());
  auto held = kelm::std::sys::unix::pipe::anon_pipe();
  ASSERT_TRUE(held.is_ok());

  std::atomic<bool> stop{false};
  // This thread keeps opening pipes and starting children on both roads. A descriptor that was
  // open without close-on-exec even for a moment could then slip into a child started by the main
  // thread.
  std::thread other([&] {
    while (!stop.load()) {
      Command c("/bin/true");
      c.stdin(Stdio::piped()).stdout(Stdio::piped()).stderr(Stdio::null());
      auto ch = c.spawn();
      if (ch.is_ok()) (void)ch.value().wait();
      Command f("/bin/true");
      on(f, Road::Fork);
      (void)f.output();
    }
  });
  // Descriptors this test inherited open across exec from whoever started
  // it are not the library's to close; every other one must stay behind.
  std::string expected = "0 1 2 ";
  // F_GETFD gives -1 for a number that is not open. The flag check leaves out whatever the other
  // thread has open at this moment, as long as it is close-on-exec, and counting upwards matches
  // the child's sorted list.
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1 && !(flags & FD_CLOEXEC)) expected += std::to_string(fd) + " ";
  }
  for (Road r : ROADS) {
    SCOPED_TRACE(name(r));
    // A leak depends on how the two threads interleave, so one round would prove little.
    for (int i = 0; i < 30; ++i) {
      Command c = child("fds");
      process::Output out = run(on(c, r));
      EXPECT_EQ(s(out.stdout.as_slice()), expected);
      // Stops at the first mismatch on this road, so one leak is not reported thirty times.
      if (s(out.stdout.as_slice()) != expected) break;
    }
  }
  stop = true;
  // Destroying a thread that is still joinable terminates the program, and the loop reads `stop`
  // by reference, so it has to end before this scope does.
  other.join();
}

TEST(ProcessSpawn, ChildStartsWithDefaultSigpipeAndEmptyMask) {
  struct sigaction ignore = {}, saved;
  // Ignored signals and the blocked mask both survive exec. Setting them here means the child
  // reports the defaults only if spawning resets them.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  for (Road r : ROADS) {
    SCOPED_TRACE(name(r));
    Command c = child("signals");
    process::Output out = run(on(c, r));
    EXPECT_EQ(s(out.stdout.as_slice()), "pipe:default mask:empty");
  }
  // Both settings outlive this test, so they are put back for the ones that follow.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &saved, nullptr);
}

// ---------------------------------------------------------------- streams

TEST(ProcessOutput, TenMebibytesOnBothStreamsArriveInOrder) {
  for (Road r : ROADS) {
    SCOPED_TRACE(name(r));
    Command c = child("spew");
    process::Output out = run(on(c, r));
    EXPECT_TRUE(out.status.success());
    // The lengths are asserted first because the loop below indexes both buffers up to SPEW_BYTES.
    ASSERT_EQ(out.stdout.len(), SPEW_BYTES);
    ASSERT_EQ(out.stderr.len(), SPEW_BYTES);
    // SPEW_BYTES stands for "no wrong byte". The loop stops at the first mismatch, so a shifted
    // stream gives one report with its position and not millions.
    usize bad = SPEW_BYTES;
    for (usize i = 0; i < SPEW_BYTES && bad == SPEW_BYTES; ++i)
      if (out.stdout[i] != pattern(i, 1) || out.stderr[i] != pattern(i, 2)) bad = i;
    EXPECT_EQ(bad, SPEW_BYTES) << "first wrong byte";
  }
}

TEST(ProcessOutput, PipedStdinFileAndNullStreams) {
  // stdin piped through cat back to a piped stdout.
  Command cat("cat");
  cat.stdin(Stdio::piped()).stdout(Stdio::piped());
  auto ch = cat.spawn();
  ASSERT_TRUE(ch.is_ok());
  process::Child c = std::move(ch).value();
  ASSERT_TRUE(c.stdin.is_some() && c.stdout.is_some() && c.stderr.is_none());
  EXPECT_EQ(dbg(c), "Child { stdin: Some(ChildStdin { .. }), stdout: Some(ChildStdout { .. }), stderr: None }");
  // Five bytes fit into the pipe's buffer, so this write completes even if cat has not started
  // reading yet.
  ASSERT_TRUE(c.stdin->write_all(Slice<const u8>(reinterpret_cast<const u8*>("hello"), 5)).is_ok());
  // cat ends only at end of input, so this call has to close the child's standard input before it
  // waits, or both sides would wait forever.
  auto out = std::move(c).wait_with_output();
  ASSERT_TRUE(out.is_ok());
  EXPECT_EQ(s(out.value().stdout.as_slice()), "hello");
  EXPECT_TRUE(out.value().stderr.is_empty());

  // output(): standard input is /dev/null, so cat ends at once.
  Command cat2("cat");
  process::Output o2 = run(cat2);
  EXPECT_TRUE(o2.status.success());
  EXPECT_TRUE(o2.stdout.is_empty());

  // stdout into a file; stderr to /dev/null.
  TempDir dir;
  std::string path = dir.path + "/out";
  auto f = kelm::std::fs::File::create(Path(os(path)));
  ASSERT_TRUE(f.is_ok());
  Command sh("/bin/sh");
  sh.arg("-c").arg("echo to-file; echo lost >&2");
  // Streams set by hand take precedence over the capture that output() would set up, so both
  // captured buffers come back empty.
  sh.stdout(Stdio::from(std::move(f).value())).stderr(Stdio::null());
  process::Output o3 = run(sh);
  EXPECT_TRUE(o3.stdout.is_empty() && o3.stderr.is_empty());
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "to-file");

  // One child's output as the next one's input.
  Command first("/bin/sh");
  first.arg("-c").arg("echo b; echo a").stdout(Stdio::piped());
  auto p1 = first.spawn();
  ASSERT_TRUE(p1.is_ok());
  process::Child producer = std::move(p1).value();
  Command sort("sort");
  sort.stdin(Stdio::from(std::move(*producer.stdout)));
  // The handle now belongs to the next command; clearing the field leaves the producer without a
  // moved-from stream.
  producer.stdout = kelm::None;
  process::Output sorted = run(sort);
  EXPECT_EQ(s(sorted.stdout.as_slice()), "a\nb\n");
  // The producer was started by spawn, so it has to be waited for separately; running sort does
  // not reap it.
  EXPECT_TRUE(producer.wait().value().success());
}

TEST(ProcessOutput, DebugShowsTextOrBytes) {
  process::Output o{process::ExitStatus::from_raw(0), kelm::alloc::vec::Vec<u8>::from({'h', 'i'}),
                    kelm::alloc::vec::Vec<u8>::from({0xFF, 0x01})};
  // Text that is valid UTF-8 prints as a string. 0xFF is not, so that stream prints as a list of
  // byte values.
  EXPECT_EQ(dbg(o), "Output { status: ExitStatus(ExitStatus(0)), stdout: \"hi\", stderr: [255, 1] }");
  EXPECT_EQ(dbg(Stdio::piped()), "Stdio { .. }");
}

// ---------------------------------------------------------------- waiting

TEST(ProcessWait, KillThenWaitTryWaitAndCachedStatus) {
  Command sleep("/bin/sleep");
  sleep.arg("100");
  auto ch = sleep.spawn();
  ASSERT_TRUE(ch.is_ok());
  process::Child c = std::move(ch).value();
  EXPECT_GT(c.id(), 0u);
  // The child sleeps far longer than the test takes, so an immediate "no status yet" is the
  // expected answer here, and not an error.
  auto running = c.try_wait();
  ASSERT_TRUE(running.is_ok());
  EXPECT_TRUE(running.value().is_none());
  ASSERT_TRUE(c.kill().is_ok());
  // kill only sends the signal; the child stays a zombie until this call collects its status.
  auto st = c.wait();
  ASSERT_TRUE(st.is_ok());
  EXPECT_EQ(st.value().signal(), kelm::Some(SIGKILL));
  EXPECT_TRUE(st.value().code().is_none());
  EXPECT_EQ(disp(st.value()), "signal: 9");
  // The child is already reaped, so the system could no longer answer; the status has to come from
  // the one kept in the Child.
  auto again = c.wait();
  ASSERT_TRUE(again.is_ok());
  EXPECT_EQ(again.value(), st.value());
  auto cached = c.try_wait();
  ASSERT_TRUE(cached.is_ok() && cached.value().is_some());
  EXPECT_EQ(*cached.value(), st.value());
  // Once a child is reaped, its process id may be given to another process, so kill must refuse
  // and not send the signal.
  auto k = c.kill();
  ASSERT_TRUE(k.is_err());
  EXPECT_EQ(k.error().kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(disp(k.error()), "invalid argument: can't kill an exited process");

  // try_wait alone reaps a child that has ended.
  Command t("/bin/true");
  process::Child done = t.spawn().unwrap();
  kelm::Option<process::ExitStatus> got = kelm::None;
  // Polls once per millisecond for about five seconds at most, so a child that is never reaped
  // fails the test instead of hanging it.
  for (int i = 0; i < 5000 && got.is_none(); ++i) {
    got = done.try_wait().unwrap();
    if (got.is_none()) usleep(1000);
  }
  ASSERT_TRUE(got.is_some());
  EXPECT_TRUE(got->success());
  // A status collected by try_wait blocks a later kill just as one from wait does.
  EXPECT_TRUE(done.kill().is_err());
  EXPECT_TRUE(no_children());
}

// ---------------------------------------------------------------- environment and directory

namespace {

std::vector<std::string> lines(const kelm::alloc::vec::Vec<u8>& v) {
  std::vector<std::string> out;
  std::string all = s(v.as_slice()), cur;
  // A line is stored only when its newline is met, so "a\nb" gives just "a". Text without a final
  // newline would be dropped.
  for (char ch : all) {
    if (ch == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  return out;
}

// The parent's environment as "k=v" entries sorted by name, with `edit`
// applied.
std::vector<std::string> parent_env_sorted() {
  std::vector<std::pair<std::string, std::string>> kv;
  for (auto& p : kelm::std::sys::unix::os::env()) kv.emplace_back(s(p.first.as_bytes()), s(p.second.as_bytes()));
  // A stable sort keeps entries with the same name in their original order, which the loop below
  // depends on.
  std::stable_sort(kv.begin(), kv.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  // An entry is kept only if the next one has a different name, so the last duplicate wins: A=1
  // followed by A=2 leaves A=2.
  for (size_t i = 0; i < kv.size(); ++i)
    if (i + 1 == kv.size() || kv[i + 1].first != kv[i].first) out.push_back(kv[i].first + "=" + kv[i].second);
  return out;
}

}  // namespace

TEST(ProcessEnv, ChildSeesTheEditedSortedBlock) {
  setenv("KELM_ZZ_PARENT", "p", 1);
  setenv("KELM_GONE", "x", 1);
  for (Road r : ROADS) {
    SCOPED_TRACE(name(r));
    // A set and a removal: the parent's environment plus A=1, sorted.
    Command c("/usr/bin/env");
    // The later removal has to beat both the value set just before it and the one the parent
    // holds.
    c.env("A", "1").env("KELM_GONE", "y").env_remove("KELM_GONE");
    process::Output out = run(on(c, r));
    std::vector<std::string> want;
    for (auto& e : parent_env_sorted())
      if (e.rfind("KELM_GONE=", 0) != 0) want.push_back(e);
    want.push_back("A=1");
    // Compares names only. As whole strings, "A1=x" would sort before "A=1" because '1' is lower
    // than '=', although the name "A" comes before "A1".
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
    });
    EXPECT_EQ(lines(out.stdout), want);

    // Nothing changed: inherited as it is.
    Command same("/usr/bin/env");
    process::Output inherited = run(on(same, r));
    auto got = lines(inherited.stdout);
    EXPECT_NE(std::find(got.begin(), got.end(), "KELM_ZZ_PARENT=p"), got.end());
  }
  // Cleared, then PATH: exactly that, found through the child's own PATH.
  Command clean("env");
  clean.env_clear().env("PATH", "/bin").env_remove("X");
  EXPECT_TRUE(clean.inner.env_saw_path());
  // After a clear there is nothing left to remove, so removing X leaves no entry and only PATH is
  // counted.
  EXPECT_EQ(clean.get_envs().len(), 1u);
  process::Output out = run(clean);
  EXPECT_EQ(lines(out.stdout), std::vector<std::string>{"PATH=/bin"});

  // Removing PATH sends the command down the fork road; an absolute
  // program is still found.
  Command no_path("/usr/bin/env");
  no_path.env_remove("PATH");
  EXPECT_FALSE(sp::uses_posix_spawn(no_path.inner));
  auto np = lines(run(no_path).stdout);
  EXPECT_TRUE(std::none_of(np.begin(), np.end(), [](auto& l) { return l.rfind("PATH=", 0) == 0; }));
  unsetenv("KELM_ZZ_PARENT");
  unsetenv("KELM_GONE");
}

TEST(ProcessEnv, ProgramIsSearchedInTheChildsPath) {
  TempDir dir;
  dir.file("kelm-only-here", "#!/bin/sh\necho found-here\n", 0755);
  Command c("kelm-only-here");
  // PATH names only the temporary directory. The script still runs, because its interpreter is
  // given by absolute path and echo is built into the shell.
  c.env_clear().env("PATH", os(dir.path));
  process::Output out = run(c);
  EXPECT_EQ(s(out.stdout.as_slice()), "found-here\n");
  // The parent's PATH does not have it.
  Command plain("kelm-only-here");
  // The counterpart: the same name is not found through the parent's PATH, so the success above
  // came from the child's.
  EXPECT_EQ(plain.status().error().kind(), io::ErrorKind::NotFound);
}

TEST(ProcessEnv, WorkingDirectoryWithAndWithoutTheSpawnChdirCall) {
  TempDir dir;
  // A reference, because the test swaps the process-wide entry that the spawn code consults for
  // this optional C library call.
  auto& slot = sp::POSIX_SPAWN_FILE_ACTIONS_ADDCHDIR_NP;
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "addchdir present" : "addchdir absent");
    slot.reset_for_test();
    // A null entry stands for a C library without the call. Changing the directory then needs the
    // fork road, and both results below must stay the same.
    if (!present) slot.set_for_test(nullptr);
    Command pwd("/bin/pwd");
    pwd.current_dir(Path(os(dir.path)));
    if (present && slot.get().is_none()) GTEST_SKIP() << "the C library lacks the call";
    EXPECT_EQ(sp::uses_posix_spawn(pwd.inner), present);
    process::Output out = run(pwd);
    EXPECT_EQ(s(out.stdout.as_slice()), dir.path + "\n");

    Command bad("/bin/pwd");
    bad.current_dir(Path("/nonexistent/kelm-dir"));
    auto e = bad.status();
    ASSERT_TRUE(e.is_err());
    // A missing directory is reported with the same error number as a missing program, on either
    // road.
    EXPECT_EQ(e.error().raw_os_error(), kelm::Some(ENOENT));
  }
  // The entry is shared by the whole process, so the null one must not remain for later tests.
  slot.reset_for_test();
}

// ---------------------------------------------------------------- builder accessors

TEST(ProcessCommand, AccessorsAndDebugForms) {
  Command c("ls");
  c.arg("-l");
  EXPECT_EQ(dbg(c), "\"ls\" \"-l\"");
  c.arg0("list");
  // Once the name passed to the program differs from the program itself, the program is shown in
  // brackets first. The arguments listed below still leave that name out.
  EXPECT_EQ(dbg(c), "[\"ls\"] \"list\" \"-l\"");
  EXPECT_EQ(s(c.get_program().as_bytes()), "ls");
  std::vector<std::string> a;
  for (OsStr x : c.get_args()) a.push_back(s(x.as_bytes()));
  EXPECT_EQ(a, std::vector<std::string>{"-l"});
  EXPECT_EQ(c.get_args().len(), 1u);
  EXPECT_EQ(dbg(c.get_args()), "CommandArgs { inner: [\"-l\"] }");
  EXPECT_TRUE(c.get_current_dir().is_none());
  c.current_dir(Path("/a")).current_dir(Path("/tmp"));
  // The directory is replaced by the second call, not joined to the first.
  EXPECT_EQ(s(c.get_current_dir()->as_os_str().as_bytes()), "/tmp");
  c.env("B", "2").env_remove("A");
  // Entries come out sorted by name and not in call order, and a removal is listed as None.
  EXPECT_EQ(dbg(c.get_envs()), "CommandEnvs { iter: [(\"A\", None), (\"B\", Some(\"2\"))] }");
  std::vector<std::string> seen;
  for (auto kv : c.get_envs()) seen.push_back(s(kv.first.as_bytes()) + (kv.second.is_some() ? "+" : "-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"A-", "B+"}));
  EXPECT_EQ(dbg(c.inner.get_env()), "CommandEnv { clear: false, saw_path: false, vars: {\"A\": None, \"B\": Some(\"2\")} }");
}

TEST(ProcessExec, ReplacesTheProcessOrReturnsTheError) {
  // Both in a forked copy of this test, so its own state stays untouched.
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    Command c("/bin/sh");
    c.arg("-c").arg("exit 7");
    (void)c.exec();
    // Reached only if exec returns. Code 99 can't be mistaken for the shell's 7, and _exit keeps
    // the forked copy from running the remaining tests.
    _exit(99);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 7);

  pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    Command c("/nonexistent/kelm-no-such-program");
    io::Error e = c.exec();
    // The forked child can't report a failed check to the parent's test run, so it compares the
    // error itself and passes the outcome on as its exit code.
    _exit(e.raw_os_error() == kelm::Some(ENOENT) ? 0 : 98);
  }
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(WEXITSTATUS(st), 0);

  Command nul("/bin/true");
  const u8 b[] = {'x', 0};
  nul.arg(OsStr::from_bytes(Slice<const u8>(b, 2)));
  // Called in the test process itself: the zero byte must be refused before anything is replaced,
  // or the test program would be gone.
  EXPECT_EQ(disp(nul.exec()), "nul byte found in provided data");
}

TEST(Process, IdsOfThisProcess) {
  EXPECT_EQ(process::id(), u32(getpid()));
  EXPECT_EQ(process::parent_id(), u32(getppid()));
}
