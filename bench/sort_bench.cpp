// The library's sorts against the C++ library's on 10^6 u64: the merge sort
// against std::stable_sort and the quicksort against std::sort, on random
// and patterned inputs.  Each benchmark is named "<input>/<sort>"; after the
// run a table gives, per input, our time over the peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/slice.hpp"
#include "core/src/slice/sort.hpp"

namespace {

constexpr size_t N = 1000000;

std::vector<kelm::u64> make_input(const std::string& pattern) {
  std::mt19937_64 rng(12345);
  std::vector<kelm::u64> v(N);
  for (size_t i = 0; i < N; ++i) {
    if (pattern == "random") v[i] = rng();
    else if (pattern == "sorted") v[i] = i;
    else if (pattern == "reversed") v[i] = N - i;
    else if (pattern == "sawtooth") v[i] = i % 1000;
    else if (pattern == "few-unique") v[i] = rng() % 16;
    else if (pattern == "organ-pipe") v[i] = i < N / 2 ? i : N - i;
    else if (pattern == "sorted+tail") v[i] = i < N - 100 ? i : rng();
  }
  return v;
}

template <class Sort>
void run_sort(benchmark::State& state, const std::vector<kelm::u64>& input, Sort sort) {
  std::vector<kelm::u64> work(input.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(input.begin(), input.end(), work.begin());
    state.ResumeTiming();
    sort(work);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  if (!std::is_sorted(work.begin(), work.end())) state.SkipWithError("not sorted");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

// Prints, after the usual table, our time over the peer's for each input.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %22s %22s\n", "input", "merge/stable_sort", "quick/std::sort");
    std::map<std::string, int> inputs;
    for (auto& [name, t] : times_) inputs[name.substr(0, name.find('/'))] = 0;
    for (auto& [input, unused] : inputs) {
      auto ratio = [&](const char* ours, const char* peer) {
        auto find = [&](const std::string& name) {
          auto it = times_.find(name + "_median");  // with --benchmark_repetitions
          return it != times_.end() ? it : times_.find(name);
        };
        auto a = find(input + "/" + ours), b = find(input + "/" + peer);
        return a == times_.end() || b == times_.end() ? 0.0 : a->second / b->second;
      };
      std::printf("%-28s %21.2fx %21.2fx\n", input.c_str(), ratio("kelm_merge_sort", "std_stable_sort"),
                  ratio("kelm_quicksort", "std_sort"));
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  static std::map<std::string, std::vector<kelm::u64>> inputs;
  for (const char* p : {"random", "sorted", "reversed", "sawtooth", "few-unique", "organ-pipe", "sorted+tail"}) {
    inputs[p] = make_input(p);
    const auto& in = inputs[p];
    std::string base = std::string(p) + "/";
    benchmark::RegisterBenchmark((base + "kelm_merge_sort").c_str(), [&in](benchmark::State& s) {
      run_sort(s, in, [](std::vector<kelm::u64>& v) { kelm::alloc::slice::sort(kelm::Slice<kelm::u64>(v.data(), v.size())); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "std_stable_sort").c_str(), [&in](benchmark::State& s) {
      run_sort(s, in, [](std::vector<kelm::u64>& v) { std::stable_sort(v.begin(), v.end()); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "kelm_quicksort").c_str(), [&in](benchmark::State& s) {
      run_sort(s, in, [](std::vector<kelm::u64>& v) {
        kelm::core::slice::sort_unstable(kelm::Slice<kelm::u64>(v.data(), v.size()));
      });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "std_sort").c_str(), [&in](benchmark::State& s) {
      run_sort(s, in, [](std::vector<kelm::u64>& v) { std::sort(v.begin(), v.end()); });
    })->Unit(benchmark::kMillisecond);
  }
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
