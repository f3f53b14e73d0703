#include "std/src/panicking.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "alloc/src/fmt.hpp"
#include "alloc/src/string.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/panicking.hpp"
#include "panic_runtime/src/mod.hpp"
#include "std/src/io/stdio.hpp"
#include "std/src/panic.hpp"
#include "std/src/sys/unix/stdio.hpp"
#include "std/src/sys_common/rwlock.hpp"
#include "std/src/sys_common/thread_info.hpp"
#include "std/src/sys_common/util.hpp"

namespace kelm::std::panicking {
namespace {

using sys_common::util::dumb_print;

// The installed hook.  Kept in raw storage so that no destructor runs at
// process exit while another thread may still panic.
sys_common::rwlock::StaticRWLock HOOK_LOCK;
bool HOOK_IS_CUSTOM = false;  // guarded by HOOK_LOCK
alignas(Box<HookFn>) unsigned char HOOK_STORAGE[sizeof(Box<HookFn>)];

Box<HookFn>& custom_hook() { return *::std::launder(reinterpret_cast<Box<HookFn>*>(HOOK_STORAGE)); }

/// Whether the backtrace hint may still be written.
::std::atomic<bool> FIRST_PANIC{true};

// A formatting sink over a capture sink; its errors are dropped like those
// of the raw standard error.
class PanicSink final : public core::fmt::Write {
 public:
  explicit PanicSink(io::Write& w) : w_(&w) {}
  core::fmt::Result write_str(Str s) override {
    if (w_->write_all(Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.len())).is_ok()) return Ok();
    return Err(core::fmt::Error{});
  }

 private:
  io::Write* w_;
};

class DefaultHook final : public HookFn {
 public:
  void call(const PanicInfo& info) override { default_hook(info); }
};

// The payloads below sit in frames that only unwinding leaves, and once
// `take_box` has run they own nothing: so they have no destructor, and those
// frames need no clean-up landing pad (each pad entered costs the unwinder a
// fresh walk from that frame).

namespace begin_panic_handler {
/// The payload of a formatted panic: the message is formatted at most once,
/// and only when the hook or the unwinder asks for it.
class PanicPayload final : public BoxMeUp {
 public:
  explicit PanicPayload(const ::kelm::core::fmt::Arguments& inner) : inner_(&inner) {}

  // Out of line, so that the entry that raises keeps a small frame.
  [[gnu::noinline]] ::kelm::core::panic::RawAnyBox take_box() override {
    String contents = ::std::move(fill());
    Box<Any>::Raw raw = Box<Any>::make(::std::move(contents)).into_raw();
    return {raw.ptr, raw.vtable};
  }
  AnyRef get() override { return AnyRef::of(fill()); }

 private:
  String& fill() {
    if (!filled_) {
      String s;
      if (const Option<Str> text = inner_->as_str(); text.is_some()) {
        // A fixed text (one piece, no arguments) is what the formatting
        // engine would write: one exact copy, without the engine's walk.
        s = String::from(*text);
      } else {
        ::kelm::alloc::string::StringWriter w(s);
        (void)w.write_fmt(*inner_);  // a failing formatter leaves what it wrote
      }
      ::new (static_cast<void*>(string_)) String(::std::move(s));
      filled_ = true;
    }
    return *::std::launder(reinterpret_cast<String*>(string_));
  }
  const ::kelm::core::fmt::Arguments* inner_;
  // Holds the formatted message once filled; an empty string (no heap
  // block) after `take_box` moved it out.
  alignas(String) unsigned char string_[sizeof(String)];
  bool filled_ = false;
};
static_assert(::std::is_trivially_destructible_v<PanicPayload>);
}  // namespace begin_panic_handler

/// A payload being raised again: the box travels on as it is.
class RewrapBox final : public BoxMeUp {
 public:
  explicit RewrapBox(Box<Any>::Raw payload) : payload_(payload) {}
  ::kelm::core::panic::RawAnyBox take_box() override {
    if (taken_) abi::payload_taken();
    taken_ = true;
    return {payload_.ptr, payload_.vtable};
  }
  AnyRef get() override {
    if (taken_) abi::payload_taken();
    return AnyRef(payload_.ptr, payload_.vtable->type);
  }

