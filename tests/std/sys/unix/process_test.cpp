// The platform side of commands: the recorded environment changes, the
// choice of spawn road, the stream set-up, pipes, and the fork road's error
// pipe when the child sends a malformed message.
#include "std/src/sys/unix/process/process_unix.hpp"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "alloc/src/fmt.hpp"
#include "std/src/process.hpp"
#include "support/panic.hpp"

using kelm::Slice;
using kelm::u8;
using kelm::usize;
namespace io = kelm::std::io;
namespace sp = kelm::std::sys::unix::process;
namespace pipe_ = kelm::std::sys::unix::pipe;
using kelm::std::ffi::OsStr;
using kelm::std::sys_common::process::CommandEnv;

namespace {

// Copies by length, so zero bytes inside the data survive.
std::string s(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }
template <class T>
std::string dbg(const T& v) {
  auto t = KELM_FORMAT("{:?}", v);
  return std::string(t.data(), t.len());
}

// Pass only an open descriptor: for a closed one `fcntl` returns -1, whose set bits include
// `FD_CLOEXEC`, and the answer would be true.
bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// With `WNOHANG`, `waitpid` returns 0 for a running child and a pid for an ended one. Only ECHILD
// shows that none is left, neither running nor waiting to be reaped.
bool no_children() {
  int st;
  return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(CommandEnv, RecordsSetsRemovalsAndClear) {
  CommandEnv e;
  EXPECT_TRUE(e.is_unchanged());
  EXPECT_TRUE(e.capture_if_changed().is_none());
  e.set("B", "2");
  e.remove("A");
  e.set("path", "/x");  // not PATH: the name is case-sensitive
  EXPECT_FALSE(e.saw_path);
  // The entries print in name order, though B was set before A. A removal stays as `None`, because
  // the parent's variable would otherwise be inherited.
  EXPECT_EQ(dbg(e), "CommandEnv { clear: false, saw_path: false, vars: {\"A\": None, \"B\": Some(\"2\"), \"path\": Some(\"/x\")} }");

  e.remove("PATH");
  EXPECT_TRUE(e.saw_path);
  e.clear();
  EXPECT_TRUE(e.vars.is_empty());
  EXPECT_TRUE(e.saw_path);  // kept across clear
  EXPECT_FALSE(e.is_unchanged());
  e.remove("X");  // a cleared environment has no X: no entry at all
  EXPECT_TRUE(e.vars.is_empty());
  e.set("K", "v");
  auto captured = e.capture_if_changed();
  ASSERT_TRUE(captured.is_some());
  EXPECT_EQ(dbg(*captured), "{\"K\": \"v\"}");

  CommandEnv only_clear;
  only_clear.clear();
  // Clearing takes the parent's PATH away too, so the path counts as changed although no entry
  // ever named it.
  EXPECT_TRUE(only_clear.have_changed_path());
  EXPECT_FALSE(only_clear.saw_path);
}

TEST(CommandEnv, CaptureAppliesChangesToTheParentsVariables) {
  setenv("KELM_CAPTURE_KEEP", "k", 1);
  setenv("KELM_CAPTURE_DROP", "d", 1);
  CommandEnv e;
  e.remove("KELM_CAPTURE_DROP");
  e.set("KELM_CAPTURE_KEEP", "new");
  auto m = e.capture();
  EXPECT_EQ(dbg(m.get(kelm::std::ffi::OsString::from("KELM_CAPTURE_KEEP"))), "Some(\"new\")");
  EXPECT_TRUE(m.get(kelm::std::ffi::OsString::from("KELM_CAPTURE_DROP")).is_none());
  // PATH was neither set nor removed here, so it can only come from the parent's environment; the
  // test needs to run with PATH defined.
  EXPECT_TRUE(m.get(kelm::std::ffi::OsString::from("PATH")).is_some());
  unsetenv("KELM_CAPTURE_KEEP");
  unsetenv("KELM_CAPTURE_DROP");
}

TEST(PlatformCommand, EnvBlockIsSortedAndLeavesOutEntriesWithNul) {
  sp::Command c(OsStr("/bin/true"));
  // Without the clear, the parent's variables would join the block and the exact length below
  // would not hold.
  c.env_mut().clear();
  c.env_mut().set("b", "2");
  c.env_mut().set("a", "1");
  const u8 bad[] = {'x', 0, 'y'};
  // The length is given explicitly because a conversion from a C string would stop after the x.
  c.env_mut().set("c", OsStr::from_bytes(Slice<const u8>(bad, 3)));
  // Storing the bad value raises no flag; the zero byte is noticed when the block is built.
  EXPECT_FALSE(c.get_saw_nul());
  auto block = c.capture_env();
  ASSERT_TRUE(block.is_some());
  EXPECT_TRUE(c.get_saw_nul());
  // The length leaves out the closing null pointer, which sits at index 2.
  ASSERT_EQ(block->len(), 2u);
  EXPECT_STREQ(block->as_ptr()[0], "a=1");
  EXPECT_STREQ(block->as_ptr()[1], "b=2");
  EXPECT_EQ(block->as_ptr()[2], nullptr);
}

TEST(PlatformCommand, ArgvMirrorsArgsThroughGrowth) {
  sp::Command c(OsStr("prog"));
  // The program name plus 100 arguments make 101 strings, so the closing null pointer belongs at
  // index 101. That many appends force the storage to grow, and the pointers must still match
  // their strings afterwards.
  for (int i = 0; i < 100; ++i) c.arg(i % 2 ? OsStr("odd") : OsStr("even"));
  c.set_arg_0("zero");
  char* const* argv = c.get_argv().as_ptr();
  // Only the name shown to the child changes; the program to be run stays "prog".
  EXPECT_STREQ(argv[0], "zero");
  EXPECT_STREQ(c.get_program_cstr().as_ptr(), "prog");
  for (int i = 0; i < 100; ++i) EXPECT_STREQ(argv[i + 1], i % 2 ? "odd" : "even");
  EXPECT_EQ(argv[101], nullptr);
}

// Asserts the choice only and starts no process. Changes to ordinary variables keep the spawn
// road, while anything that touches PATH, the ids or a closure needs the fork road.
TEST(PlatformCommand, SpawnRoadIsChosenByWhatTheCommandAsks) {
  auto& chdir_slot = sp::POSIX_SPAWN_FILE_ACTIONS_ADDCHDIR_NP;
  struct Case {
    const char* what;
    void (*edit)(sp::Command&);
    bool spawn_road;
  } cases[] = {
      {"plain", [](sp::Command&) {}, true},
      {"env set", [](sp::Command& c) { c.env_mut().set("A", "1"); }, true},
      {"env removed", [](sp::Command& c) { c.env_mut().remove("A"); }, true},
      {"PATH set", [](sp::Command& c) { c.env_mut().set("PATH", "/bin"); }, false},
      {"PATH removed", [](sp::Command& c) { c.env_mut().remove("PATH"); }, false},
      {"env cleared", [](sp::Command& c) { c.env_mut().clear(); }, false},
      {"uid", [](sp::Command& c) { c.set_uid(0); }, false},
      {"gid", [](sp::Command& c) { c.set_gid(0); }, false},
      {"pre_exec",
       [](sp::Command& c) {
         auto f = [] { return io::Result<kelm::Unit>(kelm::Ok()); };
         c.pre_exec(kelm::alloc::boxed::Box<sp::PreExec>(kelm::alloc::boxed::Box<sp::PreExecFn<decltype(f)>>::make(f)));
       },
       false},
  };
  // Each case edits a fresh command, so no request carries over into the next row.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    sp::Command c(OsStr("/bin/true"));
    k.edit(c);
    EXPECT_EQ(sp::uses_posix_spawn(c), k.spawn_road);
  }
  sp::Command with_dir(OsStr("/bin/true"));
  with_dir.set_cwd("/");
  chdir_slot.reset_for_test();
  // Whether the function exists depends on the C library, so the expectation is the slot's own
  // answer and not a fixed value.
  EXPECT_EQ(sp::uses_posix_spawn(with_dir), chdir_slot.get().is_some());
  // A null pointer stands for a C library without the function; a working directory then forces
  // the fork road.
  chdir_slot.set_for_test(nullptr);
  EXPECT_FALSE(sp::uses_posix_spawn(with_dir));
  chdir_slot.reset_for_test();
}

TEST(PlatformCommand, SetupIoGivesCopiesOfStandardDescriptorsAndPipes) {
  sp::Command c(OsStr("/bin/true"));
  // The number is kept for the comparison further down; ownership goes to the command with the
  // `FileDesc`.
  int one = dup(1);
  c.set_stdout(sp::Stdio::from_fd(kelm::std::sys::unix::fd::FileDesc(one)));
  c.set_stderr(sp::Stdio::from_fd(kelm::std::sys::unix::fd::FileDesc(dup(2))));
  // Replacing a choice closes the descriptor it owned.
  int replaced = dup(2);
  c.set_stdin(sp::Stdio::from_fd(kelm::std::sys::unix::fd::FileDesc(replaced)));
  c.set_stdin(sp::Stdio::make_pipe());
  // Checked before anything else is opened, since the kernel hands out the lowest free number and
  // could reuse this one.
  EXPECT_EQ(fcntl(replaced, F_GETFD), -1);

  // An `Fd` choice that is itself 0, 1 or 2 gets a close-on-exec copy.
  sp::Command std_fd(OsStr("/bin/true"));
  // The command below takes ownership of descriptor 0 and will close it, so a copy is needed to
  // restore standard input.
  int saved0 = dup(0);
  std_fd.set_stdout(sp::Stdio::from_fd(kelm::std::sys::unix::fd::FileDesc(0)));
  {
    auto io0 = std_fd.setup_io(sp::Stdio::inherit(), true);
    ASSERT_TRUE(io0.is_ok());
    auto fd = io0.value().theirs.stdout.fd();
    ASSERT_TRUE(fd.is_some());
    // A source above 2 cannot be overwritten while the child's own 0, 1 and 2 are being put in
    // place.
    EXPECT_GT(*fd, 2);
    EXPECT_TRUE(cloexec(*fd));
    EXPECT_EQ(io0.value().theirs.stdout.tag(), sp::ChildStdio::Tag::Owned);
    // Nothing was recorded for standard input, so the default passed to `setup_io` applies.
    EXPECT_EQ(io0.value().theirs.stdin.tag(), sp::ChildStdio::Tag::Inherit);
  }
  std_fd.set_stdout(sp::Stdio::inherit());  // closes descriptor 0
  dup2(saved0, 0);
  close(saved0);

  auto r = c.setup_io(sp::Stdio::inherit(), true);
  ASSERT_TRUE(r.is_ok());
  sp::SetupIo& io = r.value();
  // A descriptor above 2 is handed on by number, without a copy; the command goes on owning it.
  EXPECT_EQ(io.theirs.stdout.tag(), sp::ChildStdio::Tag::Explicit);
  EXPECT_EQ(io.theirs.stdout.fd(), kelm::Some(one));
  ASSERT_TRUE(io.ours.stdin.is_some());
  // The parent gets an end only where a pipe was asked for, here standard input alone.
  EXPECT_TRUE(io.ours.stdout.is_none() && io.ours.stderr.is_none());
  int child_in = *io.theirs.stdin.fd();
  EXPECT_TRUE(cloexec(child_in) && cloexec(io.ours.stdin->fd().raw()));
  // The child's end is the read end of the pipe whose write end we keep.
  ASSERT_EQ(io.ours.stdin->write(Slice<const u8>(reinterpret_cast<const u8*>("x"), 1)).unwrap(), 1u);
  char got = 0;
  ASSERT_EQ(read(child_in, &got, 1), 1);
  EXPECT_EQ(got, 'x');

  // Without standard input needed and nothing recorded: /dev/null.
  sp::Command plain(OsStr("/bin/true"));
  // The false argument says standard input is not needed, which outranks the pipe default for that
  // stream. The other two streams still get pipes.
  auto n = plain.setup_io(sp::Stdio::make_pipe(), false);
  ASSERT_TRUE(n.is_ok());
  EXPECT_TRUE(n.value().ours.stdin.is_none());
  EXPECT_TRUE(n.value().ours.stdout.is_some() && n.value().ours.stderr.is_some());
  char link[64] = {};
  std::string path = "/proc/self/fd/" + std::to_string(*n.value().theirs.stdin.fd());
  // `readlink` writes no terminator; the zeroed buffer and the spared last byte provide it.
  ASSERT_GT(readlink(path.c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "/dev/null");
  EXPECT_TRUE(cloexec(*n.value().theirs.stdin.fd()));
}

TEST(Pipe, EndsAreCloseOnExecAndRead2CollectsBoth) {
  auto p = pipe_::anon_pipe();
  ASSERT_TRUE(p.is_ok());
  EXPECT_TRUE(cloexec(p.value().read.fd().raw()) && cloexec(p.value().write.fd().raw()));
  // Two bytes fit in the pipe's buffer, so one thread can write and then read without blocking.
  // The read returns the 2 bytes there are and does not wait to fill all 4.
  ASSERT_EQ(p.value().write.write(Slice<const u8>(reinterpret_cast<const u8*>("ab"), 2)).unwrap(), 2u);
  u8 buf[4];
  EXPECT_EQ(p.value().read.read(Slice<u8>(buf, 4)).unwrap(), 2u);

  // Two writers filling their pipes in turn, far past a pipe's capacity.
  auto a = pipe_::anon_pipe().unwrap();
  auto b = pipe_::anon_pipe().unwrap();
  // 1 << 20 is 1048576 bytes per pipe, written as 256 chunks of 4096. Reading one pipe to its end
  // before the other would hang: the writer would block on the full second pipe while the reader
  // waited on the first.
  constexpr usize N = 1 << 20;
  // The thread owns both write ends; they close when its closure is destroyed, which gives `read2`
  // its end of file.
  std::thread writer([wa = std::move(a.write), wb = std::move(b.write)]() mutable {
    std::string chunk(4096, 'a'), chunk_b(4096, 'b');
    for (usize i = 0; i < N / 4096; ++i) {
      (void)wa.fd().write(Slice<const u8>(reinterpret_cast<const u8*>(chunk.data()), chunk.size()));
      (void)wb.fd().write(Slice<const u8>(reinterpret_cast<const u8*>(chunk_b.data()), chunk_b.size()));
    }
  });
  kelm::alloc::vec::Vec<u8> va, vb;
  auto r = pipe_::read2(std::move(a.read), va, std::move(b.read), vb);
  // Joining before `read2` would hang, since the writer cannot finish until the pipes are drained.
  writer.join();
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(va.len(), N);
  EXPECT_EQ(vb.len(), N);
  EXPECT_EQ(s(va.as_slice()), std::string(N, 'a'));
  EXPECT_EQ(s(vb.as_slice()), std::string(N, 'b'));
}

namespace {

// A `pre_exec` closure that sends `msg` down every pipe this child has
// open above 2 (only the error pipe's write end, in these tests) and ends
// the child before it can report anything itself.
template <usize N>
auto send_and_exit(const u8 (&msg)[N], usize len) {
  // The array is captured by reference, so it must outlive the closure; the callers use static
  // arrays. The closure runs in the forked child.
  return [&msg, len] {
    for (int fd = 3; fd < 1024; ++fd) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)!write(fd, msg, len);
    }
    // `_exit` skips the exit handlers and stream buffers copied from the parent. The return after
    // it only gives the closure its result type.
    _exit(0);
    return io::Result<kelm::Unit>(kelm::Ok());
  };
}

}  // namespace

