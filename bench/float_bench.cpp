// Float formatting and parsing against their peers on the same random f64.
//
// Shortest `{}` into a stack sink vs std::to_chars (shortest), the fmt
// library, double-conversion's ToShortest and snprintf("%.17g"); `{:.6}` vs
// snprintf("%.6f"); parsing vs std::from_chars and strtod.  Two inputs: the
// bit patterns of random finite doubles ("bits"), and random doubles of
// everyday magnitude, 1e-6 to 1e9 ("moderate").  Each benchmark walks the
// same 4096 values.
//
// `{}` is measured twice: Display<f64>::fmt on a formatter over the sink
// (the conversion itself), and through core::fmt::write with a format
// string (adding the engine's walk).  `{}` never switches to exponential
// form, so on random bit patterns it writes up to 309 digits; the like-for-
// like peer there is std::to_chars in fixed notation, also shown.  The
// ratios of CPU times are printed after the table.
#include <benchmark/benchmark.h>
#include <double-conversion/double-conversion.h>
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/src/fmt/float.hpp"
#include "core/src/macros.hpp"
#include "core/src/num/dec2flt/mod.hpp"

namespace {

constexpr size_t N = 4096;

std::vector<double> make_values(bool moderate) {
  std::mt19937_64 rng(moderate ? 2 : 1);
  std::vector<double> v;
  while (v.size() < N) {
    double x;
    if (moderate) {
      x = std::pow(10.0, std::uniform_real_distribution<double>(-6, 9)(rng));
    } else {
      x = std::bit_cast<double>(rng());
      if (!std::isfinite(x)) continue;
    }
    v.push_back(x);
  }
  return v;
}
const std::vector<double>& values(int which) {
  static const std::vector<double> bits = make_values(false), moderate = make_values(true);
  return which == 0 ? bits : moderate;
}

// Shortest texts of the values, for the parsers.
const std::vector<std::string>& texts(int which) {
  static std::vector<std::string> t[2];
  if (t[which].empty()) {
    for (double x : values(which)) {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, x);
      t[which].emplace_back(buf, r.ptr);
    }
  }
  return t[which];
}

// A sink into a fixed stack buffer, reset before every value.
class StackSink final : public kelm::core::fmt::Write {
 public:
  kelm::core::fmt::Result write_str(kelm::Str s) override {
    if (len_ + s.len() > sizeof buf_) return kelm::Err(kelm::core::fmt::Error{});
    std::memcpy(buf_ + len_, s.data(), s.len());
    len_ += s.len();
    return kelm::Ok();
  }
  void clear() { len_ = 0; }
  const char* data() const { return buf_; }

 private:
  char buf_[2048];
  size_t len_ = 0;
};

