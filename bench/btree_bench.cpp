// The library's ordered map against std::map and abseil's btree_map, side
// by side (see pair.hpp), with u64 keys: iterating over 10^6 keys in order,
// looking up random present keys in maps of 10 to 10^5 keys (probes drawn
// from a pool of 2^20, so no sequence of probes recurs), and building a map
// of 10^5 fresh random keys by insertion.  Each pair is checked to see the
// same keys (sums, found values) before timing.
#include <absl/container/btree_map.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/collections/btree/map.hpp"
#include "pair.hpp"

using kelm::u64;
using kelm_bench::add;
using kelm_bench::require;

namespace {

using KelmMap = kelm::BTreeMap<u64, u64>;
using AbslMap = absl::btree_map<u64, u64>;
using StdMap = std::map<u64, u64>;

// Keys depend only on the seed, so a given `n` and seed rebuild the same vector. Repeats are not
// filtered out; over the full 64-bit range they are merely very unlikely.
std::vector<u64> random_keys(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<u64> v(n);
  for (auto& x : v) x = rng();
  return v;
}

// Each value equals its key, so a repeated key would leave the same contents whether the map
// overwrites or keeps the first entry. The map lives on the heap and is not deleted here, because
// the benchmark closures hold the raw pointer after the registering function returns.
template <class M>
M* build(const std::vector<u64>& keys) {
  auto* m = new M;
  for (u64 k : keys) {
    if constexpr (std::is_same_v<M, KelmMap>)
      m->insert(k, k);
    else
      m->emplace(k, k);
  }
  return m;
}

// The shift binds tighter than the xor, so each term is v ^ (k >> 1): for k = v = 6 that is 6 ^ 3
// = 5. The sum wraps modulo 2^64.
u64 sum_kelm(const KelmMap& m) {
  u64 s = 0;
  for (auto [k, v] : m.iter()) s += v ^ k >> 1;
  return s;
}
// The term must stay identical to the one in `sum_kelm`, or the equality check in `add_iteration`
// fails.
template <class M>
u64 sum_std(const M& m) {
  u64 s = 0;
  for (auto& [k, v] : m) s += v ^ k >> 1;
  return s;
}

void add_iteration() {
  const std::vector<u64> keys = random_keys(1000000, 1);
  KelmMap* ours = build<KelmMap>(keys);
  AbslMap* absl = build<AbslMap>(keys);
  StdMap* stdm = build<StdMap>(keys);
  require(sum_kelm(*ours) == sum_std(*absl) && sum_std(*absl) == sum_std(*stdm), "iteration sums differ");
  // One item is a whole traversal, so the start index is ignored and only the count matters.
  auto kelm_side = [ours](size_t, size_t n) {
    for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(sum_kelm(*ours));
  };
  add("iterate 10^6 keys vs absl::btree_map", "BTreeMap::iter", "absl::btree_map", 1, 1, kelm_side,
      [absl](size_t, size_t n) {
        for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(sum_std(*absl));
      },
      31);
  add("iterate 10^6 keys vs std::map", "BTreeMap::iter", "std::map", 1, 1, kelm_side,
      [stdm](size_t, size_t n) {
        for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(sum_std(*stdm));
      },
      31);
}

// `n` must be nonzero, since probes are picked with `rng() % n`.
void add_lookup(size_t n) {
  const std::vector<u64> keys = random_keys(n, static_cast<unsigned>(n));
  KelmMap* ours = build<KelmMap>(keys);
  AbslMap* absl = build<AbslMap>(keys);
  StdMap* stdm = build<StdMap>(keys);
  auto* probes = new std::vector<u64>(1 << 20);
  // A seed other than the keys' own keeps the probe choice from replaying the sequence that made
  // the keys.
  std::mt19937_64 rng(n + 1);
  // Drawing from `keys` makes each probe a hit, which the unchecked dereferences in the check and
  // the timed loops rely on.
  for (auto& p : *probes) p = keys[rng() % n];
  for (u64 k : *probes) require(*ours->get(k) == absl->find(k)->second, "lookups differ");
  auto kelm_side = [ours, probes](size_t first, size_t count) {
    u64 s = 0;
    for (size_t i = first; i < first + count; ++i) s += *ours->get((*probes)[i]);
    // Sinking the sum once per batch keeps the lookups alive without a forced store after each
    // one.
    benchmark::DoNotOptimize(s);
  };
  const std::string base = "lookup, " + std::to_string(n) + " keys";
  add(base + " vs std::map", "BTreeMap::get", "std::map::find", probes->size(), 4096, kelm_side,
      [stdm, probes](size_t first, size_t count) {
        u64 s = 0;
        for (size_t i = first; i < first + count; ++i) s += stdm->find((*probes)[i])->second;
        benchmark::DoNotOptimize(s);
      });
  add(base + " vs absl::btree_map", "BTreeMap::get", "absl::btree_map::find", probes->size(), 4096, kelm_side,
      [absl, probes](size_t first, size_t count) {
        u64 s = 0;
        for (size_t i = first; i < first + count; ++i) s += absl->find((*probes)[i])->second;
        benchmark::DoNotOptimize(s);
      });
}

void add_insert() {
  // 64 different sets of 10^5 keys; each build takes the next set.
  auto* sets = new std::vector<std::vector<u64>>;
  // Seeds 100 to 163 give each set its own keys. Together they hold 64 * 10^5 * 8 bytes, about 51
  // MB, for the rest of the run.
  for (unsigned i = 0; i < 64; ++i) sets->push_back(random_keys(100000, 100 + i));
  add("insert 10^5 fresh keys vs absl::btree_map", "BTreeMap::insert", "absl::btree_map::emplace", sets->size(), 1,
      [sets](size_t first, size_t count) {
        for (size_t i = first; i < first + count; ++i) {
          // The map is created and destroyed inside the loop, so both sides' times include
          // teardown as well as insertion.
          KelmMap m;
          for (u64 k : (*sets)[i]) m.insert(k, k);
          benchmark::DoNotOptimize(&m);
        }
      },
      [sets](size_t first, size_t count) {
        for (size_t i = first; i < first + count; ++i) {
          AbslMap m;
          for (u64 k : (*sets)[i]) m.emplace(k, k);
          benchmark::DoNotOptimize(&m);
        }
      },
      31);
}

void register_cases() {
  add_iteration();
  for (size_t n : {10, 1000, 100000}) add_lookup(n);
  add_insert();
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
