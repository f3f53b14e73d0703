// Runs the closure under catch_unwind in this process.  For the duration a
// hook records the panic's message and location on this thread; panics of
// other threads go to the hook that was installed before.
#include "support/panic.hpp"

#include "alloc/src/fmt.hpp"
#include "std/src/panic.hpp"

namespace kelm::test::detail {
namespace {

thread_local CaughtPanic* RECORD = nullptr;

::std::string to_std(Str s) { return ::std::string(s.data(), s.len()); }

}  // namespace

::std::optional<CaughtPanic> catch_panic_erased(void (*call)(void*), void* closure) {
  auto previous = kelm::std::panic::take_hook();
  auto* previous_raw = previous.get();
  kelm::std::panic::set_hook(kelm::std::panicking::make_hook([previous_raw](const PanicInfo& info) {
    if (RECORD == nullptr) {
      previous_raw->call(info);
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
  }));

  CaughtPanic caught;
  CaughtPanic* outer = RECORD;
  RECORD = &caught;
  auto result = kelm::std::panic::catch_unwind([&] { call(closure); });
  RECORD = outer;
  kelm::std::panic::set_hook(::std::move(previous));
  if (result.is_ok()) return ::std::nullopt;
  return caught;
}

}  // namespace kelm::test::detail
