// The library's ordered map against std::map and abseil's btree_map on 10^6
// random u64 keys: building by insertion, looking every key up, and
// iterating in order.  Benchmarks are named "<operation>/<map>"; after the
// run a table gives our time over each peer's.
#include <absl/container/btree_map.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/collections/btree/map.hpp"

namespace {

using kelm::u64;
constexpr size_t N = 1000000;

const std::vector<u64>& keys() {
  static std::vector<u64> k = [] {
    std::mt19937_64 rng(99);
    std::vector<u64> v(N);
    for (auto& x : v) x = rng();
    return v;
  }();
  return k;
}
// The same keys in another random order, for lookups.
const std::vector<u64>& probes() {
  static std::vector<u64> p = [] {
    std::vector<u64> v = keys();
    std::shuffle(v.begin(), v.end(), std::mt19937_64(7));
    return v;
  }();
  return p;
}

struct Kelm {
  using Map = kelm::BTreeMap<u64, u64>;
  static void insert(Map& m, u64 k) { m.insert(k, k); }
  static u64 find(const Map& m, u64 k) { return *m.get(k); }
  static u64 sum(const Map& m) {
    u64 s = 0;
    for (auto [k, v] : m.iter()) s += v;
    return s;
  }
};
template <class M>
struct Std {
  using Map = M;
  static void insert(Map& m, u64 k) { m.emplace(k, k); }
  static u64 find(const Map& m, u64 k) { return m.find(k)->second; }
  static u64 sum(const Map& m) {
    u64 s = 0;
    for (auto& [k, v] : m) s += v;
    return s;
  }
};

template <class Impl>
void BM_insert(benchmark::State& state) {
  for (auto _ : state) {
    typename Impl::Map m;
    for (u64 k : keys()) Impl::insert(m, k);
    benchmark::DoNotOptimize(&m);
    state.PauseTiming();
    { typename Impl::Map gone = static_cast<typename Impl::Map&&>(m); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(N));
}

template <class Impl>
void BM_lookup(benchmark::State& state) {
  typename Impl::Map m;
  for (u64 k : keys()) Impl::insert(m, k);
  for (auto _ : state) {
    u64 s = 0;
    for (u64 k : probes()) s += Impl::find(m, k);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(N));
}

template <class Impl>
void BM_iterate(benchmark::State& state) {
  typename Impl::Map m;
  for (u64 k : keys()) Impl::insert(m, k);
  for (auto _ : state) benchmark::DoNotOptimize(Impl::sum(m));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(N));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto find = [&](const std::string& name) {
      auto it = times_.find(name + "_median");
      if (it == times_.end()) it = times_.find(name);
      return it == times_.end() ? 0.0 : it->second;
    };
    std::printf("\n%-10s %22s %26s\n", "operation", "kelm/std::map", "kelm/absl::btree_map");
    for (const char* op : {"insert", "lookup", "iterate"}) {
      std::string base = op;
      double ours = find(base + "/kelm_BTreeMap"), std_map = find(base + "/std_map"), absl = find(base + "/absl_btree_map");
      std::printf("%-10s %21.2fx %25.2fx\n", op, std_map > 0 ? ours / std_map : 0, absl > 0 ? ours / absl : 0);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_insert<Kelm>)->Name("insert/kelm_BTreeMap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insert<Std<std::map<u64, u64>>>)->Name("insert/std_map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insert<Std<absl::btree_map<u64, u64>>>)->Name("insert/absl_btree_map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup<Kelm>)->Name("lookup/kelm_BTreeMap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup<Std<std::map<u64, u64>>>)->Name("lookup/std_map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup<Std<absl::btree_map<u64, u64>>>)->Name("lookup/absl_btree_map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_iterate<Kelm>)->Name("iterate/kelm_BTreeMap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_iterate<Std<std::map<u64, u64>>>)->Name("iterate/std_map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_iterate<Std<absl::btree_map<u64, u64>>>)->Name("iterate/absl_btree_map")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Repetitions of the two sides run interleaved in random order unless
  // asked otherwise: on a shared machine the load changes over seconds, and
  // only runs that alternate see the same load, so the ratio stays fair.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (char* a : args) given |= std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
  if (!given) args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
