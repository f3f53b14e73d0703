// alloc::fmt::format of a mixed template (literal text, two integers, a
// string padded to a width with a fill) against fmt::format and snprintf on
// the same values.  The ratio counters read "time of ours / time of peer".
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "alloc/src/fmt.hpp"

using namespace kelm;

namespace {

struct Values {
  unsigned id;
  long long count;
  const char* host;
};
constexpr Values VALUES[4] = {
    {7, 3, "localhost"},
    {40213, -125, "10.0.0.1"},
    {4000000000u, 9876543210LL, "example.org"},
    {0, 0, "h"},
};

void BM_kelm_format(benchmark::State& state) {
  usize i = 0;
  for (auto _ : state) {
    const Values& v = VALUES[i++ & 3];
    u32 id = v.id;
    i64 count = v.count;
    Str host = Str::from_c_str(v.host);
    kelm::String s = KELM_FORMAT("user {} logged in {} times from {:*>16} today", id, count, host);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_kelm_format);

void BM_fmtlib_format(benchmark::State& state) {
  usize i = 0;
  for (auto _ : state) {
    const Values& v = VALUES[i++ & 3];
    std::string s = fmt::format("user {} logged in {} times from {:*>16} today", v.id, v.count, v.host);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_fmtlib_format);

void BM_snprintf_format(benchmark::State& state) {
  usize i = 0;
  char buf[128];
  for (auto _ : state) {
    const Values& v = VALUES[i++ & 3];
    // snprintf has no fill character; the padding is spaces.
    int n = std::snprintf(buf, sizeof buf, "user %u logged in %lld times from %16s today", v.id, v.count, v.host);
    std::string s(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_snprintf_format);

/// The console report plus, at the end, the time of ours relative to each peer.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; otherwise its one run.
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && !medians_.count(name))) times_[name] = r.GetAdjustedCPUTime();
      if (median) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double ours = times_["BM_kelm_format"];
    for (const char* peer : {"BM_fmtlib_format", "BM_snprintf_format"})
      if (ours > 0 && times_[peer] > 0) std::printf("ratio BM_kelm_format / %s = %.2f\n", peer, ours / times_[peer]);
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
