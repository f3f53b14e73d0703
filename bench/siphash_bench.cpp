// SipHash-1-3 and SipHash-2-4 of the library against the implementations
// in highwayhash, on 8-byte keys and 64 KiB messages.  Benchmarks are named
// "<variant>/<implementation>/<size>"; after the run a table gives our time
// over highwayhash's.
#include <benchmark/benchmark.h>
#include <highwayhash/sip_hash.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/src/hash/sip.hpp"

namespace {

using kelm::u64;
using kelm::u8;

// Fills the buffer with a fixed pattern, so both sides hash identical bytes in every run. The cast
// keeps the low 8 bits: i = 0, 1, 2 give 7, 138 and 13 (269 - 256).
std::vector<u8> message(size_t n) {
  std::vector<u8> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<u8>(i * 131 + 7);
  return m;
}

template <class H>
void BM_kelm(benchmark::State& state) {
  auto msg = message(static_cast<size_t>(state.range(0)));
  u64 k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  for (auto _ : state) {
    // Makes the compiler assume k0 may have changed, so it cannot compute the hash once and move
    // it out of the loop.
    benchmark::DoNotOptimize(k0);
    H h = H::new_with_keys(k0, k1);
    h.write(msg.data(), msg.size());
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// C = 1 selects SipHash13; any other value selects SipHash, the 2-4 variant. The key words equal
// those in BM_kelm, so both sides do the same work.
template <int C>
void BM_highwayhash(benchmark::State& state) {
  auto msg = message(static_cast<size_t>(state.range(0)));
  HH_ALIGNAS(16) highwayhash::HH_U64 key[2] = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  const char* bytes = reinterpret_cast<const char*>(msg.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(key[0]);
    u64 h = C == 1 ? highwayhash::SipHash13(key, bytes, msg.size()) : highwayhash::SipHash(key, bytes, msg.size());
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keyed by the full name, so a later run with the same name overwrites the earlier one.
    // Aggregates carry a suffix such as "_median" and get entries of their own.
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Prefers the median, which exists when the benchmark is repeated, then the plain run. A case
    // that was filtered out yields 0.
    auto find = [&](const std::string& name) {
      auto it = times_.find(name + "_median");
      if (it == times_.end()) it = times_.find(name);
      return it == times_.end() ? 0.0 : it->second;
    };
    std::printf("\n%-20s %24s\n", "case", "kelm/highwayhash");
    for (const char* v : {"sip13", "sip24"})
      for (const char* size : {"8", "65536"}) {
        std::string variant = v;
        double ours = find(variant + "/kelm/" + size), peer = find(variant + "/highwayhash/" + size);
        // Below 1 means ours is faster: 50 ns against 100 ns prints 0.50x. A missing time on
        // either side prints 0.00x.
        std::printf("%-20s %23.2fx\n", (std::string(v) + " " + size + " B").c_str(), peer > 0 ? ours / peer : 0);
      }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Arg appends its value to the name, giving "sip13/kelm/8", the key that Finalize rebuilds; names
// and sizes must match there.
BENCHMARK(BM_kelm<kelm::core::hash::SipHasher13>)->Name("sip13/kelm")->Arg(8);
BENCHMARK(BM_highwayhash<1>)->Name("sip13/highwayhash")->Arg(8);
BENCHMARK(BM_kelm<kelm::core::hash::SipHasher13>)->Name("sip13/kelm")->Arg(65536);
BENCHMARK(BM_highwayhash<1>)->Name("sip13/highwayhash")->Arg(65536);
BENCHMARK(BM_kelm<kelm::core::hash::SipHasher24>)->Name("sip24/kelm")->Arg(8);
BENCHMARK(BM_highwayhash<2>)->Name("sip24/highwayhash")->Arg(8);
BENCHMARK(BM_kelm<kelm::core::hash::SipHasher24>)->Name("sip24/kelm")->Arg(65536);
BENCHMARK(BM_highwayhash<2>)->Name("sip24/highwayhash")->Arg(65536);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
