// Text primitives against their natural peers, on the same input in one
// run: UTF-8 validation vs a byte-at-a-time validator, byte search vs a
// byte loop and glibc memchr, substring search vs glibc memmem and
// std::string_view::find.  After the runs the ratios are printed.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/slice/memchr.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/split.hpp"

namespace {

constexpr size_t MIB = 1 << 20;

std::string ascii_text() {
  std::mt19937 rng(1);
  const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "a ", "lazy ", "dog ",
                         "while ", "seven ", "tired ", "owls ", "watch ", "quietly ", "from ", "an ", "old ", "tree. "};
  std::string s;
  while (s.size() < MIB) s += words[rng() % (sizeof words / sizeof *words)];
  s.resize(MIB);
  return s;
}

std::string mixed_text() {
  std::mt19937 rng(2);
  const char* pieces[] = {"text ", "caf\xC3\xA9 ", "\xD0\xBC\xD0\xB8\xD1\x80 ", "\xE6\x97\xA5\xE6\x9C\xAC ",
                          "\xF0\x9F\x98\x80 ", "plain ascii words "};
  std::string s;
  while (s.size() < MIB - 32) s += pieces[rng() % 6];
  return s;
}

// The straightforward validator: decode each sequence byte by byte.
bool naive_validate(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t w;
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      w = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      w = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      w = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + w > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < w; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += w;
  }
  return true;
}

const std::string& input(int which) {
  static const std::string a = ascii_text(), m = mixed_text();
  return which == 0 ? a : m;
}

void BM_from_utf8(benchmark::State& st) {
  const std::string& s = input(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto r = kelm::core::str::from_utf8(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(s.data()), s.size()));
    benchmark::DoNotOptimize(r.is_ok());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
void BM_naive_validate(benchmark::State& st) {
  const std::string& s = input(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    bool ok = naive_validate(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    benchmark::DoNotOptimize(ok);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
BENCHMARK(BM_from_utf8)->Arg(0)->Arg(1);
BENCHMARK(BM_naive_validate)->Arg(0)->Arg(1);

// Byte search: the byte appears only at the very end of 1 MiB.
const std::string& memchr_input() {
  static const std::string s = [] {
    std::string t = ascii_text();
    t.back() = '\x01';
    return t;
  }();
  return s;
}
void BM_memchr_core(benchmark::State& st) {
  const std::string& s = memchr_input();
  for (auto _ : st) {
    auto r = kelm::core::slice::memchr::memchr(1, kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(s.data()), s.size()));
    benchmark::DoNotOptimize(r.is_some());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
void BM_memchr_byte_loop(benchmark::State& st) {
  const std::string& s = memchr_input();
  for (auto _ : st) {
    const char* p = s.data();
    size_t i = 0;
    // Keep the compiler from turning the loop into a library call.
    for (; i < s.size(); ++i) {
      benchmark::DoNotOptimize(i);
      if (p[i] == 1) break;
    }
    benchmark::DoNotOptimize(i);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
void BM_memchr_glibc(benchmark::State& st) {
  const std::string& s = memchr_input();
  for (auto _ : st) {
    const void* r = memchr(s.data(), 1, s.size());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
BENCHMARK(BM_memchr_core);
BENCHMARK(BM_memchr_byte_loop);
BENCHMARK(BM_memchr_glibc);

// Substring search in 1 MiB of text; the needle occurs once, at the end.
struct Needle {
  const char* text;
};
const Needle NEEDLES[] = {{"lazy dog jumps"}, {"owls watch the quick brown fox"}, {"tree. tree."}};
const std::string& haystack(int which) {
  static std::map<int, std::string> cache;
  auto it = cache.find(which);
  if (it != cache.end()) return it->second;
  std::string h = ascii_text();
  std::string n = NEEDLES[which].text;
  h.replace(h.size() - n.size(), n.size(), n);
  return cache[which] = h;
}
void BM_contains_kelm(benchmark::State& st) {
  int w = static_cast<int>(st.range(0));
  const std::string& h = haystack(w);
  kelm::Str hs = kelm::Str::from_utf8_unchecked(h.data(), h.size());
  kelm::Str ns = kelm::Str::from_c_str(NEEDLES[w].text);
  for (auto _ : st) benchmark::DoNotOptimize(hs.contains(ns));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * h.size()));
}
void BM_contains_memmem(benchmark::State& st) {
  int w = static_cast<int>(st.range(0));
  const std::string& h = haystack(w);
  const char* n = NEEDLES[w].text;
  size_t nl = strlen(n);
  for (auto _ : st) benchmark::DoNotOptimize(memmem(h.data(), h.size(), n, nl) != nullptr);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * h.size()));
}
void BM_contains_string_view(benchmark::State& st) {
  int w = static_cast<int>(st.range(0));
  std::string_view h = haystack(w);
  std::string_view n = NEEDLES[w].text;
  for (auto _ : st) benchmark::DoNotOptimize(h.find(n) != std::string_view::npos);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * h.size()));
}
BENCHMARK(BM_contains_kelm)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_contains_memmem)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_contains_string_view)->Arg(0)->Arg(1)->Arg(2);

/// Collects the time per iteration of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* label, const std::string& ours, const std::string& peer) const {
    auto a = times_.find(ours), b = times_.find(peer);
    if (a == times_.end() || b == times_.end()) return;
    std::printf("%-44s %6.2fx  (peer time / our time)\n", label, b->second / a->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nratios\n");
  rep.ratio("from_utf8 vs byte-at-a-time, ASCII", "BM_from_utf8/0", "BM_naive_validate/0");
  rep.ratio("from_utf8 vs byte-at-a-time, mixed", "BM_from_utf8/1", "BM_naive_validate/1");
  rep.ratio("core memchr vs byte loop", "BM_memchr_core", "BM_memchr_byte_loop");
  rep.ratio("core memchr vs glibc memchr", "BM_memchr_core", "BM_memchr_glibc");
  for (int i = 0; i < 3; ++i) {
    std::string n = std::to_string(i);
    std::string label = std::string("contains \"") + NEEDLES[i].text + "\" vs memmem";
    rep.ratio(label.c_str(), "BM_contains_kelm/" + n, "BM_contains_memmem/" + n);
    label = std::string("contains \"") + NEEDLES[i].text + "\" vs string_view";
    rep.ratio(label.c_str(), "BM_contains_kelm/" + n, "BM_contains_string_view/" + n);
  }
  benchmark::Shutdown();
  return 0;
}
