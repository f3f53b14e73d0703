// Decimal formatting of random 64-bit integers: our `Display` into a stack
// sink, against std::to_chars, snprintf and the fmt library, on the same
// values in the same run; and parsing their text back.  After the table it
// prints each peer's time relative to ours (medians when repeated).  On a
// shared machine run it as
//   int_fmt_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// so that load changes hit every contender alike.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/src/prelude.hpp"

using namespace kelm;

namespace {

constexpr usize N = 4096;

// Uniform over all 64 bits (mostly 19 and 20 digits), and uniform over the
// bit length (every digit count about equally often).
template <class T>
std::vector<T> make_values(bool every_length) {
  std::mt19937_64 rng(42);
  std::vector<T> v(N);
  for (auto& x : v) {
    u64 bits = rng();
    if (every_length) bits >>= rng() % 64;
    x = static_cast<T>(bits);
  }
  return v;
}

// A formatting sink over a fixed stack buffer; text beyond it is an error.
class StackSink final : public core::fmt::Write {
 public:
  core::fmt::Result write_str(Str s) override {
    if (s.len() > sizeof(buf_) - len_) [[unlikely]]
      return Err(core::fmt::Error{});
    ::std::memcpy(buf_ + len_, s.data(), s.len());
    len_ += s.len();
    return Ok();
  }
  void clear() { len_ = 0; }
  const char* data() const { return buf_; }
  usize len() const { return len_; }

 private:
  char buf_[64];
  usize len_ = 0;
};

template <class T>
void BM_kelm_display(benchmark::State& state) {
  auto values = make_values<T>(state.range(0));
  StackSink sink;
  usize i = 0;
  for (auto _ : state) {
    sink.clear();
    core::fmt::Formatter f(sink);
    auto r = core::fmt::Display<T>::fmt(values[i++ % N], f);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(sink.data());
  }
}

template <class T>
void BM_kelm_write_args(benchmark::State& state) {
  auto values = make_values<T>(state.range(0));
  StackSink sink;
  usize i = 0;
  for (auto _ : state) {
    sink.clear();
    auto r = core::fmt::write(sink, KELM_FORMAT_ARGS("{}", values[i++ % N]));
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(sink.data());
  }
}

template <class T>
void BM_to_chars(benchmark::State& state) {
  auto values = make_values<T>(state.range(0));
  char buf[64];
  usize i = 0;
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof(buf), values[i++ % N]);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(buf);
  }
}

template <class T>
void BM_snprintf(benchmark::State& state) {
  auto values = make_values<T>(state.range(0));
  char buf[64];
  usize i = 0;
  for (auto _ : state) {
    int n;
    if constexpr (std::is_signed_v<T>)
      n = std::snprintf(buf, sizeof(buf), "%" PRId64, static_cast<i64>(values[i++ % N]));
    else
      n = std::snprintf(buf, sizeof(buf), "%" PRIu64, static_cast<u64>(values[i++ % N]));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

template <class T>
void BM_fmt_format_to(benchmark::State& state) {
  auto values = make_values<T>(state.range(0));
  char buf[64];
  usize i = 0;
  for (auto _ : state) {
    char* end = fmt::format_to(buf, "{}", values[i++ % N]);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(buf);
  }
}

// Argument 0: uniform 64-bit values; 1: uniform bit length.
#define KELM_INT_BENCH(fn)                                              \
  BENCHMARK_TEMPLATE(fn, u64)->ArgName("every_length")->Arg(0)->Arg(1); \
  BENCHMARK_TEMPLATE(fn, i64)->ArgName("every_length")->Arg(0)->Arg(1);
KELM_INT_BENCH(BM_kelm_display)
KELM_INT_BENCH(BM_kelm_write_args)
KELM_INT_BENCH(BM_to_chars)
KELM_INT_BENCH(BM_snprintf)
KELM_INT_BENCH(BM_fmt_format_to)

// Radix-10 parsing of the same values' text: our FromStr against
// std::from_chars and strtoull/strtoll (which also skip whitespace and read
// prefixes, so they do a little more).
template <class T>
std::vector<std::string> make_texts(bool every_length) {
  std::vector<std::string> texts;
  for (T v : make_values<T>(every_length)) texts.push_back(std::to_string(v));
  return texts;
}

template <class T>
void BM_kelm_parse(benchmark::State& state) {
  auto texts = make_texts<T>(state.range(0));
  usize i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % N];
    auto r = core::str::FromStr<T>::from_str(Str::from_utf8_unchecked(t.data(), t.size()));
    benchmark::DoNotOptimize(r);
  }
}

template <class T>
void BM_from_chars(benchmark::State& state) {
  auto texts = make_texts<T>(state.range(0));
  usize i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % N];
    T v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(v);
  }
}

template <class T>
void BM_strtol(benchmark::State& state) {
  auto texts = make_texts<T>(state.range(0));
  usize i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % N];
    char* end;
    if constexpr (std::is_signed_v<T>) {
      long long v = std::strtoll(t.c_str(), &end, 10);
      benchmark::DoNotOptimize(v);
    } else {
      unsigned long long v = std::strtoull(t.c_str(), &end, 10);
      benchmark::DoNotOptimize(v);
    }
    benchmark::DoNotOptimize(end);
  }
}

KELM_INT_BENCH(BM_kelm_parse)
KELM_INT_BENCH(BM_from_chars)
KELM_INT_BENCH(BM_strtol)

// Collects the time per benchmark to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark; without, the
    // single run.
    for (const Run& r : runs) {
      std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians_[name] = r.GetAdjustedCPUTime();
      else if (r.run_type == Run::RT_Iteration && !medians_.count(name))
        times_[name] = r.GetAdjustedCPUTime();
    }
    for (const auto& [name, t] : medians_) times_[name] = t;
  }
  void print_ratios() const {
    std::printf("\nTime relative to our Display (peer / ours; above 1 means ours is faster):\n");
    for (const char* type : {"u64", "i64"}) {
      for (const char* arg : {"0", "1"}) {
        std::string suffix = std::string("<") + type + ">/every_length:" + arg;
        auto ours = times_.find("BM_kelm_display" + suffix);
        if (ours == times_.end()) continue;
        std::printf("  %s every_length=%s: ours %.2f ns", type, arg, ours->second);
        for (const char* peer : {"BM_kelm_write_args", "BM_to_chars", "BM_snprintf", "BM_fmt_format_to"}) {
          auto p = times_.find(peer + suffix);
          if (p != times_.end()) std::printf(" | %s %.2fx", peer + 3, p->second / ours->second);
        }
        std::printf("\n");
      }
    }
    std::printf("Time relative to our FromStr (peer / ours):\n");
    for (const char* type : {"u64", "i64"}) {
      for (const char* arg : {"0", "1"}) {
        std::string suffix = std::string("<") + type + ">/every_length:" + arg;
        auto ours = times_.find("BM_kelm_parse" + suffix);
        if (ours == times_.end()) continue;
        std::printf("  %s every_length=%s: ours %.2f ns", type, arg, ours->second);
        for (const char* peer : {"BM_from_chars", "BM_strtol"}) {
          auto p = times_.find(peer + suffix);
          if (p != times_.end()) std::printf(" | %s %.2fx", peer + 3, p->second / ours->second);
        }
        std::printf("\n");
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
