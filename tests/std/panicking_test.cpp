// The panic machinery: hooks, counts, payload kinds, and the exact lines of
// the default hook and of every fatal path.  Paths that end the process run
// in a forked child whose standard error is compared whole.
#include "std/src/panicking.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "alloc/src/fmt.hpp"
#include "core/src/macros.hpp"
#include "std/src/panic.hpp"
#include "std/src/sys_common/util.hpp"
#include "support/child.hpp"
#include "support/panic.hpp"

using kelm::Any;
using kelm::Box;
using kelm::Location;
using kelm::PanicInfo;
using kelm::Str;
using kelm::String;
using kelm::usize;
namespace panic = kelm::std::panic;
namespace panicking = kelm::std::panicking;
namespace panic_count = kelm::std::panicking::panic_count;
namespace util = kelm::std::sys_common::util;

namespace {

using ChildResult = kelm::test::ForkedChild;

// `Str` gives a pointer and a length, so the copy takes exactly `len()` bytes and relies on no
// terminator.
std::string text(Str s) { return std::string(s.data(), s.len()); }
std::string at(const Location& l) { return text(l.file()) + ":" + std::to_string(l.line()) + ":" + std::to_string(l.column()); }
// Gives only the panic line. `HINT` is left for the caller to add, since the default hook writes
// it at most once per process and not at all when backtraces are on.
std::string panicked(const std::string& msg, const Location& l) {
  return "thread '<unnamed>' panicked at '" + msg + "', " + at(l) + "\n";
}
// The text without its backtraces (each from "stack backtrace:" to the
// next "thread" line), and their count: the backtraces themselves are
// checked in backtrace_test; here only that each is where it belongs.
std::string without_backtraces(std::string text, size_t& count) {
  count = 0;
  // Each round erases the marker it found, so the search can restart from the beginning and still
  // ends. The erased span includes the newline before the next "thread " line, so that line joins
  // on at a line start. A backtrace with no such line after it is cut to the end of the text.
  for (size_t at; (at = text.find("stack backtrace:\n")) != std::string::npos; ++count) {
    const size_t next = text.find("\nthread ", at);
    text.erase(at, next == std::string::npos ? std::string::npos : next + 1 - at);
  }
  return text;
}

const std::string HINT = "note: run with `KELM_BACKTRACE=1` environment variable to display a backtrace\n";

template <class F>
auto quietly(F&& f) {
  // The order matters: the hook goes back only after `catch_unwind` has returned, when the
  // thread's panic count is down again. `set_hook` on a thread that is still panicking would
  // itself panic. The closure's panic is handed back in the result, so it cannot skip the
  // restoring line.
  auto previous = panic::take_hook();
  panic::set_hook(panicking::make_hook([](const PanicInfo&) {}));
  auto result = panic::catch_unwind(f);
  panic::set_hook(std::move(previous));
  return result;
}

/// Restores the hook that was installed when it was made.
struct HookScope {
  // Taking the hook also puts the default one in its place, so a test that installs nothing after
  // this runs with the default hook. The scope has to end while the thread is not panicking,
  // because the destructor calls `set_hook`.
  Box<panicking::HookFn> previous = panic::take_hook();
  ~HookScope() { panic::set_hook(std::move(previous)); }
};

// Its `Display` below panics instead of writing, which makes any message that formats it raise a
// second panic while the first is being reported.
struct PanicsOnFormat {};

/// What compiled code does: a `PanicInfo` with the message and the
/// location, handed to the panic handler.
[[noreturn, gnu::noinline]] void raise_with_info(const kelm::core::fmt::Arguments& args, const Location& l) {
  // `info` points at the caller's arguments and lives in this frame, which stays in place because
  // the handler does not return. The function is kept out of line since the short backtrace test
  // looks for its name as the caller of `kelm_begin_unwind`.
  const PanicInfo info = PanicInfo::internal_constructor(&args, l);
  kelm_begin_unwind(&info);
}

}  // namespace

namespace kelm::core::fmt {
template <>
struct Display<PanicsOnFormat> {
  static Result fmt(const PanicsOnFormat&, Formatter&) { KELM_PANIC("formatting failed"); }
};
}  // namespace kelm::core::fmt

