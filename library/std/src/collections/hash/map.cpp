#include "std/src/collections/hash/map.hpp"

#include "std/src/sys/unix/rand.hpp"

namespace kelm::std::collections::hash::map {

namespace {
/// This thread's key pair, drawn on first use.  Plain data with constant
/// initialisation: the thread-local needs no constructor call and no
/// destructor registration.
struct Keys {
  bool drawn;
  u64 k0;
  u64 k1;
};
thread_local Keys KEYS{false, 0, 0};
}  // namespace

RandomState::RandomState() {
  Keys& keys = KEYS;
  if (!keys.drawn) [[unlikely]] {
    auto [k0, k1] = sys::unix::rand::hashmap_random_keys();
    keys = {true, k0, k1};
  }
  k0_ = keys.k0;
  k1_ = keys.k1;
  keys.k0 = keys.k0 + 1;  // unsigned: wraps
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
