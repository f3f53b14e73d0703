// Backtraces side by side (see pair.hpp):
//
// - warm symbolization of the 20 innermost frames of a deep call chain
//   (file, line and inlined frames), per frame, against GCC's libbacktrace
//   (`backtrace_pcinfo` on a state that has already read the debug
//   information): the frames again, as a repeated backtrace prints them,
//   and 640 distinct addresses in those functions (neither side keeps
//   results by address, so both figures time the lookup itself);
// - the first symbolization in a fresh process (reading the debug
//   information), each side in a forked child that times itself;
// - stack capture of 22 frames against `_Unwind_Backtrace` with an empty
//   callback, through `trace_unsynchronized` and through the public
//   `Backtrace::force_capture`;
// - the resident memory the resolver adds after symbolizing one frame of
//   the library itself: heap, and pages of the mapped file (which the
//   kernel maps around each page read).
//
// Both resolvers must report the same lines for every frame before any
// timing.
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include KELM_LIBBACKTRACE_H

#include "backtrace/src/backtrace.hpp"
#include "backtrace/src/symbolize/mod.hpp"
#include "pair.hpp"
#include "std/src/backtrace.hpp"
#include "std/src/sys_common/backtrace.hpp"

namespace sym = kelm::backtrace::symbolize;
namespace sc = kelm::std::sys_common::backtrace;
using kelm_bench::add;
using kelm_bench::require;