// ------------------------------------------------------------------ in process

TEST(Hook, CustomHookSeesMessageLocationAndPayload) {
  HookScope scope;
  struct Seen {
    std::string message, payload, location;
    int calls = 0;
  };
  static Seen seen;
  // The static outlives a single run of the test, so it is cleared first; otherwise a hook that
  // never ran could pass on values left from an earlier run.
  seen = {};
  panic::set_hook(panicking::make_hook([](const PanicInfo& info) {
    ++seen.calls;
    // The message arrives as unformatted arguments and is rendered here, while the payload already
    // holds finished text. Both are read only if present, so a missing one leaves its field empty
    // and fails the comparison with "seen 5".
    if (auto m = info.message(); m.is_some()) seen.message = text(kelm::alloc::fmt::format(*m).as_str());
    if (const String* s = info.payload().downcast_ref<String>()) seen.payload = text(s->as_str());
    seen.location = at(*info.location());
  }));
  const Location here = Location::caller();
  auto r = panic::catch_unwind([&] { kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS("seen {}", 5), here); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.message, "seen 5");
  EXPECT_EQ(seen.payload, "seen 5");
  EXPECT_EQ(seen.location, at(here));
}

// Compiled code hands its panics to the handler with a `PanicInfo`; the
// handler takes the message and the location from it, as core's entry does.
TEST(BeginUnwind, PanicInfoOfCompiledCodeReachesHookAndCatcher) {
  HookScope scope;
  static std::string seen;
  seen = {};
  panic::set_hook(panicking::make_hook([](const PanicInfo& info) {
    const String* s = info.payload().downcast_ref<String>();
    seen = (s ? text(s->as_str()) : std::string("<not a String>")) + " @ " + at(*info.location());
  }));
  // An invented location shows that file, line and column come from the `PanicInfo`: had the
  // handler used its own call site, the text could not end in "src/compiled:12:3".
  const Location here = Location::internal_constructor("src/compiled", 12, 3);
  auto r = panic::catch_unwind([&] { raise_with_info(KELM_FORMAT_ARGS("compiled {}", 9), here); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(seen, "compiled 9 @ src/compiled:12:3");
  Box<Any> payload = std::move(r).unwrap_err();
  EXPECT_EQ(text(payload.downcast_ref<String>()->as_str()), "compiled 9");
  EXPECT_EQ(panic_count::get(), 0u);
}

// A panic inside a closure that an outer closure runs is caught by the inner
// catching frame; the outer one then catches the outer closure's own panic.
// Each catch takes the count back down.
TEST(CatchUnwind, NestedFramesEachCatchTheirOwnPanic) {
  HookScope scope;
  panic::set_hook(panicking::make_hook([](const PanicInfo&) {}));
  static std::string inner_text;
  inner_text = {};
  auto outer = panic::catch_unwind([] {
    auto inner = panic::catch_unwind([] { KELM_PANIC("inner {}", 1); });
    if (inner.is_err()) inner_text = text(std::move(inner).unwrap_err().downcast_ref<String>()->as_str());
    // The inner catch must have brought the count back to 0 by now. If it were still 1, the panic
    // on the next line would count as a second one in flight and end the process instead of
    // reaching the outer catch.
    EXPECT_EQ(panic_count::get(), 0u);
    KELM_PANIC("outer");
  });
  EXPECT_EQ(inner_text, "inner 1");
  ASSERT_TRUE(outer.is_err());
  EXPECT_EQ(text(std::move(outer).unwrap_err().downcast_ref<String>()->as_str()), "outer");
  EXPECT_EQ(panic_count::get(), 0u);
  // `get()` reads this thread's count, the global one covers the panics of all threads; a catch
  // has to lower both.
  EXPECT_EQ(panic_count::GLOBAL_PANIC_COUNT.load(), 0u);

  // The inner frame returns normally when its closure does not panic; the
  // outer one then sees the inner value.
  auto fine = panic::catch_unwind([] { return panic::catch_unwind([] { return 5; }).unwrap() + 1; });
  EXPECT_EQ(fine.unwrap(), 6);
}

TEST(Hook, TakeHookGivesBackTheInstalledHookAndRestoresTheDefault) {
  HookScope scope;
  static int calls = 0;
  calls = 0;
  panic::set_hook(panicking::make_hook([](const PanicInfo&) { ++calls; }));
  Box<panicking::HookFn> taken = panic::take_hook();
  // The taken hook is the one that was installed.
  Location here = Location::caller();
  PanicInfo info = PanicInfo::internal_constructor(nullptr, here);
  // Calling the hook directly raises nothing and touches no count, so `calls` goes from 0 to 1 by
  // this call alone.
  taken->call(info);
  EXPECT_EQ(calls, 1);
  // A second take yields the default hook, which writes the panic line.
  ChildResult child = kelm::test::run_forked([] {
    // The child inherits the state after the take above, so the default hook is what is installed
    // here.
    Box<panicking::HookFn> def = panic::take_hook();
    Location l = Location::internal_constructor("src/x", 3, 4);
    static const Str payload = "direct";
    // There is no message, only a `Str` payload, so the "direct" in the expected line can come
    // only from the payload.
    PanicInfo i(kelm::AnyRef::of(payload), nullptr, l);
    def->call(i);
  });
  EXPECT_TRUE(child.exited_cleanly());
  EXPECT_EQ(child.err, "thread '<unnamed>' panicked at 'direct', src/x:3:4\n" + HINT);
}

TEST(ResumeUnwind, ReRaisesTheSamePayloadWithoutTheHook) {
  HookScope scope;
  static int calls = 0;
  calls = 0;
  panic::set_hook(panicking::make_hook([](const PanicInfo&) { ++calls; }));
  auto first = panic::catch_unwind([] { KELM_PANIC("original"); });
  ASSERT_TRUE(first.is_err());
  EXPECT_EQ(calls, 1);
  Box<Any> payload = std::move(first).unwrap_err();
  // The address is noted before the box is moved into the second closure. Finding the same address
  // after the second catch shows that the box itself travelled through the unwinding and was not
  // rebuilt or copied.
  void* address = payload.get();
  auto second = panic::catch_unwind([&] { panic::resume_unwind(std::move(payload)); });
  ASSERT_TRUE(second.is_err());
  EXPECT_EQ(calls, 1) << "resume_unwind runs no hook";
  Box<Any> again = std::move(second).unwrap_err();
  EXPECT_EQ(again.get(), address);
  EXPECT_EQ(text(again.downcast_ref<String>()->as_str()), "original");
  EXPECT_EQ(panic_count::get(), 0u);
}

TEST(ResumeUnwind, CarriesAnyPayloadAndCountsThePanic) {
  struct CheckCount {
    bool* seen;
    // Runs while the resumed panic unwinds the closure, the only time the count can be seen at 1.
    // It shows that `resume_unwind` counts the panic although it skips the hook; after the catch
    // the count is 0 again.
    ~CheckCount() { *seen = panicking::panicking() && panic_count::get() == 1; }
  };
  bool counted = false;
  auto r = panic::catch_unwind([&] {
    CheckCount check{&counted};
    panic::resume_unwind(Box<Any>::make(42));
  });
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(counted);
  Box<Any> payload = std::move(r).unwrap_err();
  ASSERT_TRUE(payload.is<int>());
  EXPECT_EQ(*payload.downcast_ref<int>(), 42);
  EXPECT_FALSE(panicking::panicking());
}

TEST(PanicCount, OtherThreadsPanicLeavesThisThreadNotPanicking) {
  HookScope scope;
  static std::mutex m;
  static std::condition_variable cv;
  static bool in_hook = false, release = false;
  in_hook = release = false;
  // Holds the other thread in the middle of its panic: it reports that it is in the hook, then
  // waits. The wait gives up the mutex, which lets the main thread in to look at the counts.
  panic::set_hook(panicking::make_hook([](const PanicInfo&) {
    std::unique_lock<std::mutex> lock(m);
    in_hook = true;
    cv.notify_all();
    cv.wait(lock, [] { return release; });
  }));
  bool other_saw_panicking = false;
  std::thread other([&] {
    auto r = panic::catch_unwind([] { KELM_PANIC("elsewhere"); });
    other_saw_panicking = r.is_err() && !panicking::panicking();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a hook that signalled before this wait began. From here until `release`
    // is set, the global count is 1 and this thread's own count is 0, so an answer taken from the
    // global count alone would be wrong.
    cv.wait(lock, [] { return in_hook; });
    EXPECT_EQ(panic_count::GLOBAL_PANIC_COUNT.load(), 1u);
    EXPECT_FALSE(panicking::panicking()) << "the slow path reads this thread's own count";
    // Nothing between starting the thread and joining it may return early: the hook would wait
    // forever, and destroying a `std::thread` that is still joinable terminates the process. Hence
    // the checks above are EXPECT and not ASSERT.
    release = true;
    cv.notify_all();
  }
  // The join must come before `other_saw_panicking` is read, as the other thread writes it without
  // a lock, and before `scope` puts the old hook back.
  other.join();
  EXPECT_TRUE(other_saw_panicking);
  EXPECT_EQ(panic_count::GLOBAL_PANIC_COUNT.load(), 0u);
}

TEST(PanicCount, PanickingIsTrueInDestructorsRunByUnwinding) {
  struct Probe {
    usize* local;
    ~Probe() { *local = panic_count::get(); }
  };
  // 99 is a value the count does not take here, so a destructor that never ran is told apart from
  // one that read 0.
  usize during = 99;
  EXPECT_FALSE(panicking::panicking());
  auto r = quietly([&] {
    Probe p{&during};
    KELM_PANIC("probe");
  });
  EXPECT_TRUE(r.is_err());
  EXPECT_EQ(during, 1u);
  EXPECT_EQ(panic_count::get(), 0u);
}

TEST(SetHook, RefusesOnAPanickingThread) {
  // In a destructor run by unwinding the thread is panicking; the refusal
  // is itself a panic, which with a second panic in flight ends the process.
  ChildResult child = kelm::test::run_forked([] {
    panic::set_hook(panicking::make_hook([](const PanicInfo& info) {
      // The hook runs twice. On the first run the count is 1 and `set_hook` refuses by panicking;
      // that panic runs the hook again with a count of 2, which takes the other branch and prints
      // the refusal. Without the branch the second run would panic too, and the refusal would not
      // be printed.
      if (panic_count::get() == 1) {
        panic::set_hook(panicking::make_hook([](const PanicInfo&) {}));
      } else {
        panicking::default_hook(info);
      }
    }));
    (void)panic::catch_unwind([] { KELM_PANIC("outer"); });
  });
  EXPECT_TRUE(child.aborted());
  // The refusal's location is the set_hook call inside the hook above.
  const std::string prefix = "thread '<unnamed>' panicked at 'cannot modify the panic hook from a panicking thread', ";
  // `rfind` with position 0 can match only at the very start, so this is a prefix test. It also
  // shows that the "outer" panic printed nothing, as its hook run never reached `default_hook`.
  ASSERT_EQ(child.err.rfind(prefix, 0), 0u) << child.err;
  EXPECT_NE(child.err.find("panicking_test.cpp:"), std::string::npos);
  EXPECT_TRUE(child.err.ends_with("\nthread panicked while panicking. aborting.\n")) << child.err;
}

// ------------------------------------------------------------- default hook

TEST(DefaultHook, WritesThePanicLineAndTheHintOnlyOnce) {
  const Location l1 = Location::caller();
  const Location l2 = Location::caller();
  ChildResult child = kelm::test::run_forked([&] {
    (void)panic::catch_unwind([&] { kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS("first {}", 1), l1); });
    (void)panic::catch_unwind([&] { panicking::begin_panic(Str("second"), l2); });
  });
  EXPECT_TRUE(child.exited_cleanly());
  // The two panics enter through different functions, one with a formatted message and one with a
  // `Str` payload, yet share the line format and the one-time hint. Forking gives the test a
  // process of its own in which to see the hint appear once.
  EXPECT_EQ(child.err, panicked("first 1", l1) + HINT + panicked("second", l2));
}

TEST(DefaultHook, BacktraceVariableSilencesTheHintUnlessZero) {
  const Location l = Location::caller();
  struct Case {
    const char* value;
    bool hint;
  };
  // An empty value counts as set and turns backtraces on, just as "1" does; only "0" leaves them
  // off and keeps the hint.
  for (Case c : {Case{"1", false}, Case{"full", false}, Case{"", false}, Case{"0", true}}) {
    ChildResult child = kelm::test::run_forked([&] {
      ::setenv("KELM_BACKTRACE", c.value, 1);
      (void)panic::catch_unwind([&] { panicking::begin_panic(Str("x"), l); });
      // Read once: a later change has no effect.
      ::setenv("KELM_BACKTRACE", c.hint ? "1" : "0", 1);
      (void)panic::catch_unwind([&] { panicking::begin_panic(Str("y"), l); });
    });
    EXPECT_TRUE(child.exited_cleanly());
    size_t traces = 0;
    const std::string lines = without_backtraces(child.err, traces);
    // Both panics follow the value read at the first one. With "1" the later change to "0" still
    // gives two backtraces; with "0" the later change to "1" still gives none.
    EXPECT_EQ(traces, c.hint ? 0u : 2u) << c.value;
    EXPECT_EQ(lines, panicked("x", l) + (c.hint ? HINT : "") + panicked("y", l)) << c.value;
  }
}

[[noreturn, gnu::noinline]] void panics_old_style(const Location& l) {
  panicking::begin_panic_fmt(KELM_FORMAT_ARGS("old style"), l);
}

// Adds a frame above `raise_with_info`. The expected caller at position 1 is still
// `raise_with_info`, because that is the function that calls `kelm_begin_unwind`.
[[noreturn, gnu::noinline]] void hands_over_a_panic_info(const Location& l) {
  raise_with_info(KELM_FORMAT_ARGS("handed over"), l);
}

// The short backtrace of a panic starts at the entry that was called (the
// hook and the marker are left out) and goes on at once with its caller.
TEST(DefaultHook, ShortBacktraceStartsAtTheEntryAndThenItsCaller) {
  const Location l = Location::caller();
  static const Location* where = &l;
  struct Case {
    const char* entry;
    const char* caller;
    void (*raise)();
  };
  const Case cases[] = {
      {"kelm_begin_unwind", "raise_with_info", [] { hands_over_a_panic_info(*where); }},
      {"kelm::std::panicking::begin_panic_fmt", "panics_old_style", [] { panics_old_style(*where); }},
  };
  for (const Case& c : cases) {
    // A static can be used by the child's lambda without a capture. It is set before the fork, so
    // the child starts with this case's function.
    static void (*raise)();
    raise = c.raise;
    ChildResult child = kelm::test::run_forked([] {
      ::setenv("KELM_BACKTRACE", "1", 1);
      (void)panic::catch_unwind([] { raise(); });
    });
    EXPECT_TRUE(child.exited_cleanly()) << child.err;
    const std::string first = "stack backtrace:\n   0: " + std::string(c.entry);
    const size_t at_first = child.err.find(first);
    ASSERT_NE(at_first, std::string::npos) << child.err;
    const size_t at_second = child.err.find("\n   1: ", at_first);
    ASSERT_NE(at_second, std::string::npos) << child.err;
    // Only the line of frame 1 is searched, so the caller's name further down does not count. The
    // search for the line's end starts one past `at_second`, since the match itself begins with a
    // newline.
    EXPECT_NE(child.err.substr(at_second, child.err.find('\n', at_second + 1) - at_second).find(c.caller),
              std::string::npos)
        << child.err;
    EXPECT_EQ(child.err.find("count_and_run_hook"), std::string::npos) << child.err;
  }
}

TEST(DefaultHook, PayloadsOtherThanTextPrintBoxAny) {
  const Location l = Location::caller();
  ChildResult child = kelm::test::run_forked([&] { (void)panic::catch_unwind([&] { panicking::begin_panic(7, l); }); });
  EXPECT_TRUE(child.exited_cleanly());
  // An `int` payload has no text to show, so the hook prints the type name in its place and still
  // adds the location and the hint.
  EXPECT_EQ(child.err, panicked("Box<Any>", l) + HINT);
}

// ------------------------------------------------------------- fatal paths

TEST(NestedPanic, PanicInADestructorDuringUnwindingAborts) {
  const Location l1 = Location::caller();
  const Location l2 = Location::caller();
  ChildResult child = kelm::test::run_forked([&] {
    struct PanicsOnDrop {
      const Location* l;
      // Destructors are noexcept unless told otherwise. Lifting that here leaves the panic already
      // in flight as the reason for the abort, not a noexcept boundary.
      ~PanicsOnDrop() noexcept(false) { panicking::begin_panic(Str("in drop"), *l); }
    };
    (void)panic::catch_unwind([&] {
      PanicsOnDrop d{&l2};
      panicking::begin_panic(Str("first"), l1);
    });
  });
  EXPECT_TRUE(child.aborted());
  // The nested panic prints the full backtrace whatever the environment says.
  size_t traces = 0;
  // The first panic prints its line and the hint, then unwinding destroys `d`, whose panic prints
  // the second line and one backtrace. Cutting the backtrace out leaves the closing line directly
  // after "in drop".
  EXPECT_EQ(without_backtraces(child.err, traces), panicked("first", l1) + HINT + panicked("in drop", l2) +
                                                       "thread panicked while panicking. aborting.\n");
  EXPECT_EQ(traces, 1u);
}

TEST(NestedPanic, MessageWhoseFormattingPanicsAborts) {
  // The outer panic is already counted when its message is formatted, so the panic from `fmt` is
  // the second one in flight. That is why "formatting failed" is the first and only panic line.
  ChildResult child = kelm::test::run_forked([] { (void)panic::catch_unwind([] { KELM_PANIC("{}", PanicsOnFormat{}); }); });
  EXPECT_TRUE(child.aborted());
  const std::string prefix = "thread '<unnamed>' panicked at 'formatting failed', ";
  EXPECT_EQ(child.err.rfind(prefix, 0), 0u) << child.err;
  EXPECT_TRUE(child.err.ends_with("\nthread panicked while panicking. aborting.\n")) << child.err;
  EXPECT_EQ(child.err.find("panicked at '", prefix.size()), std::string::npos) << "the outer message never printed";
}

TEST(NestedPanic, HookThatKeepsPanickingAbortsBeforeAThirdRun) {
  ChildResult child = kelm::test::run_forked([] {
    panic::set_hook(panicking::make_hook([](const PanicInfo& info) {
      panicking::default_hook(info);
      // Panics on every run. "start" runs the hook, which prints and raises "hook panics"; that
      // runs it again, which prints and raises once more. The third panic stops before the hook,
      // so there are two panic lines and then the closing message.
      panicking::begin_panic(Str("hook panics"), Location::internal_constructor("hook", 1, 1));
    }));
    (void)panic::catch_unwind([] { panicking::begin_panic(Str("start"), Location::internal_constructor("body", 2, 2)); });
  });
  EXPECT_TRUE(child.aborted());
  size_t traces = 0;
  EXPECT_EQ(without_backtraces(child.err, traces), "thread '<unnamed>' panicked at 'start', body:2:2\n" + HINT +
                           "thread '<unnamed>' panicked at 'hook panics', hook:1:1\n"
                           "thread panicked while processing panic. aborting.\n");
  EXPECT_EQ(traces, 1u);
}

TEST(ForeignException, ReachingCatchUnwindAborts) {
  ChildResult child = kelm::test::run_forked([] { (void)panic::catch_unwind([] { throw 42; }); });
  EXPECT_TRUE(child.aborted());
  // A thrown `int` is no Kelm panic, so no hook runs and the fatal line is the whole output.
  EXPECT_EQ(child.err, "fatal runtime error: Kelm cannot catch foreign exceptions\n");
}

TEST(ForeignException, CxxCatchThatSwallowsAPanicAborts) {
  const Location l = Location::caller();
  ChildResult child = kelm::test::run_forked([&] {
    try {
      // The handler below matches the panic and ends without rethrowing it. The panic line and the
      // hint come first because the hook runs before unwinding starts.
      panicking::begin_panic(Str("swallowed"), l);
    } catch (...) {
    }
  });
  EXPECT_TRUE(child.aborted());
  EXPECT_EQ(child.err, panicked("swallowed", l) + HINT + "fatal runtime error: Kelm panics must be rethrown\n");
}

TEST(ForeignException, CxxFramesRunTheirDestructorsForAPanicAndCatchUnwindStillCatches) {
  // A C++ frame with try/catch of a specific type between the panic and the
  // catching frame lets the panic through.
  bool destroyed = false;
  auto r = quietly([&] {
    struct Flag {
      bool* b;
      ~Flag() { *b = true; }
    };
    try {
      Flag f{&destroyed};
      // The handler takes only `std::exception`, which a panic does not match, so unwinding passes
      // it, destroys `f` and goes on to the catch in `quietly`. A `catch (...)` here would stop
      // the panic instead.
      KELM_PANIC("through try");
    } catch (const std::exception&) {
    }
  });
  EXPECT_TRUE(r.is_err());
  EXPECT_TRUE(destroyed);
}

namespace {
// The unwinder may not leave a noexcept function, so the process terminates here even though a
// `catch_unwind` waits further out. Staying out of line keeps this a frame of its own.
[[gnu::noinline]] void cannot_unwind(const Location& l) noexcept { panicking::begin_panic(Str("stuck"), l); }
}  // namespace

TEST(TerminateHandler, PanicIntoANoexceptFrameReportsAFatalError) {
  const Location l = Location::caller();
  ChildResult child = kelm::test::run_forked([&] { (void)panic::catch_unwind([&] { cannot_unwind(l); }); });
  EXPECT_TRUE(child.aborted());
  EXPECT_EQ(child.err, panicked("stuck", l) + HINT +
                           "fatal runtime error: a panic reached a C++ frame that cannot unwind (noexcept), the "
                           "process cannot continue\n");
}

TEST(TerminateHandler, LeavesOtherTerminationsToThePreviousHandler) {
  ChildResult child = kelm::test::run_forked([] { std::terminate(); });
  EXPECT_TRUE(child.aborted());
  // No panic is in flight, so the handler must add no line of its own. What the previous handler
  // prints is not fixed here; only the absence of the fatal line is checked.
  EXPECT_EQ(child.err.find("fatal runtime error"), std::string::npos) << child.err;
}

// Each entry raises in its own way (fixed text through `kelm_panic`, the
// formatted entries from their own frame); each reports a failed raise.
TEST(StartPanic, NoCatchingFrameReportsTheUnwinderCode) {
  const Location l = Location::caller();
  static const Location* where = &l;
  using Body = void* (*)(void*);
  const Body bodies[] = {
      [](void*) -> void* { panicking::begin_panic(Str("uncaught"), *where); },
      [](void*) -> void* { kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS("uncaught"), *where); },
      [](void*) -> void* { panicking::begin_panic_fmt(KELM_FORMAT_ARGS("uncaught"), *where); },
      [](void*) -> void* { hands_over_a_panic_info(*where); },
  };
  for (Body body : bodies) {
    static Body run;
    run = body;
    ChildResult child = kelm::test::run_forked([] {
      // A raw thread: nothing on its stack catches.
      pthread_t t;
      ::pthread_create(&t, nullptr, run, nullptr);
      ::pthread_join(t, nullptr);
    });
    EXPECT_TRUE(child.aborted());
    // The last body goes through `hands_over_a_panic_info`, which has its own text; the other
    // three pass "uncaught". Apart from that word the output must be the same for all four
    // entries.
    const std::string message = body == bodies[3] ? "handed over" : "uncaught";
    // The hook has run before the raise is tried, so the panic line and the hint precede the
    // failure.
    EXPECT_EQ(child.err, panicked(message, l) + HINT + "fatal runtime error: failed to initiate panic, error 5\n");
  }
}

TEST(Util, AbortWritesTheFatalLine) {
  ChildResult child = kelm::test::run_forked([] { util::abort(KELM_FORMAT_ARGS("custom {}", 7)); });
  EXPECT_TRUE(child.aborted());
  EXPECT_EQ(child.err, "fatal runtime error: custom 7\n");
}

TEST(Util, ReportOverflowNamesTheThread) {
  ChildResult child = kelm::test::run_forked([] { util::report_overflow(); });
  // `report_overflow` only writes its line and returns, so the child ends normally; ending the
  // process is left to the caller. The line starts with a newline and says '<unknown>', unlike the
  // '<unnamed>' of a panic line.
  EXPECT_TRUE(child.exited_cleanly());
  EXPECT_EQ(child.err, "\nthread '<unknown>' has overflowed its stack\n");
}