void BM_shortest_kelm_display(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  StackSink sink;
  size_t i = 0;
  for (auto _ : state) {
    sink.clear();
    kelm::core::fmt::Formatter f(sink);
    auto r = kelm::core::fmt::Display<double>::fmt(v[i++ % N], f);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(sink.data());
  }
}
void BM_shortest_kelm_write(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  StackSink sink;
  size_t i = 0;
  for (auto _ : state) {
    sink.clear();
    auto r = KELM_WRITE(sink, "{}", v[i++ % N]);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(sink.data());
  }
}
void BM_shortest_to_chars(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof buf, v[i++ % N]);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(buf);
  }
}
void BM_shortest_to_chars_fixed(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  char buf[400];
  size_t i = 0;
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof buf, v[i++ % N], std::chars_format::fixed);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(buf);
  }
}
void BM_shortest_fmt(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    auto end = fmt::format_to(buf, "{}", v[i++ % N]);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(buf);
  }
}
void BM_shortest_double_conversion(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  const auto& conv = double_conversion::DoubleToStringConverter::EcmaScriptConverter();
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    double_conversion::StringBuilder sb(buf, sizeof buf);
    conv.ToShortest(v[i++ % N], &sb);
    benchmark::DoNotOptimize(sb.Finalize());
  }
}
void BM_shortest_snprintf_17g(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf, "%.17g", v[i++ % N]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

void BM_fixed6_kelm(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  StackSink sink;
  size_t i = 0;
  for (auto _ : state) {
    sink.clear();
    auto r = KELM_WRITE(sink, "{:.6}", v[i++ % N]);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(sink.data());
  }
}
void BM_fixed6_snprintf(benchmark::State& state) {
  const auto& v = values(int(state.range(0)));
  char buf[400];
  size_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf, "%.6f", v[i++ % N]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

void BM_parse_kelm(benchmark::State& state) {
  const auto& t = texts(int(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& s = t[i++ % N];
    auto r = kelm::core::str::FromStr<double>::from_str(kelm::Str::from_utf8_unchecked(s.data(), s.size()));
    benchmark::DoNotOptimize(r);
  }
}
void BM_parse_from_chars(benchmark::State& state) {
  const auto& t = texts(int(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& s = t[i++ % N];
    double d;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(d);
  }
}
void BM_parse_strtod(benchmark::State& state) {
  const auto& t = texts(int(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    double d = std::strtod(t[i++ % N].c_str(), nullptr);
    benchmark::DoNotOptimize(d);
  }
}

}  // namespace

// Argument 0: random bit patterns; 1: moderate magnitudes.
BENCHMARK(BM_shortest_kelm_display)->Arg(0)->Arg(1);
BENCHMARK(BM_shortest_kelm_write)->Arg(0)->Arg(1);
BENCHMARK(BM_shortest_to_chars)->Arg(0)->Arg(1);
BENCHMARK(BM_shortest_to_chars_fixed)->Arg(0)->Arg(1);
BENCHMARK(BM_shortest_fmt)->Arg(0)->Arg(1);
BENCHMARK(BM_shortest_double_conversion)->Arg(0)->Arg(1);
BENCHMARK(BM_shortest_snprintf_17g)->Arg(0)->Arg(1);
BENCHMARK(BM_fixed6_kelm)->Arg(1);
BENCHMARK(BM_fixed6_snprintf)->Arg(1);
BENCHMARK(BM_parse_kelm)->Arg(0)->Arg(1);
BENCHMARK(BM_parse_from_chars)->Arg(0)->Arg(1);
BENCHMARK(BM_parse_strtod)->Arg(0)->Arg(1);

namespace {

// The console table, then our CPU time over each peer's on the same input.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the default reporter does.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.error_occurred == false) cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Pair {
      const char* ours;
      const char* peer;
    };
    static const Pair pairs[] = {
        {"BM_shortest_kelm_display", "BM_shortest_to_chars"},
        {"BM_shortest_kelm_display", "BM_shortest_to_chars_fixed"},
        {"BM_shortest_kelm_display", "BM_shortest_double_conversion"},
        {"BM_shortest_kelm_display", "BM_shortest_fmt"},
        {"BM_shortest_kelm_display", "BM_shortest_snprintf_17g"},
        {"BM_shortest_kelm_write", "BM_shortest_to_chars"},
        {"BM_shortest_kelm_write", "BM_shortest_to_chars_fixed"},
        {"BM_shortest_kelm_write", "BM_shortest_double_conversion"},
        {"BM_fixed6_kelm", "BM_fixed6_snprintf"},
        {"BM_parse_kelm", "BM_parse_from_chars"},
        {"BM_parse_kelm", "BM_parse_strtod"},
    };
    std::printf("\nCPU time ratios (ours / peer; below 1 means faster):\n");
    for (const Pair& p : pairs) {
      for (const char* arg : {"/0", "/1"}) {
        auto a = cpu_.find(std::string(p.ours) + arg), b = cpu_.find(std::string(p.peer) + arg);
        if (a == cpu_.end() || b == cpu_.end() || b->second == 0) continue;
        std::printf("  %-28s / %-32s %s  %.2f\n", p.ours, p.peer, arg[1] == '0' ? "bits    " : "moderate",
                    a->second / b->second);
      }
    }
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
