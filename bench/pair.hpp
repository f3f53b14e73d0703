// Side-by-side timing of one of our operations and its peer.
//
// A case is run as interleaved rounds: each round times our side and then
// the peer's (the order flips every round) over the same slice of a large
// pool of inputs, and keeps the ratio of the two times.  Consecutive rounds
// take consecutive slices, so no input recurs before the whole pool has
// been used and the branch predictor cannot learn the inputs one by one.
// The summary gives, per case, the median ratio of the rounds with their
// minimum and maximum, and the median time per operation of each side.
// A load spike slows one round's pair alike, so medians of ratios are
// stable on a shared machine; pin the program to one core for the least
// noise (`taskset -c 3 ./str_bench`).
//
// Each round is one iteration of a Google Benchmark (manual time, our
// side's), so the usual filters and console table work.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelm_bench {

/// Runs operations `first .. first + count` of one side.
using Batch = std::function<void(size_t first, size_t count)>;

struct Case {
  std::string name;
  std::string ours_label, peer_label;
  Batch ours, peer;
  size_t pool = 0, per_round = 0;
  std::vector<double> ratio, ours_ns, peer_ns;
};

inline std::vector<std::unique_ptr<Case>>& cases() {
  static std::vector<std::unique_ptr<Case>> all;
  return all;
}

/// Stops the program when the two sides do not do the same work.
inline void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "benchmark check failed: %s\n", what.c_str());
  std::exit(1);
}

/// Wraps a per-input operation `f(i)` into a batch.  Kept out of line so
/// that both sides' loops sit in functions of their own (the program is
/// built with 64-byte function alignment).
template <class F>
Batch each(F f) {
  return [f](size_t first, size_t count) {
    for (size_t i = first, end = first + count; i < end; ++i) f(i);
  };
}

inline double now_ns() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// Registers a case: `ours` and `peer` over a pool of `pool` inputs,
/// `per_round` operations per side and round (`pool` is rounded down to a
/// multiple of it), `rounds` rounds after one untimed warm-up round.
inline void add(std::string name, std::string ours_label, std::string peer_label, size_t pool, size_t per_round,
                Batch ours, Batch peer, int rounds = 101) {
  auto c = std::make_unique<Case>();
  c->name = std::move(name);
  c->ours_label = std::move(ours_label);
  c->peer_label = std::move(peer_label);
  c->ours = std::move(ours);
  c->peer = std::move(peer);
  c->per_round = std::min(per_round, pool);
  c->pool = pool / c->per_round * c->per_round;
  Case* p = c.get();
  cases().push_back(std::move(c));
  benchmark::RegisterBenchmark(p->name.c_str(), [p](benchmark::State& state) {
    const size_t slices = p->pool / p->per_round;
    size_t slice = 0;
    p->ours(0, p->per_round);
    p->peer(0, p->per_round);
    p->ratio.clear();
    p->ours_ns.clear();
    p->peer_ns.clear();
    bool ours_first = true;
    for (auto _ : state) {
      const size_t first = slice * p->per_round;
      slice = slice + 1 == slices ? 0 : slice + 1;
      double t_ours, t_peer;
      if (ours_first) {
        double t0 = now_ns();
        p->ours(first, p->per_round);
        double t1 = now_ns();
        p->peer(first, p->per_round);
        double t2 = now_ns();
        t_ours = t1 - t0, t_peer = t2 - t1;
      } else {
        double t0 = now_ns();
        p->peer(first, p->per_round);
        double t1 = now_ns();
        p->ours(first, p->per_round);
        double t2 = now_ns();
        t_peer = t1 - t0, t_ours = t2 - t1;
      }
      ours_first = !ours_first;
      state.SetIterationTime(t_ours * 1e-9);
      p->ratio.push_back(t_ours / t_peer);
      p->ours_ns.push_back(t_ours / static_cast<double>(p->per_round));
      p->peer_ns.push_back(t_peer / static_cast<double>(p->per_round));
    }
    state.counters["ours/peer"] = median(p->ratio);
  })
      ->UseManualTime()
      ->Iterations(rounds)
      ->Unit(benchmark::kMicrosecond);
}

/// Prints one line per case that ran: median ratio (min, max) of ours over
/// the peer, and the median time per operation of each side.
inline void print_summary() {
  std::printf("\n%-58s %7s %7s %7s %10s %10s\n", "case (ours / peer, per round)", "median", "min", "max", "ours ns",
              "peer ns");
  for (const auto& c : cases()) {
    if (c->ratio.empty()) continue;
    const auto [lo, hi] = std::minmax_element(c->ratio.begin(), c->ratio.end());
    std::printf("%-58s %7.3f %7.3f %7.3f %10.2f %10.2f   %s / %s\n", c->name.c_str(), median(c->ratio), *lo, *hi,
                median(c->ours_ns), median(c->peer_ns), c->ours_label.c_str(), c->peer_label.c_str());
  }
}

/// The main of a pair benchmark: `register_cases` adds the cases (and
/// checks that both sides agree) before the runs.
inline int run_main(int argc, char** argv, void (*register_cases)()) {
  benchmark::Initialize(&argc, argv);
  register_cases();
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kelm_bench
