// Byte search, ours against glibc's memchr and memrchr, on haystacks of
// 16 B, 100 B, 256 B, 64 KiB and 1 MiB.
//
// Short haystacks come from a pool of 64 Ki random ones (random alignment,
// the byte at a random position or absent), far more than the branch
// predictor can learn; long ones hold the byte only at the far end, so the
// whole haystack is scanned.  Both sides search the same pool in the same
// order, and their answers are compared before anything is timed.  Rounds
// alternate between the two sides; the figure is our time over glibc's,
// median of the rounds with min and max.
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "core/src/slice/memchr.hpp"

namespace {

using kelm::u8;
using kelm::usize;

struct Case {
  const u8* p;
  usize len;
};

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct Pool {
  std::vector<u8> storage;
  std::vector<Case> cases;
};

Pool make_pool(usize len, bool backwards) {
  Pool pool;
  std::mt19937_64 rng(len * 2 + backwards);
  usize count = len <= 256 ? 65536 : (len <= 65536 ? 64 : 8);
  usize stride = len + 64;
  pool.storage.resize(count * stride + 64);
  for (auto& b : pool.storage) b = static_cast<u8>('a' + rng() % 26);
  for (usize i = 0; i < count; ++i) {
    u8* p = pool.storage.data() + i * stride + rng() % 32;
    if (len <= 256) {
      usize at = rng() % (len + len / 4 + 1);  // a fifth of them absent
      if (at < len) p[at] = '\n';
    } else {
      p[backwards ? 0 : len - 1] = '\n';
    }
    pool.cases.push_back({p, len});
  }
  return pool;
}

usize ours(const Case& c, bool backwards) {
  return backwards ? kelm::core::slice::memchr::memrchr_raw('\n', c.p, c.len)
                   : kelm::core::slice::memchr::memchr_raw('\n', c.p, c.len);
}
usize glibc(const Case& c, bool backwards) {
  const void* r = backwards ? memrchr(c.p, '\n', c.len) : memchr(c.p, '\n', c.len);
  return r == nullptr ? c.len : static_cast<usize>(static_cast<const u8*>(r) - c.p);
}

template <class F>
double time_round(const Pool& pool, bool backwards, usize reps, F f) {
  double t0 = now_ns();
  for (usize r = 0; r < reps; ++r)
    for (const Case& c : pool.cases) benchmark::DoNotOptimize(f(c, backwards));
  return (now_ns() - t0) / static_cast<double>(reps * pool.cases.size());
}

void run(usize len, bool backwards) {
  Pool pool = make_pool(len, backwards);
  for (const Case& c : pool.cases)
    if (ours(c, backwards) != glibc(c, backwards)) {
      std::fprintf(stderr, "mismatch at length %zu\n", len);
      std::exit(1);
    }
  usize bytes_per_round = len <= 256 ? (usize{4} << 20) : (usize{64} << 20);
  usize reps = std::max<usize>(1, bytes_per_round / (len * pool.cases.size()));
  std::vector<double> ratios, our_ns, their_ns;
  for (int round = 0; round < 21; ++round) {
    double a, b;
    if (round % 2 == 0) {
      a = time_round(pool, backwards, reps, ours);
      b = time_round(pool, backwards, reps, glibc);
    } else {
      b = time_round(pool, backwards, reps, glibc);
      a = time_round(pool, backwards, reps, ours);
    }
    our_ns.push_back(a);
    their_ns.push_back(b);
    ratios.push_back(a / b);
  }
  auto med = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::sort(ratios.begin(), ratios.end());
  std::printf("%-8s %8zu B  ours %10.1f ns  glibc %10.1f ns  ours/glibc median %.3f (min %.3f, max %.3f)\n",
              backwards ? "memrchr" : "memchr", len, med(our_ns), med(their_ns), ratios[ratios.size() / 2],
              ratios.front(), ratios.back());
}

}  // namespace

int main() {
  for (bool backwards : {false, true})
    for (usize len : {usize{16}, usize{100}, usize{256}, usize{65536}, usize{1} << 20}) run(len, backwards);
}
