// A panic that reaches a C++ frame which cannot unwind (a noexcept function,
// or a destructor not declared noexcept(false)) makes the C++ runtime call
// its terminate handler with our exception in flight.  The C++ runtime's
// own handler cannot describe a foreign exception (some versions crash
// inspecting it), so while this thread panics the library reports the fatal
// error itself.  Any other termination goes to the handler that was
// installed before.
#include <exception>

#include "core/src/fmt/rt.hpp"
#include "std/src/panicking/panic_count.hpp"
#include "std/src/sys_common/util.hpp"

namespace kelm::std::panicking::terminate {
namespace {

::std::terminate_handler PREVIOUS = nullptr;

[[noreturn]] void on_terminate() {
  if (panic_count::get() > 0) {
    sys_common::util::abort(
        KELM_FORMAT_ARGS("a panic reached a C++ frame that cannot unwind (noexcept), the process cannot continue"));
  }
  if (PREVIOUS != nullptr) PREVIOUS();
  ::abort();
}

// Installed when the library is loaded, before any program code runs.
[[gnu::constructor]] void install() { PREVIOUS = ::std::set_terminate(&on_terminate); }

}  // namespace
}  // namespace kelm::std::panicking::terminate
