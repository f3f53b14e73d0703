// alloc::fmt::format (through KELM_FORMAT, the path users write) against
// fmt::format on four templates, side by side (see pair.hpp): a log line
// with a padded string, a record with width and alternate hex, floats with
// shortest and fixed precision, and many short pieces.  Arguments come from
// pools of 2^14 sets; both sides are checked to produce the same text for
// every set before timing.
#include <fmt/format.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "pair.hpp"

using namespace kelm;
using kelm_bench::add;
using kelm_bench::each;
using kelm_bench::require;

namespace {

constexpr usize POOL = 1 << 14;
constexpr usize PER_ROUND = 2048;

struct Args {
  u32 id;
  i64 count;
  std::string host;
  std::string name;
  u32 flags;
  double x, y;
  int small[8];
};

const std::vector<Args>& pool() {
  static const std::vector<Args> all = [] {
    std::mt19937_64 rng(11);
    const char* hosts[] = {"localhost", "10.0.0.1", "example.org", "h", "db-replica-7.internal", "::1"};
    const char* names[] = {"open", "read", "write", "close", "connect", "accept", "poll", "x"};
    std::vector<Args> v(POOL);
    for (Args& a : v) {
      a.id = static_cast<u32>(rng() >> (rng() % 32));
      a.count = static_cast<i64>(rng() >> (rng() % 64)) * ((rng() & 1) ? 1 : -1);
      a.host = hosts[rng() % 6];
      a.name = names[rng() % 8];
      a.flags = static_cast<u32>(rng() >> (rng() % 32));
      // Everyday magnitudes, where both sides lay out the shortest digits
      // the same way (no exponent).
      a.x = std::uniform_real_distribution<double>(-1e4, 1e4)(rng);
      a.y = std::uniform_real_distribution<double>(0, 1000)(rng);
      for (int& s : a.small) s = static_cast<int>(rng() % 1000);
    }
    return v;
  }();
  return all;
}

Str str(const std::string& s) { return Str::from_utf8_unchecked(s.data(), s.size()); }
std::string text(const String& s) { return std::string(s.data(), s.len()); }

String kelm_log(const Args& a) { return KELM_FORMAT("user {} logged in {} times from {:*>16} today", a.id, a.count, str(a.host)); }
std::string fmt_log(const Args& a) { return fmt::format("user {} logged in {} times from {:*>16} today", a.id, a.count, a.host); }

String kelm_record(const Args& a) { return KELM_FORMAT("{}: {:>10} [{:#x}] {}", str(a.name), a.count, a.flags, str(a.host)); }
std::string fmt_record(const Args& a) { return fmt::format("{}: {:>10} [{:#x}] {}", a.name, a.count, a.flags, a.host); }

String kelm_floats(const Args& a) { return KELM_FORMAT("x={} y={:.3} ratio {:.6}", a.x, a.y, a.x / (a.y + 1)); }
std::string fmt_floats(const Args& a) { return fmt::format("x={} y={:.3f} ratio {:.6f}", a.x, a.y, a.x / (a.y + 1)); }

String kelm_pieces(const Args& a) {
  const int* s = a.small;
  return KELM_FORMAT("[{}|{}|{}|{}] <{},{}> ({};{})", s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
}
std::string fmt_pieces(const Args& a) {
  const int* s = a.small;
  return fmt::format("[{}|{}|{}|{}] <{},{}> ({};{})", s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
}

template <class Ours, class Peer>
void add_template(const char* name, Ours ours, Peer peer) {
  for (const Args& a : pool()) {
    const std::string o = text(ours(a)), p = peer(a);
    require(o == p, std::string(name) + ": \"" + o + "\" vs \"" + p + "\"");
  }
  add(std::string("format/") + name, "alloc::fmt::format", "fmt::format", POOL, PER_ROUND, each([ours](usize i) {
        String s = ours(pool()[i]);
        benchmark::DoNotOptimize(s.data());
      }),
      each([peer](usize i) {
        std::string s = peer(pool()[i]);
        benchmark::DoNotOptimize(s.data());
      }));
}

void register_cases() {
  add_template("\"user {} logged in {} times from {:*>16} today\"", kelm_log, fmt_log);
  add_template("\"{}: {:>10} [{:#x}] {}\"", kelm_record, fmt_record);
  add_template("\"x={} y={:.3} ratio {:.6}\" (floats)", kelm_floats, fmt_floats);
  add_template("\"[{}|{}|{}|{}] <{},{}> ({};{})\" (short pieces)", kelm_pieces, fmt_pieces);
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
