// The credentials of the peer of a Unix-domain stream.
#pragma once

#include <sys/types.h>

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/option.hpp"
#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::ext::ucred {

struct UCred {
  u32 uid;
  u32 gid;
  /// The peer's process id; this platform does not report it.
  Option<i32> pid;
  bool operator==(const UCred&) const = default;
};

}  // namespace kelm::std::sys::unix::ext::ucred

namespace kelm::core::fmt {
/// UCred { uid: 501, gid: 20, pid: None }
template <>
struct Debug<::kelm::std::sys::unix::ext::ucred::UCred> {
  static Result fmt(const ::kelm::std::sys::unix::ext::ucred::UCred& c, Formatter& f) {
    return f.debug_struct("UCred").field("uid", c.uid).field("gid", c.gid).field("pid", c.pid).finish();
  }
};
}  // namespace kelm::core::fmt