 private:
  Box<Any>::Raw payload_;
  bool taken_ = false;
};
static_assert(::std::is_trivially_destructible_v<RewrapBox>);

[[noreturn]] void rewrap_and_raise(Box<Any>::Raw payload) {
  panic_count::increase();
  RewrapBox rewrap(payload);
  abi::raise_failed(kelm_panic(&rewrap));
}

void check_not_panicking(Location loc) {
  if (panicking()) begin_panic(Str("cannot modify the panic hook from a panicking thread"), loc);
}

}  // namespace

void abi::raise_failed(u32 code) { sys_common::util::abort(KELM_FORMAT_ARGS("failed to initiate panic, error {}", code)); }

/// A formatted panic from its start to the unwinder, written into the
/// entry that uses it.  The hook runs inside the short-backtrace marker, so
/// a backtrace it prints starts at the entry; the marker has returned when
/// the entry calls `kelm_panic`, which keeps no frame while the unwinder
/// runs, so the unwinder steps out of the entry's frame alone, in each of
/// its two phases, before it reaches the panicking function.  A
/// macro rather than an inline function: the entry is then the only name a
/// backtrace shows for it, where an inlined function is listed on its own.
#define KELM_BEGIN_UNWIND_HERE(message, location)                                                           \
  do {                                                                                                      \
    const ::kelm::core::fmt::Arguments& kelm_message_ = (message);                                          \
    const ::kelm::Location& kelm_location_ = (location);                                                    \
    ::kelm::std::panicking::begin_panic_handler::PanicPayload kelm_payload_(kelm_message_);                  \
    ::kelm::std::sys_common::backtrace::__kelm_end_short_backtrace(                                         \
        [&]() { ::kelm::std::panicking::abi::count_and_run_hook(kelm_payload_, &kelm_message_, kelm_location_); }); \
    ::kelm::std::panicking::abi::raise_failed(kelm_panic(&kelm_payload_));                                  \
  } while (0)

void begin_panic_fmt(const ::kelm::core::fmt::Arguments& msg, Location loc) { KELM_BEGIN_UNWIND_HERE(msg, loc); }

void abi::payload_taken() { ::abort(); }

void set_hook(Box<HookFn> hook, Location loc) {
  check_not_panicking(loc);
  Option<Box<HookFn>> old;
  {
    auto guard = HOOK_LOCK.write();
    if (HOOK_IS_CUSTOM) {
      old.emplace(::std::move(custom_hook()));
      custom_hook().~Box<HookFn>();
    }
    ::new (static_cast<void*>(HOOK_STORAGE)) Box<HookFn>(::std::move(hook));
    HOOK_IS_CUSTOM = true;
  }
  // The old hook is dropped outside the lock: its destructor may panic.
}

Box<HookFn> take_hook(Location loc) {
  check_not_panicking(loc);
  Option<Box<HookFn>> old;
  {
    auto guard = HOOK_LOCK.write();
    if (HOOK_IS_CUSTOM) {
      old.emplace(::std::move(custom_hook()));
      custom_hook().~Box<HookFn>();
      HOOK_IS_CUSTOM = false;
    }
  }
  if (old.is_some()) return ::std::move(*old);
  return Box<DefaultHook>::make();
}

