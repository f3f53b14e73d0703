// g++ 12 flags the replaced value inside the map's `insert` as maybe
// uninitialised when the value is itself an `Option` (a false positive of
// its flow analysis through the option's union); the header is included
// first so that the instantiation sits under this setting.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "alloc/src/collections/btree/map.hpp"
#pragma GCC diagnostic pop
#endif
#include "std/src/sys_common/process.hpp"

#include "std/src/sys/unix/os.hpp"

namespace kelm::std::sys_common::process {

using ::kelm::std::ffi::OsStr;
using ::kelm::std::ffi::OsString;

void CommandEnv::maybe_saw_path(OsStr key) {
  if (!saw_path && key == OsStr("PATH")) saw_path = true;
}

void CommandEnv::set(OsStr key, OsStr value) {
  maybe_saw_path(key);
  vars.insert(key.to_os_string(), Some(value.to_os_string()));
}

void CommandEnv::remove(OsStr key) {
  maybe_saw_path(key);
  if (clear_) {
    vars.remove(key.to_os_string());
  } else {
    vars.insert(key.to_os_string(), Option<OsString>(None));
  }
}

void CommandEnv::clear() {
  clear_ = true;
  vars.clear();
}

EnvMap CommandEnv::capture() const {
  EnvMap result;
  if (!clear_) {
    for (auto& kv : ::kelm::std::sys::unix::os::env()) result.insert(::std::move(kv.first), ::std::move(kv.second));
  }
  for (auto kv : vars.iter()) {
    if (kv.second.is_some()) {
      result.insert(kv.first.clone(), kv.second->clone());
    } else {
      result.remove(kv.first);
    }
  }
  return result;
}

Option<EnvMap> CommandEnv::capture_if_changed() const {
  if (is_unchanged()) return None;
  return Some(capture());
}

}  // namespace kelm::std::sys_common::process
