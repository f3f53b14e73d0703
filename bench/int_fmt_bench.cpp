// Decimal integers, side by side (see pair.hpp): `KELM_WRITE(sink, "{}", n)`
// into a stack buffer, the path users write, against fmt::format_to into a
// char buffer and std::to_chars; `Display` called directly; and parsing
// the text back against std::from_chars.  Values are u64 and i64, uniform
// over all 64 bits (mostly 19 and 20 digits) or uniform over the bit length
// (every digit count about equally often), from pools of 2^16 values.  Both
// sides are checked to write the same text for every value.
#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/src/prelude.hpp"
#include "pair.hpp"

using namespace kelm;
using kelm_bench::add;
using kelm_bench::each;
using kelm_bench::require;

namespace {

constexpr usize POOL = 1 << 16;
constexpr usize PER_ROUND = 4096;

template <class T>
std::vector<T> make_values(bool every_length, u64 seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(POOL);
  for (auto& x : v) {
    u64 bits = rng();
    if (every_length) bits >>= rng() % 64;
    // Half of the every-length signed values negative.
    if (every_length && std::is_signed_v<T> && (rng() & 1)) bits = ~bits;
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
  std::string text() const { return std::string(buf_, len_); }
  const char* data() const { return buf_; }

 private:
  char buf_[64];
  usize len_ = 0;
};

template <class T>
void add_type(const char* type) {
  for (bool every_length : {false, true}) {
    static std::vector<std::unique_ptr<std::vector<T>>> keep;
    keep.push_back(std::make_unique<std::vector<T>>(make_values<T>(every_length, 42 + every_length)));
    const std::vector<T>* v = keep.back().get();
    for (T x : *v) {
      StackSink sink;
      require(KELM_WRITE(sink, "{}", x).is_ok(), "KELM_WRITE failed");
      char buf[64];
      char* end = fmt::format_to(buf, "{}", x);
      require(sink.text() == std::string(buf, end), "KELM_WRITE and fmt::format_to differ");
      auto r = std::to_chars(buf, buf + sizeof buf, x);
      require(sink.text() == std::string(buf, r.ptr), "KELM_WRITE and to_chars differ");
    }
    const std::string what = std::string(type) + (every_length ? ", uniform bit length" : ", full range");
    auto kelm_write = each([v](usize i) {
      StackSink sink;
      auto r = KELM_WRITE(sink, "{}", (*v)[i]);
      benchmark::DoNotOptimize(r);
      benchmark::DoNotOptimize(sink.data());
    });
    add("KELM_WRITE {}/" + what + " vs fmt::format_to", "KELM_WRITE", "fmt::format_to", POOL, PER_ROUND, kelm_write,
        each([v](usize i) {
          char buf[64];
          char* end = fmt::format_to(buf, "{}", (*v)[i]);
          benchmark::DoNotOptimize(end);
          benchmark::DoNotOptimize(buf);
        }));
    add("KELM_WRITE {}/" + what + " vs to_chars", "KELM_WRITE", "std::to_chars", POOL, PER_ROUND, kelm_write,
        each([v](usize i) {
          char buf[64];
          auto r = std::to_chars(buf, buf + sizeof buf, (*v)[i]);
          benchmark::DoNotOptimize(r.ptr);
          benchmark::DoNotOptimize(buf);
        }));
    add("Display::fmt/" + what + " vs to_chars", "Display<T>::fmt", "std::to_chars", POOL, PER_ROUND,
        each([v](usize i) {
          StackSink sink;
          core::fmt::Formatter f(sink);
          auto r = core::fmt::Display<T>::fmt((*v)[i], f);
          benchmark::DoNotOptimize(r);
          benchmark::DoNotOptimize(sink.data());
        }),
        each([v](usize i) {
          char buf[64];
          auto r = std::to_chars(buf, buf + sizeof buf, (*v)[i]);
          benchmark::DoNotOptimize(r.ptr);
          benchmark::DoNotOptimize(buf);
        }));

    // Parsing the same values' text.
    static std::vector<std::unique_ptr<std::vector<std::string>>> texts;
    texts.push_back(std::make_unique<std::vector<std::string>>());
    std::vector<std::string>* t = texts.back().get();
    for (T x : *v) t->push_back(std::to_string(x));
    for (usize i = 0; i < POOL; ++i) {
      auto r = core::str::FromStr<T>::from_str(Str::from_utf8_unchecked((*t)[i].data(), (*t)[i].size()));
      require(r.is_ok() && *r.ok() == (*v)[i], "FromStr disagrees");
    }
    add("FromStr/" + what + " vs from_chars", "FromStr", "std::from_chars", POOL, PER_ROUND, each([t](usize i) {
          const std::string& s = (*t)[i];
          auto r = core::str::FromStr<T>::from_str(Str::from_utf8_unchecked(s.data(), s.size()));
          benchmark::DoNotOptimize(r);
        }),
        each([t](usize i) {
          const std::string& s = (*t)[i];
          T x = 0;
          auto r = std::from_chars(s.data(), s.data() + s.size(), x);
          benchmark::DoNotOptimize(r.ptr);
          benchmark::DoNotOptimize(x);
        }));
  }
}

void register_cases() {
  add_type<u64>("u64");
  add_type<i64>("i64");
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