TEST(ForkRoad, MalformedErrorMessagesPanicAfterReapingTheChild) {
  // A full message has 8 bytes: a big-endian error number in four, then the footer "NOEX". This
  // one stops after 3.
  static const u8 short_msg[] = {0, 0, 0};
  // Only the footer is wrong: the panic text shows 78, 79, 69, 88 (NOEX) against 78, 79, 80, 69
  // (NOPE).
  static const u8 bad_footer[] = {0, 0, 0, 2, 'N', 'O', 'P', 'E'};
  // The bytes 0, 0, 0, 13 give error number 13, which is EACCES on Linux.
  static const u8 good[] = {0, 0, 0, 13, 'N', 'O', 'E', 'X'};
  {
    kelm::std::process::Command c("/bin/true");
    c.pre_exec(send_and_exit(short_msg, 3));
    EXPECT_EQ(kelm::test::panic_message([&] { (void)c.spawn(); }), "short read on the CLOEXEC pipe");
    // The panic must not leave a zombie behind, so the child has to be reaped before it is raised.
    EXPECT_TRUE(no_children());
  }
  {
    kelm::std::process::Command c("/bin/true");
    c.pre_exec(send_and_exit(bad_footer, 8));
    std::string m = kelm::test::panic_message([&] { (void)c.spawn(); });
    EXPECT_EQ(m,
              "assertion failed: `(left == right)`\n  left: `[78, 79, 69, 88]`,\n right: `[78, 79, 80, 69]`: "
              "Validation on the CLOEXEC pipe failed: [0, 0, 0, 2, 78, 79, 80, 69]");
    EXPECT_TRUE(no_children());
  }
  {
    // A well-formed message is the error, whatever ended the child.
    kelm::std::process::Command c("/bin/true");
    c.pre_exec(send_and_exit(good, 8));
    // The child exits with status 0, yet the spawn fails, because the message alone decides.
    auto r = c.spawn();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().raw_os_error(), kelm::Some(EACCES));
    EXPECT_TRUE(no_children());
  }
}

// A privileged parent that cannot drop its supplementary groups must not
// start the child as the new user with the old groups.
TEST(ForkRoad, PrivilegedParentFailsWhenGroupsCannotBeDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Capabilities are dropped in a forked child, so the test process keeps its own. Exit codes 10
  // to 14 tell the parent which step went wrong.
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // Still uid 0, but without the right to change groups.
    __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2] = {};
    // Reads the current sets first, so that the write back changes a single capability.
    if (syscall(SYS_capget, &h, d) != 0) _exit(10);
    d[0].effective &= ~(1u << CAP_SETGID);
    // Leaving it in the permitted set would let the process raise it again.
    d[0].permitted &= ~(1u << CAP_SETGID);
    if (syscall(SYS_capset, &h, d) != 0) _exit(11);
    if (setgroups(0, nullptr) == 0) _exit(12);  // the refusal this test needs
    kelm::std::process::Command c("/bin/true");
    c.uid(65534);
    auto r = c.status();
    // Success would mean the program ran as the new user with the old groups still attached.
    if (r.is_ok()) _exit(13);
    _exit(r.error().raw_os_error() == kelm::Some(EPERM) ? 0 : 14);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