namespace {

std::vector<uintptr_t> captured;  // the chain's frames, innermost first

[[gnu::noinline]] void capture_now() {
  kelm::backtrace::trace_unsynchronized([](const kelm::backtrace::Frame& f) {
    captured.push_back(f.ip());
    return captured.size() < 64;
  });
}

// A chain of calls, some inlined into others, as a panic's stack has.
template <int N>
[[gnu::noinline]] int chain(int x);
template <int N>
inline int step(int x) {
  return chain<N - 1>(x + 1) + 1;
}
template <int N>
[[gnu::noinline]] int chain(int x) {
  if constexpr (N % 3 == 0) {
    const int r = step<N>(x * 2);
    asm volatile("");
    return r;
  } else {
    const int r = chain<N - 1>(x + 3);
    asm volatile("");
    return r - 1;
  }
}
template <>
[[gnu::noinline]] int chain<0>(int x) {
  capture_now();
  asm volatile("");
  return x;
}

constexpr size_t FRAMES = 20;

struct Line {
  std::string file;
  int line;
  bool operator==(const Line&) const = default;
};

std::vector<Line> ours_lines(uintptr_t ip) {
  std::vector<Line> v;
  sym::resolve(ip, [&](const sym::Symbol& s) {
    const auto f = s.filename_raw();
    const auto l = s.lineno();
    if (f.is_some() && l.is_some())
      v.push_back({std::string(reinterpret_cast<const char*>(f->as_bytes().as_ptr()), f->as_bytes().len()),
                   static_cast<int>(*l)});
  });
  return v;
}

backtrace_state* peer_state() {
  static backtrace_state* state = backtrace_create_state(nullptr, 0, nullptr, nullptr);
  return state;
}

std::vector<Line> peer_lines(backtrace_state* state, uintptr_t ip) {
  std::vector<Line> v;
  backtrace_pcinfo(
      state, ip - 1,
      [](void* data, uintptr_t, const char* file, int line, const char*) {
        if (file != nullptr) static_cast<std::vector<Line>*>(data)->push_back({file, line});
        return 0;
      },
      [](void*, const char*, int) {}, &v);
  return v;
}

// Symbol callbacks that do what a printer needs (touch name, file, line).
// Out of line, so that a profiler can count instructions per lookup.
[[gnu::noinline]] size_t ours_frame(uintptr_t ip) {
  size_t n = 0;
  sym::resolve(ip, [&](const sym::Symbol& s) {
    n += s.name_bytes().is_some() + s.lineno().is_some() + s.filename_raw().is_some();
  });
  return n;
}
[[gnu::noinline]] size_t peer_frame(backtrace_state* state, uintptr_t ip) {
  size_t n = 0;
  backtrace_pcinfo(
      state, ip - 1,
      [](void* data, uintptr_t, const char* file, int line, const char* fn) {
        *static_cast<size_t*>(data) += (fn != nullptr) + (line != 0) + (file != nullptr);
        return 0;
      },
      [](void*, const char*, int) {}, &n);
  return n;
}

// Runs `f` in a forked child and returns the nanoseconds it reports.
template <class F>
double in_child(F f) {
  int fds[2];
  require(::pipe(fds) == 0, "pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const double t0 = kelm_bench::now_ns();
    f();
    const double t = kelm_bench::now_ns() - t0;
    (void)!::write(fds[1], &t, sizeof t);
    ::_exit(0);
  }
  ::close(fds[1]);
  double t = 0;
  require(::read(fds[0], &t, sizeof t) == sizeof t, "child timing");
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return t;
}

// Resident memory in KiB: anonymous (heap) and file-backed.
struct Rss {
  long anon = 0, file = 0;
};
Rss rss_kib() {
  std::ifstream in("/proc/self/status");
  Rss r;
  std::string key;
  while (in >> key) {
    if (key == "RssAnon:") in >> r.anon;
    else if (key == "RssFile:") in >> r.file;
  }
  return r;
}

_Unwind_Reason_Code empty_step(_Unwind_Context*, void*) { return _URC_NO_REASON; }

// The peer's walk from a frame of the same shape as ours: a call that
// returns (not a tail call, which would leave one frame fewer to unwind).
void peer_walk() {
  _Unwind_Backtrace(&empty_step, nullptr);
  asm volatile("");
}

template <int N>
[[gnu::noinline]] void at_depth(void (*f)()) {
  if constexpr (N == 0) {
    f();
  } else {
    at_depth<N - 1>(f);
    asm volatile("");
  }
}

void register_cases() {
  (void)chain<FRAMES + 2>(1);
  require(captured.size() >= FRAMES, "too few frames captured");
  captured.resize(FRAMES);

  // Cold: each round forks two fresh children from a helper forked before
  // anything was resolved, so that every child starts with empty caches.
  static int to_helper[2], from_helper[2];
  require(::pipe(to_helper) == 0 && ::pipe(from_helper) == 0, "pipe");
  if (::fork() == 0) {
    ::close(to_helper[1]);  // so that the parent's exit ends the helper
    ::close(from_helper[0]);
    char which;
    while (::read(to_helper[0], &which, 1) == 1) {
      double t;
      if (which == 'o') {
        t = in_child([] {
          const auto guard = sc::lock();
          for (uintptr_t ip : captured) benchmark::DoNotOptimize(ours_frame(ip));
        });
      } else {
        t = in_child([] {
          backtrace_state* s = backtrace_create_state(nullptr, 0, nullptr, nullptr);
          for (uintptr_t ip : captured) benchmark::DoNotOptimize(peer_frame(s, ip));
        });
      }
      (void)!::write(from_helper[1], &t, sizeof t);
    }
    ::_exit(0);
  }
  ::close(to_helper[0]);
  ::close(from_helper[1]);
  static auto cold = [](char which) {
    (void)!::write(to_helper[1], &which, 1);
    double t = 0;
    require(::read(from_helper[0], &t, sizeof t) == sizeof t, "helper timing");
    return t;
  };
  {
    const auto guard = sc::lock();
    for (uintptr_t ip : captured) {
      const auto ours = ours_lines(ip), theirs = peer_lines(peer_state(), ip);
      require(!ours.empty() && ours == theirs, "the resolvers disagree on a frame's lines");
    }
  }
  add("warm symbolization per frame (20 frames) vs libbacktrace", "symbolize::resolve", "backtrace_pcinfo", FRAMES,
      FRAMES,
      // One lock for the round's frames, as a printed backtrace takes it.
      [](size_t first, size_t count) {
        const auto guard = sc::lock();
        for (size_t i = first; i < first + count; ++i) benchmark::DoNotOptimize(ours_frame(captured[i]));
      },
      kelm_bench::each([](size_t i) { benchmark::DoNotOptimize(peer_frame(peer_state(), captured[i])); }));

  // Addresses a few bytes before each frame's return address: distinct,
  // mostly in the same functions and lines, and too many for the result
  // cache, which they wrap around before any address recurs.
  static std::vector<uintptr_t> spread;
  for (uintptr_t back = 0; back < 32; ++back)
    for (uintptr_t ip : captured) spread.push_back(ip - back);
  {
    const auto guard = sc::lock();
    for (uintptr_t ip : spread) {
      const auto ours = ours_lines(ip), theirs = peer_lines(peer_state(), ip);
      require(ours == theirs, "the resolvers disagree on an address's lines");
    }
  }
  add("warm symbolization per address (640 distinct) vs libbacktrace", "symbolize::resolve", "backtrace_pcinfo",
      spread.size(), FRAMES,
      [](size_t first, size_t count) {
        const auto guard = sc::lock();
        for (size_t i = first; i < first + count; ++i) benchmark::DoNotOptimize(ours_frame(spread[i]));
      },
      kelm_bench::each([](size_t i) { benchmark::DoNotOptimize(peer_frame(peer_state(), spread[i])); }));

  static double cold_ours = 0, cold_peer = 0;
  benchmark::RegisterBenchmark("first symbolization of 20 frames in a fresh process vs libbacktrace",
                               [](benchmark::State& state) {
                                 std::vector<double> ratio, o, p;
                                 bool ours_first = true;
                                 for (auto _ : state) {
                                   double a, b;
                                   if (ours_first) a = cold('o'), b = cold('p');
                                   else b = cold('p'), a = cold('o');
                                   ours_first = !ours_first;
                                   state.SetIterationTime(a * 1e-9);
                                   ratio.push_back(a / b);
                                   o.push_back(a);
                                   p.push_back(b);
                                 }
                                 cold_ours = kelm_bench::median(o);
                                 cold_peer = kelm_bench::median(p);
                                 const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
                                 state.counters["ours/peer"] = kelm_bench::median(ratio);
                                 state.counters["min"] = *lo;
                                 state.counters["max"] = *hi;
                                 state.counters["ours_us"] = cold_ours / 1000;
                                 state.counters["peer_us"] = cold_peer / 1000;
                               })
      ->UseManualTime()
      ->Iterations(21)
      ->Unit(benchmark::kMillisecond);

  add("stack capture of 22 frames vs _Unwind_Backtrace (empty callback)", "trace_unsynchronized",
      "_Unwind_Backtrace", 64, 64, kelm_bench::each([](size_t) {
        at_depth<20>([] {
          uintptr_t ips[64];
          size_t n = 0;
          kelm::backtrace::trace_unsynchronized([&](const kelm::backtrace::Frame& f) {
            ips[n++] = f.ip();
            return n < 64;
          });
          benchmark::DoNotOptimize(ips[0]);
        });
      }),
      kelm_bench::each([](size_t) { at_depth<20>(peer_walk); }));
  add("stack capture of 22 frames (Backtrace::force_capture) vs _Unwind_Backtrace (empty callback)",
      "Backtrace::force_capture", "_Unwind_Backtrace", 64, 64, kelm_bench::each([](size_t) {
        at_depth<20>([] {
          auto bt = kelm::std::backtrace::Backtrace::force_capture();
          benchmark::DoNotOptimize(&bt);
        });
      }),
      kelm_bench::each([](size_t) { at_depth<20>(peer_walk); }));

  // Memory: one frame of the library (its debug sections are mapped, not
  // copied), in a child so the other cases do not count.
  if (::fork() == 0) {
    const Rss before = rss_kib();
    {
      const auto guard = sc::lock();
      benchmark::DoNotOptimize(ours_frame(reinterpret_cast<uintptr_t>(&sym::native_libraries) + 1));
    }
    const Rss after = rss_kib();
    std::printf("resolver resident cost after one frame of the library: heap %ld KiB, mapped file %ld KiB\n",
                after.anon - before.anon, after.file - before.file);
    // Any other file named by the environment: mapped and resolved at its
    // first function symbol's address.
    if (const char* other = std::getenv("KELM_BENCH_DWARF_FILE")) {
      const Rss b = rss_kib();
      auto m = sym::Mapping::new_(other);
      size_t frames = 0;
      if (m.is_some())
        for (unsigned long a = 0x1000; a < 0x100000 && frames == 0; a += 0x40)
          (void)(*m)->resolve(a, [&](const sym::Symbol& s) { frames += s.lineno().is_some(); });
      const Rss a = rss_kib();
      std::printf("resolver resident cost after one frame of %s: heap %ld KiB, mapped file %ld KiB\n", other,
                  a.anon - b.anon, a.file - b.file);
    }
    std::fflush(stdout);
    ::_exit(0);
  }
  ::wait(nullptr);
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
