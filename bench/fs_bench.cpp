// Files, directories and paths against their natural peers, on the same
// inputs in one run:
//   read_dir of 100,000 entries (name and type of each) vs opendir/readdir;
//   fs::copy of a 256 MiB file vs the cp program;
//   fs::read of a 100 MiB file vs fopen + fread into a buffer sized by fstat;
//   Path::components over 10^6 typical paths vs a hand-written split on "/".
// Each pair first checks that both sides give the same result, then runs as
// Google benchmarks; afterwards interleaved rounds (the two sides in random
// order each round) give the ratio ours/peer as median, min and max.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "std/src/fs.hpp"

// Times four file-system and path tasks, with two functions per task that do the same work and
// return a comparable summary: counts, a file size or a checksum. Inputs live in function-local
// statics, built on first use and reused afterwards; the files among them sit in one temporary
// directory. main first calls both functions of every pair and exits with 1 if their results
// differ, which also builds the inputs before anything is timed. The same pairs then go to Google
// Benchmark and to ratio_rounds, and the temporary directory is removed last, because both stages
// still use it.
extern char** environ;

namespace {

namespace fs = kelm::std::fs;
using kelm::Slice;
using kelm::u8;
using kelm::std::ffi::OsStr;
using kelm::std::path::Component;
using kelm::std::path::Path;

// Passes pointer and length, so the path's extent comes from size() and not from a search for a
// terminator.
Path P(const std::string& p) {
  return Path(OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(p.data()), p.size())));
}

