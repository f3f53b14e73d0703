// Inputs and failure checks shared by the tests of both sorts: keyed
// elements that carry their identity, the input patterns, and the checks
// that a comparison unwinding at a random point leaves a permutation.
#pragma once

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/src/macros.hpp"
#include "core/src/slice/mod.hpp"
#include "support/panic.hpp"

namespace kelm::test::sort_cases {

// A key with the identity of the element it came from, so that a result can
// be compared element by element, not just by key.
struct Elem {
  u64 key;
  u32 id;
  bool operator==(const Elem&) const = default;
};
inline bool by_key(const Elem& a, const Elem& b) { return a.key < b.key; }
inline bool by_key_then_id(const Elem& a, const Elem& b) { return a.key < b.key || (a.key == b.key && a.id < b.id); }

enum class Pattern { Random, Sorted, Reversed, Sawtooth, FewUnique, AllEqual, OrganPipe };
inline constexpr Pattern PATTERNS[] = {Pattern::Random,    Pattern::Sorted,   Pattern::Reversed, Pattern::Sawtooth,
                                Pattern::FewUnique, Pattern::AllEqual, Pattern::OrganPipe};
inline const char* name(Pattern p) {
  switch (p) {
    case Pattern::Random: return "random";
    case Pattern::Sorted: return "sorted";
    case Pattern::Reversed: return "reversed";
    case Pattern::Sawtooth: return "sawtooth";
    case Pattern::FewUnique: return "few-unique";
    case Pattern::AllEqual: return "all-equal";
    case Pattern::OrganPipe: return "organ-pipe";
  }
  return "?";
}

inline std::vector<Elem> make(Pattern p, usize n, u64 seed) {
  std::mt19937_64 rng(seed);
  std::vector<Elem> v(n);
  for (usize i = 0; i < n; ++i) {
    u64 k = 0;
    switch (p) {
      case Pattern::Random: k = rng(); break;
      case Pattern::Sorted: k = i; break;
      case Pattern::Reversed: k = n - i; break;
      case Pattern::Sawtooth: k = i % 97; break;
      case Pattern::FewUnique: k = rng() % 5; break;
      case Pattern::AllEqual: k = 7; break;
      case Pattern::OrganPipe: k = i < n / 2 ? i : n - i; break;
    }
    v[i] = {k, static_cast<u32>(i)};
  }
  return v;
}

// --------------------------------------------------------- failing comparisons

struct ComparisonFailed : std::runtime_error {
  ComparisonFailed() : std::runtime_error("comparison failed") {}
};

// An element that owns heap memory: a lost element leaks (the sanitizer
// run reports it) and shows up as a missing value; a duplicated one is a
// double free.
struct Owned {
  std::unique_ptr<u64> p;
};

// Unwinding out of `is_less` at comparison `fail_at` must leave each input
// element in the slice exactly once.  The guards are destructors, so any
// unwinding runs them: a panic's (caught by catch_panic) as well as a C++
// exception's.
template <bool PANIC, class Sort>
void check_permutation_after_failure(u64 seed, Sort sort_fn) {
  std::mt19937_64 rng(seed);
  for (usize n : {2, 5, 20, 21, 40, 64, 200, 1000, 3000}) {
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<Owned> v(n);
      std::vector<u64> values(n);
      for (usize i = 0; i < n; ++i) {
        values[i] = rng() % (trial % 2 == 0 ? 1000000 : 4);
        v[i].p = std::make_unique<u64>(values[i]);
      }
      usize fail_at = static_cast<usize>(rng() % (2 * n * (64 - __builtin_clzll(n)) + 1));
      usize calls = 0;
      auto is_less = [&](const Owned& a, const Owned& b) {
        if (calls++ == fail_at) {
          if constexpr (PANIC) {
            KELM_PANIC("comparison failed");
          } else {
            throw ComparisonFailed();
          }
        }
        return *a.p < *b.p;
      };
      if constexpr (PANIC) {
        auto caught = test::catch_panic([&] { sort_fn(Slice<Owned>(v.data(), v.size()), is_less); });
        if (caught) {
          ASSERT_EQ(caught->message, "comparison failed");
        }
      } else {
        try {
          sort_fn(Slice<Owned>(v.data(), v.size()), is_less);
        } catch (const ComparisonFailed&) {
        }
      }
      std::vector<u64> got;
      for (auto& e : v) {
        ASSERT_NE(e.p, nullptr) << "element lost, n=" << n << " fail_at=" << fail_at;
        got.push_back(*e.p);
      }
      std::sort(got.begin(), got.end());
      std::sort(values.begin(), values.end());
      ASSERT_EQ(got, values) << "n=" << n << " fail_at=" << fail_at;
    }
  }
}

// Plain elements take the copying paths (selection merges, a copied
// pivot); a failure there must leave a permutation as well.
template <class Sort>
void check_plain_permutation_after_failure(Sort sort_fn) {
  std::mt19937_64 rng(17);
  for (usize n : {21, 100, 1000, 20000}) {
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<u64> v(n);
      for (auto& x : v) x = rng() % (trial % 2 == 0 ? 1000000 : 8);
      std::vector<u64> want = v;
      std::sort(want.begin(), want.end());
      usize fail_at = static_cast<usize>(rng() % (n * 16));
      usize calls = 0;
      auto is_less = [&](u64 a, u64 b) {
        if (calls++ == fail_at) throw ComparisonFailed();
        return a < b;
      };
      try {
        sort_fn(Slice<u64>(v.data(), v.size()), is_less);
      } catch (const ComparisonFailed&) {
      }
      std::sort(v.begin(), v.end());
      ASSERT_EQ(v, want) << "n=" << n << " fail_at=" << fail_at;
    }
  }
}

}  // namespace kelm::test::sort_cases
