#include "std/src/collections/hash/map.hpp"

#include "std/src/sys/unix/rand.hpp"
#include "std/src/thread/local.hpp"

namespace kelm::std::collections::hash::map {

namespace {
/// This thread's key pair, drawn on first use.  Plain data: the key has no
/// destructor, so it never registers one with the thread's exit.
KELM_THREAD_LOCAL(KeyPair, KEYS, sys::unix::rand::hashmap_random_keys());
}  // namespace

RandomState::RandomState() {
  KeyPair keys = KEYS.with([](KeyPair& k) {
    KeyPair mine = k;
    k.first = k.first + 1;  // unsigned: wraps
    return mine;
  });
  k0_ = keys.first;
  k1_ = keys.second;
}

}  // namespace kelm::std::collections::hash::map

namespace kelm::core::fmt {

Result Debug<::kelm::std::collections::DefaultHasher>::fmt(const ::kelm::std::collections::DefaultHasher& h,
                                                           Formatter& f) {
  return f.debug_tuple("DefaultHasher").field(h.inner).finish();
}

Result Debug<::kelm::std::collections::RandomState>::fmt(const ::kelm::std::collections::RandomState&,
                                                         Formatter& f) {
  return f.pad("RandomState { .. }");
}

}  // namespace kelm::core::fmt
