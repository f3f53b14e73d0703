// The poisoning errors of the public locks, under their public names.
#pragma once

#include "std/src/sys_common/poison.hpp"

namespace kelm::std::sync {
using sys_common::poison::LockResult;
using sys_common::poison::PoisonError;
using sys_common::poison::TryLockError;
using sys_common::poison::TryLockResult;
}  // namespace kelm::std::sync
