// Start-up, printing and exit, observed from outside: each case runs this
// test program again as a child whose main goes through `lang_start`,
// with its standard streams on pipes, and reads back its output, exit code
// or signal.
#include "std/src/rt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <set>
#include <string>

#include "core/src/fmt/rt.hpp"
#include "core/src/macros.hpp"
#include "std/src/io/stdio.hpp"
#include "std/src/macros.hpp"
#include "std/src/process.hpp"
#include "std/src/sys/unix/stack_overflow.hpp"
#include "std/src/thread/mod.hpp"

using kelm::Box;
using kelm::Slice;
using kelm::String;
using kelm::u8;
using kelm::u64;
using kelm::usize;
using kelm::Unit;
using kelm::Some;
using kelm::None;
using kelm::Ok;
namespace io = kelm::std::io;
namespace so = kelm::std::sys::unix::stack_overflow;

namespace {

// ---- what the children run ----

bool is_dev_null(int fd) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat("/dev/null", &b) != 0) return false;
  return S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// Returns 0 when every standard descriptor is open and the closed one was
// reopened on /dev/null; printing must succeed silently.
int closed_fds_main() {
  const char* closed = getenv("KELM_RT_CLOSED");
  const int fd = closed[0] - '0';
  for (int i = 0; i <= 2; ++i) {
    if (fcntl(i, F_GETFD) == -1) return 10 + i;
  }
  if (!is_dev_null(fd)) return 20;
  KELM_PRINTLN("to stdout");
  KELM_EPRINTLN("to stderr");
  String line;
  if (io::stdin().read_line(line).unwrap() != 0 && fd == 0) return 30;
  return 0;
}

int partial_line_main() {
  KELM_PRINT("no newline");
  return 3;
}

void* exit_from_thread(void*) { kelm::std::process::exit(5); }

int exit_two_threads_main() {
  KELM_PRINT("left in the buffer");
  pthread_t a, b;
  pthread_create(&a, nullptr, exit_from_thread, nullptr);
  pthread_create(&b, nullptr, exit_from_thread, nullptr);
  pthread_join(a, nullptr);
  pthread_join(b, nullptr);
  return 0;
}

int broken_pipe_main() {
  KELM_PRINTLN("nobody reads this");
  return 0;
}

[[noreturn]] int panic_main() { KELM_PANIC("main gives up"); }

// Never reached: keeps the compiler from calling the recursion endless.
volatile u64 STOP_AT = ~u64{0};

[[gnu::noinline]] u64 recurse(u64 depth) {
  if (depth == STOP_AT) return 0;
  volatile u8 frame[256];
  frame[0] = static_cast<u8>(depth);
  return recurse(depth + 1) + frame[0];
}

int overflow_main() { return static_cast<int>(recurse(0)); }

int overflow_thread_main() {
  auto handle = kelm::std::thread::Builder().name(kelm::Str("deep")).spawn([] { (void)recurse(0); }).unwrap();
  (void)std::move(handle).join();
  return 0;
}

int null_deref_main() {
  volatile int* volatile p = nullptr;
  *p = 1;
  return 0;
}

void own_segv_handler(int) { _exit(42); }

// Installed before start-up; main reports whether it is still in place.
int own_handler_main() {
  struct sigaction now = {};
  sigaction(SIGSEGV, nullptr, &now);
  if (now.sa_handler != own_segv_handler) return 1;
  sigaction(SIGBUS, nullptr, &now);
  if ((now.sa_flags & SA_SIGINFO) == 0) return 2;  // SIGBUS was default: ours now
  volatile int* volatile p = nullptr;
  *p = 1;  // the program's handler exits with 42
  return 3;
}

// The permissions column of /proc/self/maps for the mapping holding `addr`.
std::string protection_at(uintptr_t addr) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return "";
  char line[512];
  std::string found;
  while (fgets(line, sizeof line, maps) != nullptr) {
    unsigned long lo, hi;
    char perms[8];
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && lo <= addr && addr < hi) found = perms;
  }
  fclose(maps);
  return found;
}

struct Nested {};
}  // namespace

template <>
struct kelm::core::fmt::Display<Nested> {
  static Result fmt(const Nested&, Formatter&) {
    KELM_PRINT("[inner]");
    return Ok();
  }
};

