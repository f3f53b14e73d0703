// The cost of catching: catch_unwind around a closure that returns normally
// vs calling it directly, and a panic caught one frame up vs a C++ throw
// caught one frame up.  Both sides are silent (the panics run a hook that
// does nothing) and both throw a 16-byte view of static text.  The summary
// at the end gives the difference and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/macros.hpp"
#include "std/src/panic.hpp"

namespace panic = kelm::std::panic;
namespace panicking = kelm::std::panicking;

namespace {

[[gnu::noinline]] int work(int x) {
  benchmark::DoNotOptimize(x);
  return x + 1;
}

[[gnu::noinline]] void raise_panic() { panicking::begin_panic(kelm::Str("benchmark panic")); }
[[gnu::noinline]] void raise_panic_fmt(int n) { KELM_PANIC("benchmark panic {}", n); }
[[gnu::noinline]] void raise_cxx() { throw std::string_view("benchmark throw"); }

/// Panics in this program are caught; the hook's output is not what is
/// measured.
struct QuietHook {
  QuietHook() { panic::set_hook(panicking::make_hook([](const kelm::PanicInfo&) {})); }
} quiet_hook;

}  // namespace

// Independent iterations: the input is reloaded and the result consumed
// each time, so neither loop carries a dependency through the result.
static void BM_direct_call(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    int y = work(x);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_direct_call);

static void BM_catch_unwind_no_panic(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    auto r = panic::catch_unwind([&] { return work(x); });
    int y = r.is_ok() ? *r.ok() : 0;
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_catch_unwind_no_panic);

static void BM_cxx_throw_caught_one_frame_up(benchmark::State& state) {
  for (auto _ : state) {
    try {
      raise_cxx();
    } catch (const std::string_view& s) {
      benchmark::DoNotOptimize(s.data());
    }
  }
}
BENCHMARK(BM_cxx_throw_caught_one_frame_up);

static void BM_panic_caught_one_frame_up(benchmark::State& state) {
  for (auto _ : state) {
    auto r = panic::catch_unwind([] { raise_panic(); });
    benchmark::DoNotOptimize(r.is_err());
  }
}
BENCHMARK(BM_panic_caught_one_frame_up);

static void BM_formatted_panic_caught_one_frame_up(benchmark::State& state) {
  for (auto _ : state) {
    auto r = panic::catch_unwind([] { raise_panic_fmt(7); });
    benchmark::DoNotOptimize(r.is_err());
  }
}
BENCHMARK(BM_formatted_panic_caught_one_frame_up);

static void BM_resume_unwind_caught_one_frame_up(benchmark::State& state) {
  // The unwinding alone: no hook, the payload box reused.
  auto first = panic::catch_unwind([] { raise_panic(); });
  kelm::Box<kelm::Any> payload = std::move(first).unwrap_err();
  for (auto _ : state) {
    auto r = panic::catch_unwind([&] { panic::resume_unwind(std::move(payload)); });
    payload = std::move(r).unwrap_err();
  }
}
BENCHMARK(BM_resume_unwind_caught_one_frame_up);

// The pairs above run at different moments, and on a loaded machine their
// ratio moves with the load.  These two alternate short batches of both
// sides and keep the fastest batch of each, which load can only slow down.
namespace {

template <class F>
double batch_ns(F&& f, int n) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / n;
}

}  // namespace

static void BM_interleaved_catch_unwind_vs_direct(benchmark::State& state) {
  int x = 0;
  auto direct = [&] {
    benchmark::DoNotOptimize(x);
    int y = work(x);
    benchmark::DoNotOptimize(y);
  };
  auto caught = [&] {
    benchmark::DoNotOptimize(x);
    auto r = panic::catch_unwind([&] { return work(x); });
    int y = r.is_ok() ? *r.ok() : 0;
    benchmark::DoNotOptimize(y);
  };
  double best_direct = std::numeric_limits<double>::infinity();
  double best_caught = best_direct;
  for (auto _ : state) {
    best_direct = std::min(best_direct, batch_ns(direct, 1000));
    best_caught = std::min(best_caught, batch_ns(caught, 1000));
  }
  state.counters["direct_ns"] = best_direct;
  state.counters["catch_unwind_ns"] = best_caught;
  state.counters["difference_ns"] = best_caught - best_direct;
}
BENCHMARK(BM_interleaved_catch_unwind_vs_direct);

static void BM_interleaved_panic_vs_cxx_throw(benchmark::State& state) {
  auto cxx = [] {
    try {
      raise_cxx();
    } catch (const std::string_view& s) {
      benchmark::DoNotOptimize(s.data());
    }
  };
  auto panicked = [] {
    auto r = panic::catch_unwind([] { raise_panic(); });
    benchmark::DoNotOptimize(r.is_err());
  };
  double best_cxx = std::numeric_limits<double>::infinity();
  double best_panic = best_cxx;
  for (auto _ : state) {
    best_cxx = std::min(best_cxx, batch_ns(cxx, 20));
    best_panic = std::min(best_panic, batch_ns(panicked, 20));
  }
  state.counters["cxx_throw_ns"] = best_cxx;
  state.counters["panic_ns"] = best_panic;
  state.counters["ratio"] = best_panic / best_cxx;
}
BENCHMARK(BM_interleaved_panic_vs_cxx_throw);

namespace {

/// The console report plus, at the end, the cost of catching relative to
/// its peer.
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
    if (has("BM_catch_unwind_no_panic") && has("BM_direct_call"))
      std::printf("BM_catch_unwind_no_panic - BM_direct_call = %.2f ns\n",
                  times_["BM_catch_unwind_no_panic"] - times_["BM_direct_call"]);
    for (const char* ours :
         {"BM_panic_caught_one_frame_up", "BM_formatted_panic_caught_one_frame_up", "BM_resume_unwind_caught_one_frame_up"})
      if (has(ours) && has("BM_cxx_throw_caught_one_frame_up"))
        std::printf("ratio %s / BM_cxx_throw_caught_one_frame_up = %.2f\n", ours,
                    times_[ours] / times_["BM_cxx_throw_caught_one_frame_up"]);
  }

 private:
  bool has(const std::string& name) const { return times_.count(name) != 0 && times_.at(name) > 0; }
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
