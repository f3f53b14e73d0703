#include "std/src/sys_common/thread_local_key.hpp"

#include "core/src/fmt/rt.hpp"
#include "std/src/sys_common/util.hpp"

namespace kelm::std::sys_common::thread_local_key {

imp::Key StaticKey::lazy_init() {
  // 0 is the "not yet created" mark, so a platform key 0 cannot be stored:
  // take a second key, then give 0 back.
  imp::Key key1 = imp::create(dtor_);
  imp::Key key = key1;
  if (key1 == 0) {
    imp::Key key2 = imp::create(dtor_);
    imp::destroy(key1);
    key = key2;
  }
  if (key == 0) util::abort(KELM_FORMAT_ARGS("assertion failed: key != 0"));

  usize expected = 0;
  if (key_.compare_exchange_strong(expected, static_cast<usize>(key), ::std::memory_order_seq_cst)) return key;
  // Another thread won the race: use its key.
  imp::destroy(key);
  return static_cast<imp::Key>(expected);
}

}  // namespace kelm::std::sys_common::thread_local_key
