// Starting children and collecting their output, against the raw calls a
// program would write by hand.
//
// - `status()` of /bin/true (the posix_spawn road) vs `posix_spawn` +
//   `waitpid`;
// - the fork road (`status()` of a command with a `pre_exec` closure) vs
//   `fork` + `execv` + `waitpid`, first in a small parent, then with 256 MiB
//   of the parent's memory touched (the last cases, so that the memory does
//   not weigh on the others);
// - `output()` of a child writing 64 MiB to standard output vs
//   `posix_spawn` with a pipe and a `read` loop into a growing buffer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pair.hpp"
#include "std/src/process.hpp"

extern char** environ;

namespace {

namespace process = kelm::std::process;
namespace io = kelm::std::io;

constexpr size_t OUTPUT_BYTES = 64u << 20;
constexpr char OUTPUT_COUNT[] = "67108864";

int ours_true() {
  process::Command c("/bin/true");
  return c.status().unwrap().into_raw();
}

int raw_spawn_true() {
  pid_t pid;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) std::abort();
  int st;
  while (waitpid(pid, &st, 0) == -1) {
  }
  return st;
}

int ours_fork_true() {
  process::Command c("/bin/true");
  c.pre_exec([] { return io::Result<kelm::Unit>(kelm::Ok()); });
  return c.status().unwrap().into_raw();
}

int raw_fork_true() {
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    execv("/bin/true", argv);
    _exit(127);
  }
  int st;
  while (waitpid(pid, &st, 0) == -1) {
  }
  return st;
}

size_t ours_output() {
  process::Command c("head");
  c.arg("-c").arg(OUTPUT_COUNT).arg("/dev/zero");
  process::Output o = c.output().unwrap();
  if (!o.status.success()) std::abort();
  return o.stdout.len();
}

size_t raw_output() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  char* argv[] = {const_cast<char*>("head"), const_cast<char*>("-c"), const_cast<char*>(OUTPUT_COUNT),
                  const_cast<char*>("/dev/zero"), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "head", &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::vector<char> out;
  static char chunk[64 << 10];
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) std::abort();
    out.insert(out.end(), chunk, chunk + n);
  }
  close(fds[0]);
  size_t len = out.size();
  int st;
  while (waitpid(pid, &st, 0) == -1) {
  }
  return len;
}

void touch_resident_memory() {
  static char* block = nullptr;
  if (block != nullptr) return;
  constexpr size_t N = 256u << 20;
  block = static_cast<char*>(std::malloc(N));
  std::memset(block, 1, N);
}

void register_cases() {
  using kelm_bench::add;
  using kelm_bench::each;
  using kelm_bench::require;
  require(ours_true() == raw_spawn_true() && ours_true() == 0, "status of /bin/true");
  require(ours_fork_true() == raw_fork_true() && raw_fork_true() == 0, "fork road status of /bin/true");
  require(ours_output() == OUTPUT_BYTES && raw_output() == OUTPUT_BYTES, "64 MiB of output");

  add("status /bin/true (spawn road)", "Command::status", "posix_spawn+waitpid", 20, 10,
      each([](size_t) { benchmark::DoNotOptimize(ours_true()); }),
      each([](size_t) { benchmark::DoNotOptimize(raw_spawn_true()); }), 41);
  add("status /bin/true (fork road)", "Command::status+pre_exec", "fork+execv+waitpid", 20, 10,
      each([](size_t) { benchmark::DoNotOptimize(ours_fork_true()); }),
      each([](size_t) { benchmark::DoNotOptimize(raw_fork_true()); }), 41);
  add("output of 64 MiB", "Command::output", "posix_spawnp+read loop", 2, 1,
      each([](size_t) { benchmark::DoNotOptimize(ours_output()); }),
      each([](size_t) { benchmark::DoNotOptimize(raw_output()); }), 21);
  add("status /bin/true (spawn road, 256 MiB resident)", "Command::status", "posix_spawn+waitpid", 20, 10,
      each([](size_t) {
        touch_resident_memory();
        benchmark::DoNotOptimize(ours_true());
      }),
      each([](size_t) {
        touch_resident_memory();
        benchmark::DoNotOptimize(raw_spawn_true());
      }),
      41);
  add("status /bin/true (fork road, 256 MiB resident)", "Command::status+pre_exec", "fork+execv+waitpid", 20, 10,
      each([](size_t) { benchmark::DoNotOptimize(ours_fork_true()); }),
      each([](size_t) { benchmark::DoNotOptimize(raw_fork_true()); }), 41);
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
