// The library's sorts against the C++ library's, side by side (see
// pair.hpp): the merge sort against std::stable_sort and the quicksort
// against std::sort, on u64 at 10^2 to 10^6 elements of random input and at
// 10^6 of patterned inputs.  Every sort gets a fresh input: the pool holds
// many different arrays (at least 2^22 elements in all), each side copies
// the next one into its buffer and sorts it, so no input is sorted twice in
// a row and small inputs are never learnt by the branch predictor.  (The
// copy is timed on both sides; it is a few per cent of a sort.)  Both sides
// are checked to produce the same sorted output.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/slice.hpp"
#include "core/src/slice/sort.hpp"
#include "pair.hpp"

using kelm::u64;
using kelm_bench::add;
using kelm_bench::require;

namespace {

std::vector<u64> make_input(const std::string& pattern, size_t n, std::mt19937_64& rng) {
  std::vector<u64> v(n);
  const size_t shift = rng() % 1000;
  for (size_t i = 0; i < n; ++i) {
    if (pattern == "random") v[i] = rng();
    else if (pattern == "sorted") v[i] = i + shift;
    else if (pattern == "reversed") v[i] = n - i + shift;
    else if (pattern == "sawtooth") v[i] = (i + shift) % 1000;
    else if (pattern == "few-unique") v[i] = rng() % 16;
    else if (pattern == "organ-pipe") v[i] = i < n / 2 ? i : n - i;
    else if (pattern == "sorted+tail") v[i] = i < n - 100 ? i : rng();
  }
  return v;
}

struct Pool {
  size_t n;
  std::vector<u64> data;  // the arrays back to back
  std::vector<u64> ours, peer;
  const u64* at(size_t i) const { return data.data() + i * n; }
};

template <class Ours, class Peer>
void add_pair(const std::string& name, const char* ours_label, const char* peer_label, Pool* p, size_t count,
              size_t per_round, int rounds, Ours ours, Peer peer) {
  // Same output on the first arrays.
  for (size_t i = 0; i < std::min<size_t>(count, 4); ++i) {
    std::vector<u64> a(p->at(i), p->at(i) + p->n), b = a;
    ours(a);
    peer(b);
    require(a == b && std::is_sorted(a.begin(), a.end()), name + ": outputs differ");
  }
  auto side = [p](auto sort, std::vector<u64>& buf) {
    return [p, sort, &buf](size_t first, size_t cnt) {
      for (size_t i = first; i < first + cnt; ++i) {
        std::memcpy(buf.data(), p->at(i), p->n * sizeof(u64));
        sort(buf);
        benchmark::DoNotOptimize(buf.data());
      }
    };
  };
  add(name, ours_label, peer_label, count, per_round, side(ours, p->ours), side(peer, p->peer), rounds);
}

void add_input(const std::string& pattern, size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  auto* p = new Pool{n, {}, std::vector<u64>(n), std::vector<u64>(n)};
  const size_t count = std::max<size_t>(4, (size_t{1} << 22) / n);
  p->data.reserve(count * n);
  for (size_t i = 0; i < count; ++i) {
    std::vector<u64> a = make_input(pattern, n, rng);
    p->data.insert(p->data.end(), a.begin(), a.end());
  }
  // About a millisecond of sorting per side and round; fewer rounds for
  // the largest inputs.
  const size_t per_round = std::max<size_t>(1, 20000 / n);
  const int rounds = n >= 1000000 ? 11 : n >= 100000 ? 31 : 101;
  const std::string base = pattern + "/" + std::to_string(n);
  add_pair(
      base + " merge sort vs stable_sort", "alloc::slice::sort", "std::stable_sort", p, count, per_round, rounds,
      [](std::vector<u64>& v) { kelm::alloc::slice::sort(kelm::Slice<u64>(v.data(), v.size())); },
      [](std::vector<u64>& v) { std::stable_sort(v.begin(), v.end()); });
  add_pair(
      base + " quicksort vs std::sort", "sort_unstable", "std::sort", p, count, per_round, rounds,
      [](std::vector<u64>& v) { kelm::core::slice::sort_unstable(kelm::Slice<u64>(v.data(), v.size())); },
      [](std::vector<u64>& v) { std::sort(v.begin(), v.end()); });
}

void register_cases() {
  unsigned seed = 1;
  for (size_t n : {100, 1000, 10000, 100000, 1000000}) add_input("random", n, seed++);
  for (const char* p : {"sorted", "reversed", "sawtooth", "few-unique", "organ-pipe", "sorted+tail"})
    add_input(p, 1000000, seed++);
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
