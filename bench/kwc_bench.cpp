// The example word counter over a 200 MiB text file, against the system's
// `wc`, each as a whole child process reading the same file (from the page
// cache after the warm-up round).  Both must report the same three counts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "pair.hpp"

extern char** environ;

namespace {

constexpr size_t FILE_BYTES = 200u << 20;
std::string INPUT;

// Words of 1 to 12 letters separated by spaces, tabs and line feeds, from
// a fixed linear congruential sequence.
void write_input() {
  INPUT = "/tmp/kelm_kwc_bench_" + std::to_string(getpid()) + ".txt";
  FILE* f = std::fopen(INPUT.c_str(), "w");
  kelm_bench::require(f != nullptr, "create " + INPUT);
  std::string block;
  block.reserve(1 << 20);
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  size_t written = 0;
  while (written < FILE_BYTES) {
    block.clear();
    while (block.size() < (1 << 20)) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const unsigned r = static_cast<unsigned>(x >> 33);
      const unsigned len = 1 + r % 12;
      for (unsigned i = 0; i < len; ++i) block.push_back(static_cast<char>('a' + (r >> (i + 4)) % 26));
      const unsigned sep = (r >> 20) % 16;
      block.push_back(sep == 0 ? '\n' : sep == 1 ? '\t' : ' ');
      if (sep == 2) block.append("  ");
    }
    std::fwrite(block.data(), 1, block.size(), f);
    written += block.size();
  }
  std::fclose(f);
}

// Runs `argv` with standard output on a pipe; returns what it printed.
std::string run(const char* const* argv) {
  int p[2];
  kelm_bench::require(pipe(p) == 0, "pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  pid_t pid;
  kelm_bench::require(posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ) == 0,
                      std::string("spawn ") + argv[0]);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  kelm_bench::require(WIFEXITED(status) && WEXITSTATUS(status) == 0, std::string(argv[0]) + " failed");
  return out;
}

std::string counts(const std::string& out) {
  std::istringstream in(out);
  unsigned long long l, w, b;
  in >> l >> w >> b;
  return std::to_string(l) + " " + std::to_string(w) + " " + std::to_string(b);
}

void register_cases() {
  write_input();
  static const char* kwc[] = {KWC_BIN, INPUT.c_str(), nullptr};
  static const char* wc[] = {"/usr/bin/wc", INPUT.c_str(), nullptr};
  const std::string ours = counts(run(kwc)), peer = counts(run(wc));
  kelm_bench::require(ours == peer, "kwc says " + ours + ", wc says " + peer);
  kelm_bench::add("kwc vs wc over 200 MiB", "kwc", "wc", 1, 1, [](size_t, size_t) { (void)run(kwc); },
                  [](size_t, size_t) { (void)run(wc); }, 11);
}

}  // namespace

int main(int argc, char** argv) {
  int rc = kelm_bench::run_main(argc, argv, register_cases);
  unlink(INPUT.c_str());
  return rc;
}
