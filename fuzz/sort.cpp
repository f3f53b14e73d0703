// Both sorts over arbitrary data with comparators that are orders, that are
// not (inconsistent, non-strict, always true), and that panic at a chosen
// comparison: the result is always a permutation of the input, sorted (and
// for the stable sort, stable) when the comparator is an order and did not
// panic, and nothing leaks or is destroyed twice (the owning element type
// keeps its identity on the heap).
#include <memory>
#include <vector>

#include "alloc/src/slice.hpp"
#include "common.hpp"
#include "core/src/macros.hpp"
#include "core/src/slice/sort.hpp"

using kelm::Slice;

namespace {

struct Owned {
  uint8_t key;
  std::unique_ptr<uint32_t> id;
  uint32_t ident() const { return *id; }
};
struct Plain {
  uint8_t key;
  uint32_t id;
  uint32_t ident() const { return id; }
};

uint64_t mix(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  return x;
}

template <class T>
void run(const std::vector<uint8_t>& keys, uint8_t mode, uint32_t panic_at, uint64_t seed, bool stable) {
  const size_t n = keys.size();
  std::vector<T> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, Owned>)
      v.push_back(Owned{keys[i], std::make_unique<uint32_t>(uint32_t(i))});
    else
      v.push_back(Plain{keys[i], uint32_t(i)});
  }
  uint32_t calls = 0;
  const bool panics = mode % 5 == 3;
  auto is_less = [&](const T& a, const T& b) {
    ++calls;
    switch (mode % 5) {
      case 1: return (mix(seed ^ (uint64_t(a.ident()) << 32) ^ b.ident() ^ calls) & 1) != 0;  // no order at all
      case 2: return true;
      case 3:
        if (calls == panic_at) KELM_PANIC("comparison {} panics", calls);
        return a.key < b.key;
      case 4: return a.key <= b.key;  // not strict
      default: return a.key < b.key;
    }
  };
  Slice<T> s(v.data(), v.size());
  auto r = kelm::std::panic::catch_unwind([&] {
    if (stable)
      kelm::alloc::slice::sort_by(s, is_less);
    else
      kelm::core::slice::sort_unstable_by(s, is_less);
  });
  const bool panicked = r.is_err();
  KELM_FUZZ_CHECK(!panicked || (panics && calls == panic_at), "a panic nobody raised");

  std::vector<uint8_t> seen(n, 0);
  for (const T& e : v) {
    uint32_t id = e.ident();
    KELM_FUZZ_CHECK(id < n && !seen[id], "not a permutation");
    seen[id] = 1;
    KELM_FUZZ_CHECK(e.key == keys[id], "an element lost its key");
  }
  const bool ordered = mode % 5 == 0 || (mode % 5 == 3 && !panicked);
  if (ordered) {
    for (size_t i = 1; i < n; ++i) {
      KELM_FUZZ_CHECK(v[i - 1].key <= v[i].key, "not sorted");
      if (stable && v[i - 1].key == v[i].key) KELM_FUZZ_CHECK(v[i - 1].ident() < v[i].ident(), "not stable");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (kelm::fuzz::quiet_panics(), true);
  (void)once;
  kelm::fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t mode = in.byte();
  const uint32_t panic_at = 1 + in.take<uint16_t>() % 4096;
  const uint64_t seed = in.take<uint64_t>();
  // Keys: the input bytes, or (flag 4) runs of them, which the merges and
  // the pattern detection treat specially.
  std::vector<uint8_t> keys;
  std::string rest = in.rest();
  if (flags & 4) {
    for (size_t i = 0; i + 1 < rest.size(); i += 2)
      for (int k = 0; k < (uint8_t(rest[i + 1]) & 31); ++k) keys.push_back(uint8_t(rest[i] + ((flags & 8) ? -k : k)));
  } else {
    keys.assign(rest.begin(), rest.end());
  }
  const bool stable = flags & 1;
  if (flags & 2)
    run<Owned>(keys, mode, panic_at, seed, stable);
  else
    run<Plain>(keys, mode, panic_at, seed, stable);
  return 0;
}