void default_hook(const PanicInfo& info) {
  using sys_common::backtrace::KelmBacktrace;
  using sys_common::backtrace::PrintFmt;
  // A panic inside a panic gets the full backtrace.
  const KelmBacktrace backtrace = panic_count::get() >= 2
                                      ? KelmBacktrace{KelmBacktrace::Kind::Print, PrintFmt::Full}
                                      : sys_common::backtrace::kelm_backtrace_env();

  const Location& location = *info.location();
  Str msg = "Box<Any>";
  if (const Str* s = info.payload().downcast_ref<Str>()) {
    msg = *s;
  } else if (const String* s = info.payload().downcast_ref<String>()) {
    msg = s->as_str();
  }
  // The thread's record, while it exists (not during its last destructors).
  const Option<thread::Thread> thread = sys_common::thread_info::current_thread();
  const Option<Str> thread_name = thread.is_some() ? thread->name() : Option<Str>(None);
  const Str name = thread_name.is_some() ? *thread_name : Str("<unnamed>");

  auto write = [&](core::fmt::Write& err) {
    (void)err.write_fmt(KELM_FORMAT_ARGS("thread '{}' panicked at '{}', {}\n", name, msg, location));

    switch (backtrace.kind) {
      case KelmBacktrace::Kind::Print:
        (void)sys_common::backtrace::PANIC_BACKTRACE_PRINTER(err, backtrace.format);
        break;
      case KelmBacktrace::Kind::Disabled: break;
      case KelmBacktrace::Kind::RuntimeDisabled:
        if (FIRST_PANIC.exchange(false)) {
          (void)err.write_str("note: run with `KELM_BACKTRACE=1` environment variable to display a backtrace\n");
        }
        break;
    }
  };

  // This thread's panic sink, when it has one, takes the message; it is out
  // of its slot meanwhile, so a panic inside it reaches standard error.
  Option<io::CaptureSink> sink = io::set_panic(None);
  if (sink.is_some()) {
    PanicSink out(**sink);
    write(out);
    (void)io::set_panic(::std::move(sink));
  } else {
    sys::unix::stdio::PanicOutput err;
    write(err);
  }
}

void abi::count_and_run_hook(BoxMeUp& payload, const ::kelm::core::fmt::Arguments* message, const Location& location) {
  const usize panics = panic_count::increase();

  // A panic while a nested panic's hook runs: the hook would only panic again.
  if (panics > 2) {
    dumb_print(KELM_FORMAT_ARGS("thread panicked while processing panic. aborting.\n"));
    ::abort();
  }

  {
    PanicInfo info = PanicInfo::internal_constructor(message, location);
    auto guard = HOOK_LOCK.read();
    info.set_payload(payload.get());
    if (HOOK_IS_CUSTOM) {
      custom_hook()->call(info);
    } else {
      default_hook(info);
    }
  }

  if (panics > 1) {
    // A panic while this thread already unwinds one (from a destructor, or
    // from the hook): there is no frame left that could handle both.
    dumb_print(KELM_FORMAT_ARGS("thread panicked while panicking. aborting.\n"));
    ::abort();
  }
}

void kelm_panic_without_hook(Box<Any> payload) { rewrap_and_raise(::std::move(payload).into_raw()); }

::kelm::core::panic::RawAnyBox abi::cleanup(void* exception) {
  ::kelm::core::panic::RawAnyBox payload = __kelm_panic_cleanup(exception);
  panic_count::decrease();
  return payload;
}

}  // namespace kelm::std::panicking

namespace kelm::std::panic {
// Straight to the raise, so that no moved-from box is left in this frame.
void resume_unwind(Box<Any> payload) { panicking::rewrap_and_raise(::std::move(payload).into_raw()); }
}  // namespace kelm::std::panic

using namespace kelm;
using kelm::std::sys_common::util::abort;

extern "C" void kelm_begin_unwind(const PanicInfo* info) {
  KELM_BEGIN_UNWIND_HERE(info->message().unwrap(), info->location().unwrap());
}

// The formatted panic of the core layer takes the handler's steps in its
// own frame rather than building a `PanicInfo` for `kelm_begin_unwind`:
// the frame it would keep on the stack is one more for the unwinder to
// step out of, twice.  It runs exactly what `kelm_begin_unwind` runs.
void kelm::core::panicking::panic_fmt(const fmt::Arguments& args, Location loc) {
  KELM_BEGIN_UNWIND_HERE(args, loc);
}

// The raise is its last step (a tail call, as the raise's own call of the
// unwinder is), so the frame of the entry that called it is the one the
// unwinder returns to when raising failed.
extern "C" u32 kelm_panic(::kelm::core::panic::BoxMeUp* payload) { return kelm::panic_runtime::raise(payload->take_box()); }

extern "C" void __kelm_drop_panic() { abort(KELM_FORMAT_ARGS("Kelm panics must be rethrown")); }

extern "C" void __kelm_foreign_exception() { abort(KELM_FORMAT_ARGS("Kelm cannot catch foreign exceptions")); }
