/*
 * Sets `errno` to ENOSYS when `Weak::call` finds no function.
 */
#include "std/src/sys/unix/weak.hpp"

#include <errno.h>

#include "std/src/sys/unix/os.hpp"

namespace kelm::std::sys::unix::weak {

void set_enosys() { os::set_errno(ENOSYS); }

}  // namespace kelm::std::sys::unix::weak