std::string scratch() {
  static std::string dir = [] {
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/kelm_fs_bench_XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  return dir;
}

// Repeats one pseudo-random 1 MiB block until size is reached; the min trims the last write. A
// size of 2.5 MiB gives two full writes and one of 0.5 MiB. The fixed seed makes the contents the
// same in every run.
void fill_file(const std::string& p, size_t size) {
  std::vector<char> block(1 << 20);
  std::mt19937 rng(7);
  for (auto& c : block) c = static_cast<char>(rng());
  FILE* f = std::fopen(p.c_str(), "wb");
  for (size_t done = 0; done < size; done += block.size()) std::fwrite(block.data(), 1, std::min(block.size(), size - done), f);
  std::fclose(f);
}

// ------------------------------------------------------------ read_dir

struct DirSummary {
  // Sums do not depend on order, so two listings that return the entries in different orders still
  // compare equal.
  size_t entries = 0, name_bytes = 0, files = 0;
  bool operator==(const DirSummary&) const = default;
};

std::string listing_dir() {
  static std::string dir = [] {
    std::string d = scratch() + "/many";
    ::mkdir(d.c_str(), 0700);
    for (int i = 0; i < 100000; ++i) {
      // 7919 and 1000003 share no factor, so the 100,000 names are distinct, and they are not
      // created in numeric order: i = 1 gives 7919, i = 127 gives 5710. The largest product, 99999
      // * 7919 = 791892081, still fits a 32-bit int.
      std::string name = d + "/entry_" + std::to_string(i * 7919 % 1000003);
      int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ::close(fd);
    }
    return d;
  }();
  return dir;
}

DirSummary ours_read_dir() {
  DirSummary s;
  for (auto&& e : fs::read_dir(P(listing_dir())).unwrap()) {
    fs::DirEntry entry = std::move(e).unwrap();
    s.entries++;
    s.name_bytes += entry.file_name().len();
    if (entry.file_type().unwrap().is_file()) s.files++;
  }
  return s;
}

DirSummary peer_read_dir() {
  DirSummary s;
  DIR* d = ::opendir(listing_dir().c_str());
  while (struct dirent* e = ::readdir(d)) {
    // readdir also reports "." and "..", which would add two entries and three name bytes. The
    // terminator tests keep names that merely start with dots, such as ".a" or "..a".
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    s.entries++;
    s.name_bytes += std::strlen(e->d_name);
    if (e->d_type == DT_REG) s.files++;
  }
  ::closedir(d);
  return s;
}

// ------------------------------------------------------------ copy

constexpr size_t COPY_SIZE = 256u << 20;

std::string copy_source() {
  static std::string src = [] {
    std::string p = scratch() + "/copy_src";
    fill_file(p, COPY_SIZE);
    return p;
  }();
  return src;
}

// Removing the old destination first makes every run create the file anew. The finished copy stays
// on disk because main compares it with the peer's.
size_t ours_copy() {
  std::string dst = scratch() + "/copy_ours";
  ::unlink(dst.c_str());
  return fs::copy(P(copy_source()), P(dst)).unwrap();
}

// The measured time includes starting the process and waiting for it. A failed spawn or stat
// returns 0, which cannot equal COPY_SIZE, so main's check reports it.
size_t peer_copy() {
  std::string dst = scratch() + "/copy_peer";
  ::unlink(dst.c_str());
  std::string src = copy_source();
  char* argv[] = {const_cast<char*>("cp"), src.data(), dst.data(), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The struct keyword is required because a function named stat hides the type of that name.
  struct ::stat st;
  return ::stat(dst.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

bool same_file(const std::string& a, const std::string& b) {
  auto x = fs::read(P(a)).unwrap();
  auto y = fs::read(P(b)).unwrap();
  // Lengths are compared first, so memcmp cannot run past the shorter buffer.
  return x.len() == y.len() && std::memcmp(x.as_ptr(), y.as_ptr(), x.len()) == 0;
}

// ------------------------------------------------------------ whole-file read

constexpr size_t READ_SIZE = 100u << 20;

std::string read_source() {
  static std::string src = [] {
    std::string p = scratch() + "/read_src";
    fill_file(p, READ_SIZE);
    return p;
  }();
  return src;
}

// Samples one byte in every 4096, so hashing adds little to the read being timed. For n = 5000 the
// result is p[0] * 31 + p[4096] + 5000. Unsigned wraparound is well defined, and adding n makes a
// different length show up.
unsigned checksum(const unsigned char* p, size_t n) {
  unsigned h = 0;
  for (size_t i = 0; i < n; i += 4096) h = h * 31 + p[i];
  return h + static_cast<unsigned>(n);
}

unsigned ours_read() {
  auto v = fs::read(P(read_source())).unwrap();
  return checksum(v.as_ptr(), v.len());
}

unsigned peer_read() {
  FILE* f = std::fopen(read_source().c_str(), "rb");
  struct ::stat st;
  ::fstat(fileno(f), &st);
  std::vector<unsigned char> buf(static_cast<size_t>(st.st_size));
  size_t n = std::fread(buf.data(), 1, buf.size(), f);
  std::fclose(f);
  // Uses the count fread returned, not the buffer size, so a short read changes the checksum.
  return checksum(buf.data(), n);
}

// ------------------------------------------------------------ components

const std::vector<std::string>& paths() {
  static std::vector<std::string> v = [] {
    std::mt19937 rng(3);
    const char* parts[] = {"usr", "lib", "x86_64-linux-gnu", "home", "user", "src", "main.c", "docs",
                           "..", ".", "libfoo.so.1", "Makefile", "build", "tmp", "a", "include"};
    std::vector<std::string> out;
    out.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
      // Half the paths are absolute, three in eight start directly with a name and one in eight
      // starts with "./". Together with the doubled and trailing slashes below, this exercises the
      // normalisation rules.
      std::string p = (rng() % 2) ? "/" : ((rng() % 4) ? "" : "./");
      int n = 2 + static_cast<int>(rng() % 6);
      for (int k = 0; k < n; ++k) {
        if (k) p += (rng() % 16) ? "/" : "//";
        p += parts[rng() % 16];
      }
      if (rng() % 8 == 0) p += "/";
      out.push_back(p);
    }
    return out;
  }();
  return v;
}

struct CompSummary {
  size_t comps = 0, bytes = 0;
  bool operator==(const CompSummary&) const = default;
};

CompSummary ours_components() {
  CompSummary s;
  for (const std::string& p : paths()) {
    for (Component c : P(p).components()) {
      s.comps++;
      s.bytes += c.as_os_str().len();
    }
  }
  return s;
}

// The same normalisation written by hand: a root, a leading ".", every
// non-empty segment except interior ".", each counted with its bytes.
CompSummary peer_components() {
  CompSummary s;
  for (const std::string& p : paths()) {
    const char* b = p.data();
    size_t n = p.size(), i = 0;
    if (n > 0 && b[0] == '/') {
      s.comps++;
      s.bytes++;
      i = 1;
    } else if (n > 0 && b[0] == '.' && (n == 1 || b[1] == '/')) {
      s.comps++;
      s.bytes++;
      // Stops on the slash after the dot; the loop then sees an empty segment there and skips it.
      // "./a//b/" counts ".", "a" and "b": three components, three bytes.
      i = 1;
    }
    while (i < n) {
      size_t j = i;
      while (j < n && b[j] != '/') ++j;
      size_t len = j - i;
      // Empty segments come from doubled slashes. A ".." has length 2 and is counted like a name.
      if (len != 0 && !(len == 1 && b[i] == '.')) {
        s.comps++;
        s.bytes += len;
      }
      // Steps over the separator. After a final segment without a slash i becomes n + 1, which
      // also ends the loop.
      i = j + 1;
    }
  }
  return s;
}

// ------------------------------------------------------------ the harness

struct Pair {
  const char* name;
  std::function<void()> ours;
  std::function<void()> peer;
  int rounds;
};

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both sides run back to back within a round, so slow drift of the machine affects them alike, and
// the random order keeps either from always going first. A ratio below 1 means ours was faster.
void ratio_rounds(const Pair& p) {
  std::mt19937 rng(11);
  std::vector<double> ratios;
  for (int r = 0; r < p.rounds; ++r) {
    double a, b;
    if (rng() % 2) {
      a = seconds(p.ours);
      b = seconds(p.peer);
    } else {
      b = seconds(p.peer);
      a = seconds(p.ours);
    }
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  // The round counts in main are odd, so this index is the true middle: 21 rounds give index 10.
  std::printf("%-22s ours/peer median %.3f  min %.3f  max %.3f  (%d rounds)\n", p.name, ratios[ratios.size() / 2],
              ratios.front(), ratios.back(), p.rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // With --benchmark_filter=TEXT, the interleaved rounds run only for the
  // pairs whose name contains TEXT.
  std::string only;
  // Runs before benchmark::Initialize, which removes the flags it recognises from argv. 19 is the
  // length of the flag's prefix.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) only = argv[i] + 19;
  // Same work on both sides, checked once before any timing.
  if (!(ours_read_dir() == peer_read_dir())) return std::fprintf(stderr, "read_dir results differ\n"), 1;
  // Evaluation goes left to right, so both copies exist by the time same_file opens them.
  if (ours_copy() != COPY_SIZE || peer_copy() != COPY_SIZE ||
      !same_file(scratch() + "/copy_ours", scratch() + "/copy_peer"))
    return std::fprintf(stderr, "copy results differ\n"), 1;
  if (ours_read() != peer_read()) return std::fprintf(stderr, "read results differ\n"), 1;
  if (!(ours_components() == peer_components())) return std::fprintf(stderr, "component counts differ\n"), 1;

  std::vector<Pair> pairs = {
      {"read_dir 100k", [] { benchmark::DoNotOptimize(ours_read_dir()); },
       [] { benchmark::DoNotOptimize(peer_read_dir()); }, 21},
      {"copy 256MiB", [] { benchmark::DoNotOptimize(ours_copy()); }, [] { benchmark::DoNotOptimize(peer_copy()); }, 5},
      {"read 100MiB", [] { benchmark::DoNotOptimize(ours_read()); }, [] { benchmark::DoNotOptimize(peer_read()); }, 15},
      {"components 1e6", [] { benchmark::DoNotOptimize(ours_components()); },
       [] { benchmark::DoNotOptimize(peer_components()); }, 15},
  };
  // The lambdas hold references to elements of pairs, so the vector must not grow or go away until
  // the benchmarks have run.
  for (const Pair& p : pairs) {
    benchmark::RegisterBenchmark((std::string(p.name) + "/kelm").c_str(), [&p](benchmark::State& s) {
      for (auto _ : s) p.ours();
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(p.name) + "/peer").c_str(), [&p](benchmark::State& s) {
      for (auto _ : s) p.peer();
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  // The filter is matched here as plain text: "read" selects both "read_dir 100k" and "read
  // 100MiB".
  for (const Pair& p : pairs)
    if (only.empty() || std::string(p.name).find(only) != std::string::npos) ratio_rounds(p);
  std::filesystem::remove_all(scratch());
  return 0;
}
