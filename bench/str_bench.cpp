// Text primitives against their natural peers, side by side (see pair.hpp):
// UTF-8 validation vs a byte-at-a-time validator, substring search vs glibc
// memmem and std::string_view::find, byte search vs glibc memchr.  Every
// input comes from a pool far larger than one round, and the two sides are
// checked to give the same answer on the whole pool before any timing.
#include <string.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pair.hpp"
#include "core/src/slice/memchr.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/split.hpp"

namespace {

using kelm_bench::add;
using kelm_bench::Batch;
using kelm_bench::each;
using kelm_bench::require;

// The straightforward validator: decode each sequence byte by byte.
[[gnu::noinline]] bool naive_validate(const unsigned char* p, size_t n) {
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

[[gnu::noinline]] bool kelm_validate(const unsigned char* p, size_t n) {
  return kelm::core::str::from_utf8(kelm::Slice<const kelm::u8>(p, n)).is_ok();
}

void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Random valid text of exactly `bytes` bytes.  `ascii_percent` of the
// characters are printable ASCII; the rest are 2-, 3- and 4-byte
// characters in equal shares (the "uniform" mix passes 25: every width
// equally often).  The end is padded with ASCII to the exact length.
std::string random_text(std::mt19937_64& rng, size_t bytes, unsigned ascii_percent) {
  std::string s;
  s.reserve(bytes + 4);
  for (;;) {
    char32_t c;
    const unsigned roll = static_cast<unsigned>(rng() % 100);
    if (roll < ascii_percent) {
      c = 0x20 + static_cast<char32_t>(rng() % 95);
    } else {
      switch (rng() % 3) {
        case 0: c = 0x80 + static_cast<char32_t>(rng() % (0x800 - 0x80)); break;
        case 1: {
          c = 0x800 + static_cast<char32_t>(rng() % (0x10000 - 0x800 - 0x800));
          if (c >= 0xD800) c += 0x800;  // skip the surrogates
          break;
        }
        default: c = 0x10000 + static_cast<char32_t>(rng() % (0x110000 - 0x10000)); break;
      }
    }
    std::string one;
    append_utf8(one, c);
    if (s.size() + one.size() > bytes) break;
    s += one;
  }
  while (s.size() < bytes) s += static_cast<char>(0x20 + rng() % 95);
  return s;
}

// One contiguous pool of `count` texts of `bytes` bytes each.
struct TextPool {
  std::string data;
  size_t bytes;
  const unsigned char* at(size_t i) const { return reinterpret_cast<const unsigned char*>(data.data()) + i * bytes; }
};

TextPool text_pool(size_t count, size_t bytes, unsigned ascii_percent, unsigned seed) {
  std::mt19937_64 rng(seed);
  TextPool p{{}, bytes};
  p.data.reserve(count * bytes);
  for (size_t i = 0; i < count; ++i) p.data += random_text(rng, bytes, ascii_percent);
  return p;
}

void add_utf8_case(const char* name, size_t count, size_t bytes, unsigned ascii_percent, unsigned seed,
                   size_t per_round) {
  static std::vector<std::unique_ptr<TextPool>> keep;
  keep.push_back(std::make_unique<TextPool>(text_pool(count, bytes, ascii_percent, seed)));
  const TextPool* p = keep.back().get();
  for (size_t i = 0; i < count; ++i) {
    require(naive_validate(p->at(i), bytes), std::string(name) + ": generated text is not UTF-8");
    require(kelm_validate(p->at(i), bytes), std::string(name) + ": from_utf8 rejects valid text");
  }
  add(name, "from_utf8", "byte-at-a-time", count, per_round,
      each([p](size_t i) { benchmark::DoNotOptimize(kelm_validate(p->at(i), p->bytes)); }),
      each([p](size_t i) { benchmark::DoNotOptimize(naive_validate(p->at(i), p->bytes)); }));
}

// Substring search: haystacks of ASCII words, needles that contain an
// upper-case letter, which the words never do, so a needle occurs only
// where the benchmark puts it (checked below).
std::string words(std::mt19937_64& rng, size_t bytes) {
  static const char* const WORDS[] = {"the ",   "quick ", "brown ", "fox ",   "jumps ",   "over ", "a ",
                                      "lazy ",  "dog ",   "while ", "seven ", "tired ",   "owls ", "watch ",
                                      "from ",  "an ",    "old ",   "tree. ", "quietly "};
  std::string s;
  while (s.size() < bytes) s += WORDS[rng() % (sizeof WORDS / sizeof *WORDS)];
  s.resize(bytes);
  return s;
}

struct SearchPool {
  std::vector<std::string> haystacks, needles;
};

bool kelm_contains(const std::string& h, const std::string& n) {
  return kelm::Str::from_utf8_unchecked(h.data(), h.size()).contains(kelm::Str::from_utf8_unchecked(n.data(), n.size()));
}

void add_search_cases(const std::string& what, SearchPool* p, size_t per_round) {
  const size_t count = p->haystacks.size();
  for (size_t i = 0; i < count; ++i) {
    const bool expect = std::string_view(p->haystacks[i]).find(p->needles[i]) != std::string_view::npos;
    require(kelm_contains(p->haystacks[i], p->needles[i]) == expect, what + ": contains disagrees with find");
    require((memmem(p->haystacks[i].data(), p->haystacks[i].size(), p->needles[i].data(), p->needles[i].size()) !=
             nullptr) == expect,
            what + ": memmem disagrees with find");
  }
  Batch ours = each([p](size_t i) { benchmark::DoNotOptimize(kelm_contains(p->haystacks[i], p->needles[i])); });
  add("contains/" + what + " vs memmem", "str::contains", "memmem", count, per_round, ours, each([p](size_t i) {
        const std::string &h = p->haystacks[i], &n = p->needles[i];
        benchmark::DoNotOptimize(memmem(h.data(), h.size(), n.data(), n.size()) != nullptr);
      }));
  add("contains/" + what + " vs string_view", "str::contains", "string_view::find", count, per_round, ours,
      each([p](size_t i) {
        benchmark::DoNotOptimize(std::string_view(p->haystacks[i]).find(p->needles[i]) != std::string_view::npos);
      }));
}

// 64-byte haystacks with a 16-byte needle that is absent, or that ends the
// haystack and occurs nowhere else.
SearchPool* short_search_pool(bool at_end, unsigned seed) {
  std::mt19937_64 rng(seed);
  auto* p = new SearchPool;
  for (size_t i = 0; i < (1 << 16); ++i) {
    std::string h = words(rng, 64);
    std::string n = words(rng, 16);
    n[rng() % 16] = static_cast<char>('A' + rng() % 26);
    if (at_end) h.replace(48, 16, n);
    const size_t pos = std::string_view(h).find(n);
    require(at_end ? pos == 48 : pos == std::string_view::npos, "short haystack: needle not where intended");
    p->haystacks.push_back(std::move(h));
    p->needles.push_back(std::move(n));
  }
  return p;
}

// 1 MiB haystacks whose needle occurs once, at the very end.
SearchPool* long_search_pool(const char* needle, unsigned seed) {
  std::mt19937_64 rng(seed);
  auto* p = new SearchPool;
  for (int i = 0; i < 4; ++i) {
    std::string h = words(rng, 1 << 20);
    std::string n = needle;
    h.replace(h.size() - n.size(), n.size(), n);
    require(std::string_view(h).find(n) == h.size() - n.size(), "long haystack: needle occurs before the end");
    p->haystacks.push_back(std::move(h));
    p->needles.push_back(std::move(n));
  }
  return p;
}

// Byte search for a byte that occurs only at the end of 1 MiB.
void add_memchr_case() {
  static std::vector<std::string> pool;
  std::mt19937_64 rng(9);
  for (int i = 0; i < 4; ++i) {
    pool.push_back(words(rng, 1 << 20));
    pool.back().back() = '\x01';
  }
  for (const std::string& s : pool) {
    auto r = kelm::core::slice::memchr::memchr(1, kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(s.data()), s.size()));
    require(r.is_some() && *r == s.size() - 1, "memchr: wrong position");
  }
  add("memchr/1 MiB, byte at the end", "core memchr", "glibc memchr", pool.size(), 1, each([](size_t i) {
        const std::string& s = pool[i];
        auto r = kelm::core::slice::memchr::memchr(1, kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(s.data()), s.size()));
        benchmark::DoNotOptimize(r);
      }),
      each([](size_t i) { benchmark::DoNotOptimize(memchr(pool[i].data(), 1, pool[i].size())); }));
}

void register_cases() {
  // Per round about 100 microseconds of our side's work before the change.
  add_utf8_case("from_utf8/ASCII, 16 B", 1 << 16, 16, 100, 1, 8192);
  add_utf8_case("from_utf8/70% ASCII, 1 KiB", 1 << 13, 1024, 70, 2, 64);
  add_utf8_case("from_utf8/70% ASCII, 1 MiB", 8, 1 << 20, 70, 3, 1);
  add_utf8_case("from_utf8/uniform 1-4 bytes, 1 KiB", 1 << 13, 1024, 25, 4, 64);
  add_utf8_case("from_utf8/uniform 1-4 bytes, 1 MiB", 8, 1 << 20, 25, 5, 1);
  add_search_cases("64 B, 16 B needle absent", short_search_pool(false, 6), 4096);
  add_search_cases("64 B, 16 B needle at the end", short_search_pool(true, 7), 4096);
  for (const char* n : {"Lazy dog jumps", "owls watch the quick brown Fox", "tree. Tree."})
    add_search_cases(std::string("1 MiB, \"") + n + "\" at the end", long_search_pool(n, 8), 1);
  add_memchr_case();
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
