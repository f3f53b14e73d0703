#include "cpu_features/src/cache.hpp"

#include "cpu_features/src/detect.hpp"

namespace kelm::cpu_features::cache {

Cache CACHE[2];

Initializer detect_and_initialize() {
  const Initializer set = detect::detect_features();
  // Threads racing here compute and store the same words.
  CACHE[0].initialize(usize(set.bits()) & MASK);
  CACHE[1].initialize(usize(set.bits() >> 63) & MASK);
  return set;
}

}  // namespace kelm::cpu_features::cache
