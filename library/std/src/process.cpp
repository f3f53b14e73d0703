#include "std/src/process.hpp"

#include "std/src/rt.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/os.hpp"

namespace kelm::std::process {

void exit(i32 code) {
  ::kelm::std::rt::cleanup();
  ::kelm::std::sys::unix::os::exit(code);
}

void abort() { ::kelm::std::sys::unix::abort_internal(); }

}  // namespace kelm::std::process
