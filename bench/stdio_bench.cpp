// Printing formatted lines ("{} {}\n": an integer and a short word) to a
// file: KELM_PRINTLN through the line-buffered standard output, against
// snprintf + fputs and fmt::print on a line-buffered FILE over a file of
// its own.  Standard output is pointed at our file for each batch.
//
// Both sides are line-buffered, so both issue one `write` per line
// (`strace -f -e trace=write` over a run shows the counts per descriptor:
// 1 for ours, the peer's own for each peer).
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pair.hpp"
#include "std/src/macros.hpp"

namespace {

constexpr size_t POOL = 2'000'000;  // lines per pass over the inputs
constexpr size_t PER_ROUND = 20'000;
// Literals, so each view's bytes are followed by a NUL for the C side.
const kelm::Str WORDS[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen"};

struct Target {
  std::string path;
  int fd;
};

Target open_target(const char* name) {
  std::string path = std::string("/tmp/kelm_stdio_bench_") + name + "_" + std::to_string(getpid());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  kelm_bench::require(fd >= 0, "open " + path);
  return {path, fd};
}

void rewind(int fd) {
  kelm_bench::require(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "truncate");
}

std::string contents(const Target& t) {
  std::string s;
  char buf[65536];
  ssize_t n;
  lseek(t.fd, 0, SEEK_SET);
  while ((n = read(t.fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

Target OURS, SNPRINTF, FMT;
FILE* SNPRINTF_FILE;
FILE* FMT_FILE;
int CONSOLE = -1;

// Descriptor 1 is made the only descriptor open on our file description
// while a batch prints, as after `prog > file` and as the peers' FILEs have
// theirs: while a second descriptor shares it, the kernel locks the file
// position around every `write` (a bare loop of 11-byte writes ran 5-9%
// slower so here), a cost the user would not see.  The description itself
// stays open for the whole run and each batch truncates it, as the peers'
// do: closing its last descriptor after a truncation makes the file system
// start writing the file back at once (a bare loop of writes with a fresh
// open and a close per batch ran 3.5-4.7% slower than the peers' handling),
// which is no part of printing either.  So the held descriptor moves to 1
// for the batch and is taken back with `dup` before the console returns.
void ours(size_t first, size_t count) {
  std::fflush(stdout);
  rewind(OURS.fd);
  kelm_bench::require(dup2(OURS.fd, 1) == 1 && close(OURS.fd) == 0, "standard output onto " + OURS.path);
  for (size_t i = first; i < first + count; ++i) KELM_PRINTLN("{} {}", i, WORDS[i & 7]);
  OURS.fd = dup(1);
  kelm_bench::require(OURS.fd >= 0 && dup2(CONSOLE, 1) == 1, "console back onto standard output");
}

FILE* line_buffered(int fd) {
  FILE* f = fdopen(fd, "w");
  kelm_bench::require(f != nullptr && setvbuf(f, nullptr, _IOLBF, 1024) == 0, "line-buffered FILE");
  return f;
}

void with_snprintf(size_t first, size_t count) {
  rewind(SNPRINTF.fd);
  for (size_t i = first; i < first + count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%zu %s\n", i, WORDS[i & 7].data());
    std::fputs(line, SNPRINTF_FILE);
  }
}

void with_fmt(size_t first, size_t count) {
  rewind(FMT.fd);
  for (size_t i = first; i < first + count; ++i) fmt::print(FMT_FILE, "{} {}\n", i, fmt::string_view(WORDS[i & 7].data(), WORDS[i & 7].len()));
}

void register_cases() {
  CONSOLE = dup(1);
  OURS = open_target("ours");
  SNPRINTF = open_target("snprintf");
  FMT = open_target("fmt");
  SNPRINTF_FILE = line_buffered(SNPRINTF.fd);
  FMT_FILE = line_buffered(FMT.fd);

  // Same text from all three sides.
  ours(123456, 1000);
  with_snprintf(123456, 1000);
  std::fflush(SNPRINTF_FILE);
  with_fmt(123456, 1000);
  std::fflush(FMT_FILE);
  const std::string a = contents(OURS), b = contents(SNPRINTF), c = contents(FMT);
  kelm_bench::require(!a.empty() && a == b && a == c, "the three sides print the same lines");

  kelm_bench::add("println {} {} to a file vs snprintf+fputs", "KELM_PRINTLN", "snprintf+fputs _IOLBF", POOL,
                  PER_ROUND, ours, with_snprintf, 41);
  kelm_bench::add("println {} {} to a file vs fmt::print", "KELM_PRINTLN", "fmt::print _IOLBF", POOL, PER_ROUND,
                  ours, with_fmt, 41);
}

}  // namespace

int main(int argc, char** argv) {
  int rc = kelm_bench::run_main(argc, argv, register_cases);
  unlink(OURS.path.c_str());
  unlink(SNPRINTF.path.c_str());
  unlink(FMT.path.c_str());
  return rc;
}
