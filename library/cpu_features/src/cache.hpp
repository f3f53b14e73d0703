// The process-wide cache of detected features: two machine words, filled
// once by the first query.
#pragma once

#include <atomic>

#include "core/src/primitive.hpp"

namespace kelm::cpu_features::cache {

/// A set of features: bit n set means feature number n is available.
class Initializer {
 public:
  /// The empty set.
  constexpr Initializer() = default;
  constexpr explicit Initializer(u64 bits) : bits_(bits) {}
  constexpr bool test(u32 bit) const { return bit < 64 && (bits_ >> bit & 1) != 0; }
  /// Adds feature `bit` (below 64).
  constexpr void set(u32 bit) { bits_ |= u64(1) << bit; }
  constexpr u64 bits() const { return bits_; }
  constexpr bool operator==(const Initializer&) const = default;

 private:
  u64 bits_ = 0;
};

/// Set in every initialised cache word; a word of 0 is not initialised.
inline constexpr usize INITIALIZED_BIT = usize(1) << 63;
/// The feature bits one word holds.
inline constexpr usize MASK = INITIALIZED_BIT - 1;

/// One cache word: features 63 * slot + 0 .. 62 of its slot.
class Cache {
 public:
  constexpr Cache() = default;
  /// Stores the feature bits of this word (the high bit is ignored) and
  /// marks it initialised.
  void initialize(usize bits) { word_.store((bits & MASK) | INITIALIZED_BIT, ::std::memory_order_relaxed); }
  /// The word: 0, or INITIALIZED_BIT with the feature bits.
  usize load() const { return word_.load(::std::memory_order_relaxed); }
  /// Replaces the raw word (for tests that fabricate a cache state).
  void store_raw(usize word) { word_.store(word, ::std::memory_order_relaxed); }

 private:
  ::std::atomic<usize> word_{0};
};

/// Slot 0 holds features 0 to 62, slot 1 features 63 and up.
extern Cache CACHE[2];

/// Runs the detection and fills both cache words; returns the full set.
[[gnu::cold, gnu::noinline]] Initializer detect_and_initialize();

/// Whether feature number `bit` is available, detecting on first use.  Only
/// one cache word is read.
inline bool test(u32 bit) {
  const u32 slot = bit < 63 ? 0 : 1;
  const u32 relative = bit - 63 * slot;
  const usize word = CACHE[slot].load();
  if (word == 0) return detect_and_initialize().test(bit);
  return (word >> relative & 1) != 0;
}

}  // namespace kelm::cpu_features::cache
