// The buffered adapters against the C library's streams, on the same work
// in the same run:
//
//   bufwriter   10^7 writes of 16 bytes into a sink that counts bytes, vs
//               fwrite into a FILE on /dev/null with an 8 KiB buffer;
//   linewriter  2*10^6 lines of 40 bytes into a pipe drained by another
//               thread, vs fputs on a line-buffered FILE over such a pipe
//               (our inner `write` calls are counted: one per line);
//   read_line   BufReader::read_line over a 100 MiB file of 40-byte lines,
//               vs getline(3);
//   read_to_end BufReader::read_to_end of that file, vs one read into a
//               buffer of the file's size.
//
// Each benchmark checks that both sides did the same work, then runs
// rounds that alternate which side goes first, and reports the median,
// min and max of the per-round ratio ours / peer.  The big file is made
// under /tmp at start and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "std/src/io/buffered/mod.hpp"
#include "std/src/sys/unix/fd.hpp"

namespace io = kelm::std::io;
using kelm::Slice;
using kelm::u8;
using kelm::usize;

namespace {

Slice<const u8> bytes(const char* p, size_t n) { return Slice<const u8>(reinterpret_cast<const u8*>(p), n); }

/// A writer that only counts what it is given.
class CountingSink final : public io::Write {
 public:
  io::Result<usize> write(Slice<const u8> b) override {
    count += b.len();
    return kelm::Ok(b.len());
  }
  io::Result<kelm::Unit> flush() override { return kelm::Ok(); }
  usize count = 0;
};

/// A descriptor as a reader and writer, counting its `write` calls.
class FdStream final : public io::Read, public io::Write {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  io::Result<usize> read(Slice<u8> buf) override { return fd_.read(buf); }
  io::Initializer initializer() const override { return io::Initializer::nop(); }
  io::Result<usize> write(Slice<const u8> buf) override {
    ++writes;
    return fd_.write(buf);
  }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override {
    ++writes;
    return fd_.write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  io::Result<kelm::Unit> flush() override { return kelm::Ok(); }
  usize writes = 0;

 private:
  kelm::std::sys::unix::fd::FileDesc fd_;
};

double seconds_of(const auto& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Runs `rounds` interleaved rounds of both sides and reports the ratio.
template <class Ours, class Peer>
void compare(benchmark::State& state, const char* name, int rounds, Ours ours, Peer peer) {
  std::vector<double> ratios, ours_s, peer_s;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      double a, b;
      if (i % 2 == 0) {
        a = seconds_of(ours);
        b = seconds_of(peer);
      } else {
        b = seconds_of(peer);
        a = seconds_of(ours);
      }
      ours_s.push_back(a);
      peer_s.push_back(b);
      ratios.push_back(a / b);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ours_ms"] = median(ours_s) * 1e3;
  state.counters["peer_ms"] = median(peer_s) * 1e3;
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  std::printf("%-12s ours/peer median %.3f (min %.3f, max %.3f); ours %.1f ms, peer %.1f ms\n",
              name, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), median(ours_s) * 1e3, median(peer_s) * 1e3);
}

// ------------------------------------------------------------------ BufWriter vs fwrite

constexpr size_t SMALL_WRITES = 10'000'000;
const char RECORD[17] = "0123456789abcdef";

size_t bufwriter_run() {
  CountingSink sink;
  {
    io::BufWriter<CountingSink&> w(sink);
    for (size_t i = 0; i < SMALL_WRITES; ++i) {
      benchmark::DoNotOptimize(RECORD);
      if (w.write_all(bytes(RECORD, 16)).is_err()) std::abort();
    }
    if (w.flush().is_err()) std::abort();
  }
  return sink.count;
}

size_t fwrite_run() {
  FILE* f = std::fopen("/dev/null", "w");
  static char buf[8192];
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  size_t n = 0;
  for (size_t i = 0; i < SMALL_WRITES; ++i) {
    benchmark::DoNotOptimize(RECORD);
    n += std::fwrite(RECORD, 1, 16, f);
  }
  std::fclose(f);
  return n;
}

void BM_bufwriter(benchmark::State& state) {
  if (bufwriter_run() != SMALL_WRITES * 16 || fwrite_run() != SMALL_WRITES * 16) {
    state.SkipWithError("the two sides wrote different amounts");
    return;
  }
  compare(state, "bufwriter", 11, [] { benchmark::DoNotOptimize(bufwriter_run()); },
          [] { benchmark::DoNotOptimize(fwrite_run()); });
}

// ------------------------------------------------------------------ LineWriter vs fputs

constexpr size_t LINES = 2'000'000;
constexpr size_t LINE_LEN = 40;

std::string make_line() {
  std::string s(LINE_LEN - 1, 'x');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
  return s + "\n";
}

/// A pipe whose read end another thread drains; `finish` joins it and
/// returns the bytes it read.
struct DrainedPipe {
  int w = -1;
  size_t got = 0;
  std::thread reader;
  DrainedPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    w = fds[1];
    reader = std::thread([this, r = fds[0]] {
      static thread_local char buf[1 << 16];
      for (;;) {
        ssize_t n = ::read(r, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ::close(r);
    });
  }
  size_t finish() {
    reader.join();
    return got;
  }
};

struct LineResult {
  size_t bytes, writes;
};

LineResult linewriter_run(const std::string& line) {
  DrainedPipe p;
  size_t writes;
  {
    FdStream out(p.w);
    {
      io::LineWriter<FdStream&> lw(out);
      for (size_t i = 0; i < LINES; ++i)
        if (lw.write_all(bytes(line.data(), line.size())).is_err()) std::abort();
    }
    writes = out.writes;
  }  // closes the write end
  return {p.finish(), writes};
}

size_t fputs_run(const std::string& line) {
  DrainedPipe p;
  FILE* f = ::fdopen(p.w, "w");
  std::setvbuf(f, nullptr, _IOLBF, 1024);
  for (size_t i = 0; i < LINES; ++i)
    if (std::fputs(line.c_str(), f) < 0) std::abort();
  std::fclose(f);
  return p.finish();
}

void BM_linewriter(benchmark::State& state) {
  std::string line = make_line();
  LineResult ours = linewriter_run(line);
  size_t peer = fputs_run(line);
  if (ours.bytes != LINES * LINE_LEN || peer != LINES * LINE_LEN) {
    state.SkipWithError("the two sides wrote different amounts");
    return;
  }
  state.counters["writes_per_line"] = static_cast<double>(ours.writes) / LINES;
  std::printf("linewriter: %zu write calls for %zu lines\n", ours.writes, LINES);
  compare(state, "linewriter", 5, [&] { benchmark::DoNotOptimize(linewriter_run(line)); },
          [&] { benchmark::DoNotOptimize(fputs_run(line)); });
}

// ------------------------------------------------------------------ BufReader vs getline, read

// 100 chunks of 26,214 lines: just under 100 MiB of whole 40-byte lines.
constexpr size_t CHUNK_LINES = (1u << 20) / LINE_LEN;
constexpr size_t FILE_SIZE = 100 * CHUNK_LINES * LINE_LEN;
std::string big_file;

void make_big_file() {
  char name[] = "/tmp/buffered_bench_XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) std::abort();
  big_file = name;
  std::string chunk;
  for (size_t i = 0; i < CHUNK_LINES; ++i) {
    char line[LINE_LEN + 1];
    std::snprintf(line, sizeof line, "%039zu", i * 7919);
    chunk.append(line, LINE_LEN - 1);
    chunk += '\n';
  }
  for (size_t done = 0; done < FILE_SIZE; done += chunk.size())
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
  ::close(fd);
}

struct LinesResult {
  size_t lines, bytes;
};

LinesResult read_line_run() {
  int fd = ::open(big_file.c_str(), O_RDONLY | O_CLOEXEC);
  io::BufReader<FdStream> r{FdStream(fd)};
  kelm::alloc::string::String line;
  LinesResult res{0, 0};
  for (;;) {
    line.clear();
    auto n = r.read_line(line);
    if (n.is_err()) std::abort();
    if (n.value() == 0) break;
    ++res.lines;
    res.bytes += line.len();
  }
  return res;
}

LinesResult getline_run() {
  FILE* f = std::fopen(big_file.c_str(), "r");
  char* line = nullptr;
  size_t cap = 0;
  LinesResult res{0, 0};
  for (;;) {
    ssize_t n = ::getline(&line, &cap, f);
    if (n < 0) break;
    ++res.lines;
    res.bytes += static_cast<size_t>(n);
  }
  std::free(line);
  std::fclose(f);
  return res;
}

void BM_read_line(benchmark::State& state) {
  LinesResult a = read_line_run(), b = getline_run();
  if (a.lines != b.lines || a.bytes != b.bytes || a.bytes != FILE_SIZE) {
    state.SkipWithError("the two sides read different lines");
    return;
  }
  compare(state, "read_line", 9, [] { benchmark::DoNotOptimize(read_line_run()); },
          [] { benchmark::DoNotOptimize(getline_run()); });
}

unsigned long checksum(const u8* p, size_t n) {
  unsigned long s = 0;
  for (size_t i = 0; i < n; i += 4096) s = s * 31 + p[i];
  return s + p[n - 1];
}

unsigned long read_to_end_run() {
  int fd = ::open(big_file.c_str(), O_RDONLY | O_CLOEXEC);
  io::BufReader<FdStream> r{FdStream(fd)};
  kelm::alloc::vec::Vec<u8> all;
  if (r.read_to_end(all).is_err() || all.len() != FILE_SIZE) std::abort();
  return checksum(all.as_ptr(), all.len());
}

unsigned long read_once_run() {
  int fd = ::open(big_file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  ::fstat(fd, &st);
  size_t size = static_cast<size_t>(st.st_size);
  u8* buf = static_cast<u8*>(std::malloc(size));
  if (::read(fd, buf, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  unsigned long s = checksum(buf, size);
  std::free(buf);
  return s;
}

void BM_read_to_end(benchmark::State& state) {
  if (read_to_end_run() != read_once_run()) {
    state.SkipWithError("the two sides read different bytes");
    return;
  }
  compare(state, "read_to_end", 11, [] { benchmark::DoNotOptimize(read_to_end_run()); },
          [] { benchmark::DoNotOptimize(read_once_run()); });
}

}  // namespace

BENCHMARK(BM_bufwriter)->Name("bufwriter")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_linewriter)->Name("linewriter")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_line)->Name("read_line")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_to_end)->Name("read_to_end")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  make_big_file();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(big_file.c_str());
  return 0;
}
