// Compiler support routines side by side with their peers on random
// operands: 128-bit division and remainder against libgcc's, 128-bit
// multiplication with overflow against the compiler's inline expansion,
// software binary64 add and multiply against the SSE instructions.
//
// libgcc's routines are looked up in libgcc_s through its own handle (the
// plain names resolve to this library's); ours through the library's handle,
// so both sides pay the same indirect call.  Both sides of a pair run the
// same loop over the same operands: every operand array is drawn afresh
// from the same seed.  Unless the command line says otherwise, each
// benchmark is repeated and the repetitions of all of them run interleaved
// in random order, so that a change of the machine's load falls on both
// sides alike; the ratio ours / peer of the medians is printed at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compiler_support/src/soft_float/mod.hpp"
#include "core/src/primitive.hpp"

using namespace kelm;

namespace {

template <class Fn>
Fn* lookup(const char* library, const char* name) {
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  void* p = handle ? ::dlsym(handle, name) : nullptr;
  if (p == nullptr) {
    std::fprintf(stderr, "%s: no %s\n", library, name);
    std::abort();
  }
  return reinterpret_cast<Fn*>(p);
}

using Div128 = u128(u128, u128);
using Mulo128 = i128(i128, i128, i32*);

// The generator's state; each operand array starts from the same seed.
u64 g_state;
void reseed() { g_state = 0x243F6A8885A308D3ull; }
u64 next() {
  u64 z = (g_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
u128 next128() { return (u128(next()) << 64) | next(); }

// Operand pairs per array.  Large enough that the branch predictor cannot
// learn the sequence: over 4096 pairs repeated it learns which path each
// division takes, and branchy code looks as if it ran on easy operands.
constexpr usize N = usize(1) << 16;

// Operand shapes: both full 128-bit; 128-bit by 64-bit (the quotient has
// about 64 bits); random bit lengths for both; both below 2^64.
enum Shape { Full, By64, Sized, Small };
const char* shape_name(Shape s) {
  switch (s) {
    case Full: return "full";
    case By64: return "128by64";
    case Sized: return "sized";
    case Small: return "64by64";
  }
  return "";
}
std::vector<std::pair<u128, u128>> division_operands(Shape shape) {
  std::vector<std::pair<u128, u128>> v;
  reseed();
  for (usize i = 0; i < N; ++i) {
    u128 n = next128(), d = next128();
    switch (shape) {
      case Full: break;
      case By64: d = next() | 1; break;
      case Sized: n >>= next() % 128; d >>= next() % 128; break;
      case Small: n = next(); d = next() >> (next() % 64); break;
    }
    v.push_back({n, d == 0 ? 1 : d});
  }
  return v;
}

void run_division(benchmark::State& state, Div128* fn, Shape shape) {
  const auto ops = division_operands(shape);
  usize i = 0;
  for (auto _ : state) {
    const auto& [n, d] = ops[i++ & (N - 1)];
    benchmark::DoNotOptimize(fn(n, d));
  }
  state.SetItemsProcessed(state.iterations());
}

void register_division(const char* routine) {
  auto* ours = lookup<Div128>("libkelm_std.so.0", routine);
  auto* gcc = lookup<Div128>("libgcc_s.so.1", routine);
  for (Shape s : {Full, By64, Sized, Small}) {
    const std::string base = std::string(routine) + "/" + shape_name(s);
    benchmark::RegisterBenchmark((base + "/kelm").c_str(), run_division, ours, s);
    benchmark::RegisterBenchmark((base + "/libgcc").c_str(), run_division, gcc, s);
  }
}

std::vector<std::pair<i128, i128>> mulo_operands(bool small) {
  std::vector<std::pair<i128, i128>> v;
  reseed();
  for (usize i = 0; i < N; ++i) {
    // Small: magnitudes below 2^63, so the product mostly fits.
    const u32 shift = small ? 65 + u32(next() % 40) : u32(next() % 128);
    v.push_back({i128(next128()) >> shift, i128(next128()) >> (small ? 65 + u32(next() % 40) : u32(next() % 128))});
  }
  return v;
}

void muloti4_kelm(benchmark::State& state, Mulo128* fn, bool small) {
  const auto ops = mulo_operands(small);
  usize i = 0;
  for (auto _ : state) {
    const auto& [a, b] = ops[i++ & (N - 1)];
    i32 overflow;
    benchmark::DoNotOptimize(fn(a, b, &overflow));
    benchmark::DoNotOptimize(overflow);
  }
}
void muloti4_builtin(benchmark::State& state, bool small) {
  const auto ops = mulo_operands(small);
  usize i = 0;
  for (auto _ : state) {
    const auto& [a, b] = ops[i++ & (N - 1)];
    i128 r;
    const bool overflow = __builtin_mul_overflow(a, b, &r);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(overflow);
  }
}

std::vector<std::pair<f64, f64>> float_operands() {
  std::vector<std::pair<f64, f64>> v;
  reseed();
  for (usize i = 0; i < N; ++i) {
    // Finite values over a wide exponent range, both signs.
    const auto pick = [] {
      const u64 bits = (next() >> 12) | (u64(1023 - 60 + next() % 120) << 52) | (next() & (u64(1) << 63));
      return __builtin_bit_cast(f64, bits);
    };
    v.push_back({pick(), pick()});
  }
  return v;
}

using FloatOp = f64(f64, f64);
void run_float(benchmark::State& state, FloatOp* fn) {
  const auto ops = float_operands();
  usize i = 0;
  for (auto _ : state) {
    const auto& [a, b] = ops[i++ & (N - 1)];
    benchmark::DoNotOptimize(fn(a, b));
  }
}
[[gnu::noinline]] f64 hw_add(f64 a, f64 b) { return a + b; }
[[gnu::noinline]] f64 hw_mul(f64 a, f64 b) { return a * b; }

// Collects the times of each pair and prints ours / peer at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions, the median stands for the pair.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      times_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedian time kelm, peer; ratio kelm / peer (below 1 is faster)\n");
    for (const auto& [name, t] : times_) {
      const auto slash = name.rfind("/kelm");
      if (slash == std::string::npos) continue;
      const std::string base = name.substr(0, slash);
      for (const char* peer : {"/libgcc", "/hardware", "/builtin"}) {
        auto it = times_.find(base + peer);
        if (it != times_.end())
          std::printf("  %-32s %-10s %8.2f ns %8.2f ns %6.2f\n", base.c_str(), peer + 1, t, it->second, t / it->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  register_division("__udivti3");
  register_division("__umodti3");
  auto* mulo = lookup<Mulo128>("libkelm_std.so.0", "__muloti4");
  for (bool small : {false, true}) {
    const std::string base = std::string("__muloti4/") + (small ? "fits" : "sized");
    benchmark::RegisterBenchmark((base + "/kelm").c_str(), muloti4_kelm, mulo, small);
    benchmark::RegisterBenchmark((base + "/builtin").c_str(), muloti4_builtin, small);
  }
  benchmark::RegisterBenchmark("__adddf3/kelm", run_float, &compiler_support::soft_float::adddf3);
  benchmark::RegisterBenchmark("__adddf3/hardware", run_float, &hw_add);
  benchmark::RegisterBenchmark("__muldf3/kelm", run_float, &compiler_support::soft_float::muldf3);
  benchmark::RegisterBenchmark("__muldf3/hardware", run_float, &hw_mul);

  // Defaults first, so that the command line's own flags override them.
  std::vector<char*> args = {argv[0]};
  char repetitions[] = "--benchmark_repetitions=9";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  char min_time[] = "--benchmark_min_time=0.1";
  args.insert(args.end(), {repetitions, interleaving, aggregates, min_time});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
