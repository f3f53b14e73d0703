// Runs the closure under catch_unwind in this process.  While any thread is
// inside catch_panic, a recording hook is installed: it stores the panic's
// message and location for the thread that is catching, and hands panics of
// other threads to the hook that was installed before.  Concurrent callers
// share one installation; the last one out restores the previous hook.
#include "support/panic.hpp"

#include <mutex>

#include "alloc/src/fmt.hpp"
#include "std/src/panic.hpp"

namespace kelm::test::detail {
namespace {

thread_local CaughtPanic* RECORD = nullptr;

::std::mutex install_mutex;
int active = 0;
::std::optional<Box<kelm::std::panicking::HookFn>> previous;

::std::string to_std(Str s) { return ::std::string(s.data(), s.len()); }

void record(const PanicInfo& info) {
  if (RECORD == nullptr) {
    (*previous)->call(info);
    return;
  }
  if (auto message = info.message(); message.is_some()) {
    RECORD->message = to_std(alloc::fmt::format(*message).as_str());
  } else if (const Str* s = info.payload().downcast_ref<Str>()) {
    RECORD->message = to_std(*s);
  } else if (const String* s = info.payload().downcast_ref<String>()) {
    RECORD->message = to_std(s->as_str());
  } else {
    RECORD->message = "Box<Any>";
  }
  const Location& loc = *info.location();
  RECORD->file = to_std(loc.file());
  RECORD->line = loc.line();
  RECORD->col = loc.column();
}

void enter() {
  ::std::lock_guard<::std::mutex> lock(install_mutex);
  if (active++ == 0) {
    previous.emplace(kelm::std::panic::take_hook());
    kelm::std::panic::set_hook(kelm::std::panicking::make_hook(&record));
  }
}

void leave() {
  ::std::lock_guard<::std::mutex> lock(install_mutex);
  if (--active == 0) {
    kelm::std::panic::set_hook(::std::move(*previous));
    previous.reset();
  }
}

}  // namespace

::std::optional<CaughtPanic> catch_panic_erased(void (*call)(void*), void* closure) {
  enter();
  CaughtPanic caught;
  CaughtPanic* outer = RECORD;
  RECORD = &caught;
  auto result = kelm::std::panic::catch_unwind([&] { call(closure); });
  RECORD = outer;
  leave();
  if (result.is_ok()) return ::std::nullopt;
  return caught;
}

}  // namespace kelm::test::detail
