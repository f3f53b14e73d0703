// Float formatting and parsing, side by side (see pair.hpp), every pair
// checked to produce the same text (or the same bits) for the whole pool:
//
// - shortest `{}` into a stack sink against std::to_chars' shortest digits
//   laid out as `{}` lays them out (no exponent: 1e300 is written out in
//   full), on random finite bit patterns and on everyday magnitudes;
// - `{:.6}` against snprintf("%.6f"), on random finite bit patterns (huge
//   magnitudes, up to 309 integer digits) and on values in [0, 1);
// - parsing 17-digit texts of values in [0, 1), and the shortest texts of
//   random bit patterns, against std::from_chars.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/src/fmt/float.hpp"
#include "core/src/macros.hpp"
#include "core/src/num/dec2flt/mod.hpp"
#include "pair.hpp"

using kelm_bench::add;
using kelm_bench::each;
using kelm_bench::require;

namespace {

constexpr size_t POOL = 1 << 16;

enum class Values { Bits, Everyday, Unit };

std::vector<double> make_values(Values kind, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> v;
  while (v.size() < POOL) {
    double x;
    if (kind == Values::Everyday) {
      x = std::pow(10.0, std::uniform_real_distribution<double>(-6, 9)(rng));
    } else if (kind == Values::Unit) {
      x = static_cast<double>(rng() >> 11) * 0x1p-53;
    } else {
      x = std::bit_cast<double>(rng());
      if (!std::isfinite(x)) continue;
    }
    v.push_back(x);
  }
  return v;
}

// A sink into a fixed stack buffer.
class StackSink final : public kelm::core::fmt::Write {
 public:
  kelm::core::fmt::Result write_str(kelm::Str s) override {
    if (len_ + s.len() > sizeof buf_) return kelm::Err(kelm::core::fmt::Error{});
    std::memcpy(buf_ + len_, s.data(), s.len());
    len_ += s.len();
    return kelm::Ok();
  }
  const char* data() const { return buf_; }
  std::string text() const { return std::string(buf_, len_); }

 private:
  char buf_[400];
  size_t len_ = 0;
};

/// The shortest round-trip digits from to_chars, written without an
/// exponent the way `{}` writes them.  Returns the length.
size_t to_chars_as_display(double x, char* out) {
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[20];
  size_t nd = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -point; ++i) *o++ = '0';
    std::memcpy(o, digits, nd);
    o += nd;
  } else if (static_cast<size_t>(point) >= nd) {
    std::memcpy(o, digits, nd);
    o += nd;
    for (size_t i = nd; i < static_cast<size_t>(point); ++i) *o++ = '0';
  } else {
    std::memcpy(o, digits, static_cast<size_t>(point));
    o += point;
    *o++ = '.';
    std::memcpy(o, digits + point, nd - static_cast<size_t>(point));
    o += nd - static_cast<size_t>(point);
  }
  return static_cast<size_t>(o - out);
}

const std::vector<double>* keep(std::vector<double> v) {
  static std::vector<std::unique_ptr<std::vector<double>>> all;
  all.push_back(std::make_unique<std::vector<double>>(std::move(v)));
  return all.back().get();
}

// Values whose shortest digits are not unique (two candidates as near to
// the exact value, e.g. 1316436775194682.25 as ...682.2 or ...682.3) are
// replaced by other values, so that both sides write identical text.
void add_shortest(const char* what, const std::vector<double>* all) {
  std::vector<double> same;
  size_t ties = 0;
  for (double x : *all) {
    StackSink sink;
    require(KELM_WRITE(sink, "{}", x).is_ok(), "{} failed");
    char buf[400];
    const std::string peer(buf, to_chars_as_display(x, buf));
    if (sink.text() == peer) {
      same.push_back(x);
      continue;
    }
    const std::string ours = sink.text();
    const double back = std::strtod(ours.c_str(), nullptr);
    require(back == x && ours.size() == peer.size(), "{} and to_chars differ: " + ours + " vs " + peer);
    ++ties;
  }
  if (ties) std::printf("shortest {}/%s: %zu values with two shortest forms left out\n", what, ties);
  for (size_t i = 0; same.size() < all->size(); ++i) same.push_back(same[i]);
  const std::vector<double>* v = keep(std::move(same));
  add(std::string("shortest {}/") + what, "KELM_WRITE {}", "to_chars shortest, laid out", POOL, 2048,
      each([v](size_t i) {
        StackSink sink;
        auto r = KELM_WRITE(sink, "{}", (*v)[i]);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(sink.data());
      }),
      each([v](size_t i) {
        char buf[400];
        benchmark::DoNotOptimize(to_chars_as_display((*v)[i], buf));
        benchmark::DoNotOptimize(buf);
      }));
}

void add_fixed6(const char* what, const std::vector<double>* v, size_t per_round) {
  for (double x : *v) {
    StackSink sink;
    require(KELM_WRITE(sink, "{:.6}", x).is_ok(), "{:.6} failed");
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.6f", x);
    require(sink.text() == std::string(buf, static_cast<size_t>(n)), "{:.6} and %.6f differ: " + sink.text());
  }
  add(std::string("{:.6}/") + what, "KELM_WRITE {:.6}", "snprintf %.6f", POOL, per_round, each([v](size_t i) {
        StackSink sink;
        auto r = KELM_WRITE(sink, "{:.6}", (*v)[i]);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(sink.data());
      }),
      each([v](size_t i) {
        char buf[400];
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.6f", (*v)[i]));
        benchmark::DoNotOptimize(buf);
      }));
}

void add_parse(const char* what, const std::vector<double>& values, bool seventeen) {
  static std::vector<std::unique_ptr<std::vector<std::string>>> all;
  all.push_back(std::make_unique<std::vector<std::string>>());
  std::vector<std::string>* t = all.back().get();
  for (double x : values) {
    char buf[64];
    if (seventeen) {
      // 17 significant digits, without an exponent ("0.12345678901234567").
      int n = std::snprintf(buf, sizeof buf, "%.17g", x);
      t->emplace_back(buf, static_cast<size_t>(n));
    } else {
      t->emplace_back(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
    }
  }
  for (const std::string& s : *t) {
    auto r = kelm::core::str::FromStr<double>::from_str(kelm::Str::from_utf8_unchecked(s.data(), s.size()));
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    require(r.is_ok() && std::bit_cast<kelm::u64>(*r.ok()) == std::bit_cast<kelm::u64>(d), "parse differs: " + s);
  }
  add(std::string("parse/") + what, "FromStr<f64>", "std::from_chars", POOL, 4096, each([t](size_t i) {
        const std::string& s = (*t)[i];
        auto r = kelm::core::str::FromStr<double>::from_str(kelm::Str::from_utf8_unchecked(s.data(), s.size()));
        benchmark::DoNotOptimize(r);
      }),
      each([t](size_t i) {
        const std::string& s = (*t)[i];
        double d;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        benchmark::DoNotOptimize(r.ptr);
        benchmark::DoNotOptimize(d);
      }));
}

void register_cases() {
  const auto* bits = keep(make_values(Values::Bits, 1));
  const auto* everyday = keep(make_values(Values::Everyday, 2));
  const auto* unit = keep(make_values(Values::Unit, 3));
  add_shortest("random bit patterns", bits);
  add_shortest("1e-6 to 1e9", everyday);
  add_fixed6("random bit patterns (huge magnitudes)", bits, 256);
  add_fixed6("[0, 1)", unit, 2048);
  add_parse("17 digits, [0, 1)", *unit, true);
  add_parse("shortest text, random bit patterns", *bits, false);
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
