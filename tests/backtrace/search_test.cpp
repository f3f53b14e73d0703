// The address-table search: the page index must give exactly what a plain
// count of the keys at or below an address gives, for every address near
// every key, whatever the keys' spread (dense, clustered, repeated, spread
// so far that no index is built, or close to the top of the address space).
#include "backtrace/src/symbolize/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace sym = kelm::backtrace::symbolize;
using kelm::u64;
using kelm::usize;

namespace {

usize naive(const std::vector<u64>& keys, u64 x) {
  return static_cast<usize>(std::upper_bound(keys.begin(), keys.end(), x) - keys.begin());
}

TEST(PageIndex, CountsLikeAPlainSearch) {
  std::mt19937_64 rng(7);
  struct Case {
    const char* name;
    std::vector<u64> keys;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"few", {0x1000, 0x1010, 0x1010, 0x2000}});
  {
    std::vector<u64> k;
    for (u64 i = 0; i < 3000; ++i) k.push_back(0x400000 + i * 7 + (rng() % 5));
    cases.push_back({"dense", k});
  }
  {
    std::vector<u64> k;  // two far-apart clusters, as hot and cold code are
    for (u64 i = 0; i < 500; ++i) k.push_back(0x10000 + i * 3);
    for (u64 i = 0; i < 500; ++i) k.push_back(0x7f0000000000ull + i * 5);
    cases.push_back({"clustered", k});
  }
  {
    std::vector<u64> k(100, 0x5000);  // one key repeated
    k.push_back(0x5001);
    cases.push_back({"repeated", k});
  }
  {
    std::vector<u64> k;
    for (u64 i = 0; i < 40; ++i) k.push_back(~0ull - 4000 + i * 100);
    cases.push_back({"top of the address space", k});
  }
  {
    std::vector<u64> k;
    for (u64 i = 0; i < 64; ++i) k.push_back(i << 57 | (rng() & 0xffff));
    cases.push_back({"spread over every address", k});
  }
  for (Case& c : cases) {
    std::sort(c.keys.begin(), c.keys.end());
    auto key = [](const u64& k) { return k; };
    sym::PageIndex index;
    index.build(c.keys.data(), c.keys.size(), key);
    std::vector<u64> probes = {0, 1, ~0ull, ~0ull - 1};
    for (u64 k : c.keys)
      for (u64 d : {0ull, 1ull, 2ull, 15ull, 16ull, 17ull, 4095ull, 4096ull})
        probes.insert(probes.end(), {k + d, k - d});
    for (u64 x : probes) {
      ASSERT_EQ(index.count_at_most(c.keys.data(), c.keys.size(), x, key), naive(c.keys, x)) << c.name << " at " << x;
      ASSERT_EQ(sym::count_at_most(c.keys.data(), c.keys.size(), x, key), naive(c.keys, x)) << c.name << " at " << x;
    }
  }
}

}  // namespace
