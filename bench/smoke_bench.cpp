// Formatting of one integer through the engine vs snprintf: a smoke test
// that the benchmark build and its peers link.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>

#include "alloc/src/fmt.hpp"

static void BM_kelm_format_int(benchmark::State& state) {
  int v = 123456;
  for (auto _ : state) {
    kelm::String s = KELM_FORMAT("{}", v);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_kelm_format_int);

static void BM_fmt_format_int(benchmark::State& state) {
  int v = 123456;
  for (auto _ : state) {
    std::string s = fmt::format("{}", v);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_fmt_format_int);

BENCHMARK_MAIN();