namespace {

int reentrant_display_main() {
  KELM_PRINTLN("a{}b", Nested{});
  return 0;
}

// A capture sink whose own writing prints: that print reaches the real
// standard output, not the sink.
class Chatty final : public io::Write {
 public:
  io::Result<usize> write(Slice<const u8> buf) override {
    KELM_PRINT("<sink got {} bytes>", buf.len());
    return Ok(buf.len());
  }
  io::Result<Unit> flush() override { return Ok(); }
};

int chatty_sink_main() {
  (void)io::set_print(Some(io::CaptureSink(Box<Chatty>::make())));
  KELM_PRINT("abc");
  (void)io::set_print(None);
  KELM_PRINTLN("|");
  return 0;
}

struct Scenario {
  const char* name;
  int (*main)();
};

constexpr Scenario SCENARIOS[] = {
    {"closed_fds", closed_fds_main},
    {"partial_line", partial_line_main},
    {"exit_two_threads", exit_two_threads_main},
    {"broken_pipe", broken_pipe_main},
    {"panic", panic_main},
    {"overflow", overflow_main},
    {"overflow_thread", overflow_thread_main},
    {"null_deref", null_deref_main},
    {"own_handler", own_handler_main},
    {"reentrant_display", reentrant_display_main},
    {"chatty_sink", chatty_sink_main},
};

// Runs before the test framework: a child started with KELM_RT_SCENARIO
// runs that scenario as a whole program and never reaches the tests.
[[maybe_unused]] const bool CHILD = [] {
  const char* name = getenv("KELM_RT_SCENARIO");
  if (name == nullptr) return false;
  for (const Scenario& s : SCENARIOS) {
    if (strcmp(s.name, name) != 0) continue;
    if (strcmp(name, "own_handler") == 0) {
      struct sigaction action = {};
      action.sa_handler = own_segv_handler;
      sigaction(SIGSEGV, &action, nullptr);
    }
    auto body = s.main;
    exit(static_cast<int>(kelm::std::rt::lang_start(body, 0, nullptr)));
  }
  _exit(99);
}();

// ---- the parent side ----

struct Outcome {
  std::string out;
  std::string err;
  int status = 0;
  bool exited() const { return WIFEXITED(status); }
  int code() const { return WEXITSTATUS(status); }
  int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

struct Options {
  std::set<int> closed;        // descriptors closed before exec
  bool reader_gone = false;    // standard output a pipe without reader
};

Outcome run(const char* scenario, Options opt = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  if (opt.reader_gone) close(out[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KELM_RT_SCENARIO", scenario, 1);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : opt.closed) close(fd);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n < 0 ? 0 : n] = '\0';
    char* argv[] = {exe, nullptr};
    execv(exe, argv);
    _exit(98);
  }
  close(out[1]);
  close(err[1]);
  Outcome o;
  if (!opt.reader_gone) o.out = drain(out[0]);
  o.err = drain(err[0]);
  while (waitpid(pid, &o.status, 0) == -1) {
  }
  return o;
}

TEST(StartUp, ClosedStandardDescriptorsAreOpenOnDevNullAndPrintingSucceeds) {
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    setenv("KELM_RT_CLOSED", std::to_string(fd).c_str(), 1);
    Outcome o = run("closed_fds", Options{{fd}, false});
    unsetenv("KELM_RT_CLOSED");
    EXPECT_TRUE(o.exited());
    EXPECT_EQ(o.code(), 0) << o.err;
    EXPECT_EQ(o.out, fd == 1 ? "" : "to stdout\n");
    EXPECT_EQ(o.err, fd == 2 ? "" : "to stderr\n");
  }
}

TEST(Printing, BrokenPipePanicsWithTheErrorAndExits101WithoutSigpipe) {
  Outcome o = run("broken_pipe", Options{{}, true});
  ASSERT_TRUE(o.exited()) << "signal " << o.signal();
  EXPECT_EQ(o.code(), 101);
  EXPECT_NE(o.err.find("panicked at 'failed printing to stdout: Broken pipe (os error 32)', "), std::string::npos)
      << o.err;
}

TEST(Shutdown, OutputWithoutNewlineIsFlushedAtExit) {
  Outcome o = run("partial_line");
  EXPECT_TRUE(o.exited());
  EXPECT_EQ(o.code(), 3);
  EXPECT_EQ(o.out, "no newline");
}

TEST(Shutdown, ProcessExitFromTwoThreadsFlushesOnce) {
  for (int round = 0; round < 5; ++round) {
    Outcome o = run("exit_two_threads");
    ASSERT_TRUE(o.exited()) << "signal " << o.signal();
    EXPECT_EQ(o.code(), 5);
    EXPECT_EQ(o.out, "left in the buffer");
  }
}

TEST(StartUp, PanickingMainReportsAndExits101) {
  Outcome o = run("panic");
  ASSERT_TRUE(o.exited());
  EXPECT_EQ(o.code(), 101);
  EXPECT_EQ(o.err.rfind("thread 'main' panicked at 'main gives up', tests/std/rt_test.cpp:", 0), 0u) << o.err;
}

void expect_overflow_report(const Outcome& o, const std::string& name) {
  EXPECT_EQ(o.signal(), SIGABRT) << o.err;
  EXPECT_EQ(o.err, "\nthread '" + name + "' has overflowed its stack\nfatal runtime error: stack overflow\n");
}

TEST(StackOverflow, RecursionOnTheMainThreadIsReportedThenAborts) { expect_overflow_report(run("overflow"), "main"); }

TEST(StackOverflow, RecursionOnASpawnedThreadIsReportedWithItsName) {
  expect_overflow_report(run("overflow_thread"), "deep");
}

TEST(StackOverflow, NullDereferenceIsAPlainSegfault) {
  Outcome o = run("null_deref");
  EXPECT_EQ(o.signal(), SIGSEGV);
  EXPECT_EQ(o.err.find("overflowed"), std::string::npos) << o.err;
}

TEST(StackOverflow, AHandlerInstalledBeforeStartUpIsKept) {
  Outcome o = run("own_handler");
  ASSERT_TRUE(o.exited()) << "signal " << o.signal();
  EXPECT_EQ(o.code(), 42) << o.err;
}

TEST(Printing, DisplayThatPrintsToStdoutLandsBetweenTheOuterPieces) {
  Outcome o = run("reentrant_display");
  EXPECT_EQ(o.code(), 0) << o.err;
  EXPECT_EQ(o.out, "a[inner]b\n");
}

TEST(Printing, ACaptureSinkThatPrintsReachesTheRealStdout) {
  Outcome o = run("chatty_sink");
  EXPECT_EQ(o.code(), 0) << o.err;
  EXPECT_EQ(o.out, "<sink got 3 bytes>|\n");
}

// ---- in process ----

TEST(StackOverflow, AlternateStackIsMappedWithAGuardPageAndRemovedOnDrop) {
  // `init` gives this thread (as the main thread) its alternate stack; a
  // fresh thread then gets one of its own from `Handler::new_`.
  struct Probe {
    static void* body(void* out) {
      auto* ok = static_cast<bool*>(out);
      so::Handler h = so::Handler::new_();
      stack_t now = {};
      sigaltstack(nullptr, &now);
      ok[0] = h.data() != nullptr && now.ss_sp == h.data() && now.ss_size == so::ALTSTACK_SIZE &&
              (now.ss_flags & SS_DISABLE) == 0;
      // The page below the usable stack is mapped without access.
      const uintptr_t guard = reinterpret_cast<uintptr_t>(h.data()) - static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
      ok[1] = protection_at(guard) == "---p";
      // A second request while one is enabled leaves it alone.
      so::Handler again = so::Handler::new_();
      ok[2] = again.data() == nullptr;
      { so::Handler dropped = std::move(h); }
      sigaltstack(nullptr, &now);
      ok[3] = (now.ss_flags & SS_DISABLE) != 0;
      return nullptr;
    }
  };
  so::init();
  stack_t main_stack = {};
  sigaltstack(nullptr, &main_stack);
  EXPECT_EQ(main_stack.ss_flags & SS_DISABLE, 0);
  bool ok[4] = {};
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, Probe::body, ok), 0);
  pthread_join(t, nullptr);
  EXPECT_TRUE(ok[0]) << "alternate stack installed with its size";
  EXPECT_TRUE(ok[1]) << "guard page mapped below it";
  EXPECT_TRUE(ok[2]) << "an enabled alternate stack is left alone";
  EXPECT_TRUE(ok[3]) << "dropping the handler disables it";
  so::cleanup();  // removes the main thread's stack
  sigaltstack(nullptr, &main_stack);
  EXPECT_NE(main_stack.ss_flags & SS_DISABLE, 0);
  // Restore the default actions for the rest of this process.
  signal(SIGSEGV, SIG_DFL);
  signal(SIGBUS, SIG_DFL);
}

}  // namespace
