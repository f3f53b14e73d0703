// Catching and re-raising panics end to end: through C++ frames with
// destructors, with the panic counts and the hook observed.
#include "std/src/panic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/macros.hpp"
#include "std/src/backtrace.hpp"
#include "support/panic.hpp"

using kelm::Any;
using kelm::Box;
using kelm::PanicInfo;
using kelm::Str;
using kelm::String;
namespace test = kelm::test;
namespace panic = kelm::std::panic;
namespace panicking = kelm::std::panicking;
namespace panic_count = kelm::std::panicking::panic_count;

namespace {

std::vector<int> dropped;

struct Noisy {
  int id;
  ~Noisy() { dropped.push_back(id); }
};

[[gnu::noinline]] void level3(int n) {
  Noisy guard{3};
  if (n > 0) KELM_PANIC("deep panic {}", n);
}
[[gnu::noinline]] void level2(int n) {
  Noisy guard{2};
  level3(n);
}
[[gnu::noinline]] int level1(int n) {
  Noisy guard{1};
  level2(n);
  return n;
}

std::string text(Str s) { return std::string(s.data(), s.len()); }

/// Runs `f` with a hook that records nothing, so expected panics stay quiet.
template <class F>
auto quietly(F&& f) {
  auto previous = panic::take_hook();
  panic::set_hook(panicking::make_hook([](const PanicInfo&) {}));
  auto result = panic::catch_unwind(std::forward<F>(f));
  panic::set_hook(std::move(previous));
  return result;
}

}  // namespace

TEST(CatchUnwind, ReturnsTheClosuresValueWhenNothingPanics) {
  auto r = panic::catch_unwind([] { return level1(0); });
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.unwrap(), 0);
  auto v = panic::catch_unwind([] {});
  EXPECT_TRUE(v.is_ok());
}

// Values of up to eight bytes come back in a register whose upper bytes
// the closure may leave as they were; only the value's own bytes count.
enum class Colour : unsigned char { Red = 1, Blue = 200 };
[[gnu::noinline]] bool above(unsigned long long limit, unsigned long long x) { return x > limit; }
[[gnu::noinline]] signed char narrow(long long x) { return static_cast<signed char>(x); }

TEST(CatchUnwind, ReturnsEveryKindOfSmallValueExactly) {
  static int target = 0;
  const unsigned long long all_ones = ~0ull;
  EXPECT_TRUE(panic::catch_unwind([&] { return above(5, all_ones); }).unwrap());
  EXPECT_FALSE(panic::catch_unwind([&] { return above(all_ones - 1, all_ones - 2); }).unwrap());
  EXPECT_EQ(panic::catch_unwind([&] { return narrow(static_cast<long long>(all_ones) - 0x7f); }).unwrap(), -128);
  EXPECT_EQ(panic::catch_unwind([] { return static_cast<unsigned short>(0xfedc); }).unwrap(), 0xfedc);
  EXPECT_EQ(panic::catch_unwind([] { return Colour::Blue; }).unwrap(), Colour::Blue);
  EXPECT_EQ(panic::catch_unwind([] { return &target; }).unwrap(), &target);
  EXPECT_EQ(panic::catch_unwind([&] { return all_ones; }).unwrap(), all_ones);
  EXPECT_EQ(panic::catch_unwind([] { return -2.5; }).unwrap(), -2.5);
  struct Pair {
    long long a, b;
  };
  Pair p = panic::catch_unwind([] { return Pair{-1, 1ll << 62}; }).unwrap();
  EXPECT_EQ(p.a, -1);
  EXPECT_EQ(p.b, 1ll << 62);
}

TEST(CatchUnwind, CallsTheClosureItselfSoThatItsStateChangesStay) {
  auto counter = [k = 0]() mutable { return ++k; };
  EXPECT_EQ(panic::catch_unwind(counter).unwrap(), 1);
  EXPECT_EQ(panic::catch_unwind(counter).unwrap(), 2);
  int seen = 0;
  EXPECT_EQ(panic::catch_unwind([&seen] { return ++seen; }).unwrap(), 1);
  EXPECT_EQ(seen, 1);
}

TEST(CatchUnwind, MovesAnOwnedValueOutOnce) {
  // Each live object is counted: the value built inside the catching frame
  // must be destroyed there after being moved into the result.
  static int live = 0;
  struct Counted {
    std::string s;
    explicit Counted(std::string v) : s(std::move(v)) { ++live; }
    Counted(Counted&& o) noexcept : s(std::move(o.s)) { ++live; }
    ~Counted() { --live; }
  };
  {
    auto r = panic::catch_unwind([] { return Counted("owned value that needs the heap"); });
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(live, 1);
    EXPECT_EQ(std::move(r).unwrap().s, "owned value that needs the heap");
  }
  EXPECT_EQ(live, 0);
}

TEST(CatchUnwind, CatchesAPanicThreeFramesDownAndRunsTheDestructorsInBetween) {
  dropped.clear();
  auto r = quietly([] { return level1(7); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(dropped, (std::vector<int>{3, 2, 1}));
  Box<Any> payload = std::move(r).unwrap_err();
  const String* s = payload.downcast_ref<String>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(text(s->as_str()), "deep panic 7");
  EXPECT_FALSE(panicking::panicking());
  EXPECT_EQ(panic_count::get(), 0u);
  EXPECT_EQ(panic_count::GLOBAL_PANIC_COUNT.load(), 0u);
}

// The closure reaches the catching frame in one of three ways: as the bits
// of a register (small plain temporaries), by address, or by address with
// its value coming back through memory.  A panic must be caught, and a
// return must come back intact, on each road.
TEST(CatchUnwind, CatchesAndReturnsOnEveryRoadToTheClosure) {
  struct Big {
    long long a, b, c;
  };
  static auto payload_text = [](Box<Any> payload) {
    const String* s = payload.downcast_ref<String>();
    return s ? text(s->as_str()) : std::string("<not a String>");
  };
  int n = 41;  // not a constant, so that the closures capture it
  std::string owned = "owned";  // a capture that is not trivially copyable

  EXPECT_EQ(quietly([n] { return n + 1; }).unwrap(), 42);
  EXPECT_EQ(payload_text(quietly([n] { return level1(n); }).unwrap_err()), "deep panic 41");

  auto by_address = [n] { return level1(n - 41) + 7; };
  EXPECT_EQ(quietly(by_address).unwrap(), 7);
  auto panics_by_address = [n] { return level1(n + 1); };
  EXPECT_EQ(payload_text(quietly(panics_by_address).unwrap_err()), "deep panic 42");

  EXPECT_EQ(quietly([owned] { return static_cast<int>(owned.size()); }).unwrap(), 5);
  EXPECT_EQ(payload_text(quietly([owned] { return level1(static_cast<int>(owned.size())); }).unwrap_err()),
            "deep panic 5");

  const Big big = quietly([n] { return Big{n, -n, 1ll << 40}; }).unwrap();
  EXPECT_EQ(big.a, 41);
  EXPECT_EQ(big.b, -41);
  EXPECT_EQ(big.c, 1ll << 40);
  EXPECT_EQ(payload_text(quietly([n] { return Big{level1(n + 2), 0, 0}; }).unwrap_err()), "deep panic 43");

  EXPECT_FALSE(panicking::panicking());
  EXPECT_EQ(panic_count::get(), 0u);
}

TEST(CatchUnwind, StaticTextPanicsCarryAStr) {
  auto r = quietly([] { panicking::begin_panic(Str("fixed text")); });
  ASSERT_TRUE(r.is_err());
  Box<Any> payload = std::move(r).unwrap_err();
  ASSERT_TRUE(payload.is<Str>());
  EXPECT_EQ(text(*payload.downcast_ref<Str>()), "fixed text");
}

TEST(CatchPanic, ReportsMessageAndLocation) {
  const unsigned line = __LINE__ + 1;
  auto caught = test::catch_panic([] { KELM_PANIC("at {}", 42); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "at 42");
  EXPECT_EQ(caught->line, line);
  EXPECT_NE(caught->file.find("panic_test.cpp"), std::string::npos);
  EXPECT_FALSE(test::catch_panic([] {}).has_value());
}

TEST(CatchPanic, ConcurrentCallersEachSeeTheirOwnPanic) {
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &right] {
      for (int round = 0; round < 50; ++round) {
        auto caught = test::catch_panic([&] { KELM_PANIC("thread {} round {}", i, round); });
        if (caught && caught->message == "thread " + std::to_string(i) + " round " + std::to_string(round)) ++right;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 8 * 50);
}

TEST(CatchPanic, RestoresTheHookThatWasInstalled) {
  static int calls = 0;
  calls = 0;
  panic::set_hook(panicking::make_hook([](const PanicInfo&) { ++calls; }));
  EXPECT_TRUE(test::catch_panic([] { KELM_PANIC("recorded, not passed on"); }).has_value());
  EXPECT_EQ(calls, 0);
  (void)panic::catch_unwind([] { KELM_PANIC("after"); });
  EXPECT_EQ(calls, 1);
  (void)panic::take_hook();
}

namespace {
struct CountsFormatting {
  static inline int calls = 0;
};
}  // namespace

namespace kelm::core::fmt {
template <>
struct Display<CountsFormatting> {
  static Result fmt(const CountsFormatting&, Formatter& f) {
    ++CountsFormatting::calls;
    return f.write_str("counted");
  }
};
}  // namespace kelm::core::fmt

TEST(FormattedPanic, MessageIsFormattedOnceForHookAndPayload) {
  auto previous = panic::take_hook();
  static std::string seen;
  panic::set_hook(panicking::make_hook([](const PanicInfo& info) {
    const String* s = info.payload().downcast_ref<String>();
    seen = s ? text(s->as_str()) : "<none>";
  }));
  CountsFormatting::calls = 0;
  auto r = panic::catch_unwind([] { KELM_PANIC("{} message", CountsFormatting{}); });
  panic::set_hook(std::move(previous));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(seen, "counted message");
  EXPECT_EQ(CountsFormatting::calls, 1);
  Box<Any> payload = std::move(r).unwrap_err();
  EXPECT_EQ(text(payload.downcast_ref<String>()->as_str()), "counted message");
  EXPECT_EQ(CountsFormatting::calls, 1);
}

// A message without arguments is copied rather than formatted; the hook and
// the catcher must still see the same owned `String` as for any message.
TEST(FormattedPanic, FixedTextReachesHookAndCatcherAsAString) {
  static std::string seen;
  auto previous = panic::take_hook();
  panic::set_hook(panicking::make_hook([](const PanicInfo& info) {
    const String* s = info.payload().downcast_ref<String>();
    seen = s ? text(s->as_str()) : "<not a String>";
  }));
  struct Case {
    void (*raise)();
    const char* text;
  };
  const Case cases[] = {
      {[] { KELM_PANIC("fixed text"); }, "fixed text"},
      {[] { KELM_PANIC(""); }, ""},
      {[] { KELM_PANIC("{{braces}}"); }, "{braces}"},
      {[] { KELM_UNREACHABLE(); }, "internal error: entered unreachable code"},
  };
  for (const Case& c : cases) {
    seen = "<hook not run>";
    auto r = panic::catch_unwind(c.raise);
    ASSERT_TRUE(r.is_err()) << c.text;
    EXPECT_EQ(seen, c.text);
    Box<Any> payload = std::move(r).unwrap_err();
    const String* s = payload.downcast_ref<String>();
    ASSERT_NE(s, nullptr) << c.text;
    EXPECT_EQ(text(s->as_str()), c.text);
  }
  panic::set_hook(std::move(previous));
}

TEST(FormattedPanic, BeginPanicFmtReportsTheCallersLocation) {
  const unsigned line = __LINE__ + 1;
  auto caught = test::catch_panic([] { panicking::begin_panic_fmt(KELM_FORMAT_ARGS("old style {}", 3)); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "old style 3");
  EXPECT_EQ(caught->line, line);
}

TEST(PanicWithoutHook, RaisesTheBoxAsItIs) {
  auto r = panic::catch_unwind([] { panicking::kelm_panic_without_hook(Box<Any>::make(String::from("boxed"))); });
  ASSERT_TRUE(r.is_err());
  Box<Any> payload = std::move(r).unwrap_err();
  EXPECT_EQ(text(payload.downcast_ref<String>()->as_str()), "boxed");
  EXPECT_EQ(panic_count::get(), 0u);
}

// ------------------------------------------------ the catching call itself
//
// catch_unwind in the shapes of calling function that the catching call must
// survive.  This file is also built at -O0 (see tests/CMakeLists.txt).

// Two probes written in assembly, so that the compiler cannot see into
// them: how far the stack is from the call alignment at the probe's entry
// (0 when the caller's stack pointer was a multiple of 16 at the call), and
// a function that overwrites every register a call may change and returns 7.
extern "C" int kelm_test_call_misalignment();
extern "C" int kelm_test_trash_call_clobbered();
asm(R"(
        .text
        .p2align 4
        .type   kelm_test_call_misalignment,@function
kelm_test_call_misalignment:
        .cfi_startproc
        leaq    8(%rsp), %rax
        andl    $15, %eax
        ret
        .cfi_endproc
        .size   kelm_test_call_misalignment, .-kelm_test_call_misalignment

        .p2align 4
        .type   kelm_test_trash_call_clobbered,@function
kelm_test_trash_call_clobbered:
        .cfi_startproc
        movq    $-1, %rcx
        movq    %rcx, %rdx
        movq    %rcx, %rsi
        movq    %rcx, %rdi
        movq    %rcx, %r8
        movq    %rcx, %r9
        movq    %rcx, %r10
        movq    %rcx, %r11
        pcmpeqd %xmm0, %xmm0
        .irp r, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        movdqa  %xmm0, %xmm\r
        .endr
        movl    $7, %eax
        ret
        .cfi_endproc
        .size   kelm_test_trash_call_clobbered, .-kelm_test_trash_call_clobbered
        .section .note.GNU-stack,"",@progbits
        .text
)");

namespace {

// Callers of different shapes: the stack the closure is called on must be
// aligned in each (a frame whose prologue the compiler could place late, one
// with an over-aligned local, one with a closure passed by address).
[[gnu::noinline]] int misalignment_after_early_return(int x) {
  if (x > 0) return x;
  return panic::catch_unwind([] { return kelm_test_call_misalignment(); }).unwrap();
}
[[gnu::noinline]] int misalignment_beside_overaligned_local(int x) {
  alignas(64) volatile int big[16] = {};
  big[x & 15] = x;
  return panic::catch_unwind([] { return kelm_test_call_misalignment(); }).unwrap() + big[0] * 0;
}
// The smallest caller: nothing of its own to keep, so the compiler would
// set up no frame at all if it did not know about the call.
[[gnu::noinline]] int misalignment_in_smallest_caller() {
  return panic::catch_unwind([] { return kelm_test_call_misalignment(); }).unwrap_or(99);
}
[[gnu::noinline]] int misalignment_by_address() {
  const std::string owned = "by address";
  return panic::catch_unwind([&owned] { return kelm_test_call_misalignment() + static_cast<int>(owned.size()) * 0; })
      .unwrap();
}

TEST(CatchingFrame, CallsTheClosureOnAnAlignedStack) {
  EXPECT_EQ(misalignment_after_early_return(0), 0);
  EXPECT_EQ(misalignment_beside_overaligned_local(3), 0);
  EXPECT_EQ(misalignment_by_address(), 0);
  EXPECT_EQ(misalignment_in_smallest_caller(), 0);
  EXPECT_EQ(panic::catch_unwind([] { return kelm_test_call_misalignment(); }).unwrap(), 0);
}

// Values live across the call must come through whatever the closure does
// to the registers a call may change.
[[gnu::noinline]] double keeps_live_values(int n) {
  double f[6];
  long g[6];
  for (int i = 0; i < 6; ++i) {
    f[i] = n * (i + 0.25);
    g[i] = static_cast<long>(n) * (i + 3);
  }
  int sevens = 0;
  for (int round = 0; round < 3; ++round) {
    sevens += panic::catch_unwind([] { return kelm_test_trash_call_clobbered(); }).unwrap();
    for (int i = 0; i < 6; ++i) {
      f[i] += 1.0;
      g[i] += 1;
    }
  }
  double sum = sevens;
  for (int i = 0; i < 6; ++i) sum += f[i] + static_cast<double>(g[i]);
  return sum;
}

TEST(CatchingFrame, KeepsTheCallersValues) {
  const int n = 5;
  double expected = 21;
  for (int i = 0; i < 6; ++i) expected += n * (i + 0.25) + 3 + static_cast<double>(n) * (i + 3) + 3;
  EXPECT_EQ(keeps_live_values(n), expected);
}

// The unwinder (here the stack walker of a captured backtrace) steps from the
// closure to the function that called catch_unwind and on to its callers.
[[gnu::noinline]] std::string backtrace_from_inside_a_catch() {
  std::string shown;
  (void)panic::catch_unwind([&shown] {
    const kelm::std::backtrace::Backtrace b = kelm::std::backtrace::Backtrace::force_capture();
    const String text = KELM_FORMAT("{}", b);
    shown.assign(text.data(), text.len());
  });
  asm volatile("");
  return shown;
}

TEST(CatchingFrame, BacktraceWalksOnPastTheFrame) {
  const std::string shown = backtrace_from_inside_a_catch();
  const size_t caller = shown.find("backtrace_from_inside_a_catch");
  ASSERT_NE(caller, std::string::npos) << shown;
  EXPECT_NE(shown.find("CatchingFrame_BacktraceWalksOnPastTheFrame_Test::TestBody", caller), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("main", caller), std::string::npos) << shown;
}

/// Installs a hook that prints nothing for the test's lifetime.
class CatchingCall : public ::testing::Test {
 protected:
  void SetUp() override { panic::set_hook(panicking::make_hook([](const PanicInfo&) {})); }
  void TearDown() override { (void)panic::take_hook(); }
};

[[gnu::noinline]] int panics_if(int n) {
  if (n > 0) KELM_PANIC("caught {}", n);
  return -n;
}

std::string payload_text(const Box<Any>& payload) {
  const String* s = payload.downcast_ref<String>();
  return s == nullptr ? "<not a String>" : text(s->as_str());
}

// Twenty-four bytes passed on the stack.
struct OnTheStack {
  long a, b, c;
};
// An over-aligned local and a stack allocation of run-time size: the frame
// is realigned, and the compiler may address it through a base pointer.
[[gnu::noinline]] long realigned_frame_with_dynamic_stack(int n) {
  alignas(64) long aligned[8];
  for (int i = 0; i < 8; ++i) aligned[i] = i;
  long* dynamic = static_cast<long*>(__builtin_alloca(sizeof(long) * static_cast<unsigned>(n + 1)));
  for (int i = 0; i <= n; ++i) dynamic[i] = 100 * i;
  auto r = panic::catch_unwind([n] { return panics_if(n); });
  long sum = r.is_err() ? 1 : 0;
  for (int i = 0; i < 8; ++i) sum += aligned[i];
  for (int i = 0; i <= n; ++i) sum += dynamic[i];
  return sum + static_cast<long>(reinterpret_cast<kelm::usize>(aligned) % 64);
}

[[gnu::noinline]] void throws_int() { throw 7; }
// May throw, as far as its callers know: they get landing pads.
[[gnu::noinline]] long takes_stack_arguments(OnTheStack s) {
  if (s.a < 0) throws_int();
  return s.a + s.b + s.c;
}

// A call with 24 bytes of stack arguments right before the catching call,
// live values in callee-saved registers and on the stack across it, and the
// same call again after it.  With a clean-up around it, the unwind
// information of the earlier call names its argument area, which must not
// shift the stack pointer at the landing point: it would leave the stack
// misaligned for the next call.
[[gnu::noinline]] long stack_arguments_around_the_catch(long seed, int n, int* misaligned) {
  Noisy guard{0};
  long kept[4] = {seed, seed * 3, seed * 5, seed * 7};
  const long before = takes_stack_arguments({seed, seed + 1, seed + 2});
  auto r = panic::catch_unwind([n] { return panics_if(n); });
  *misaligned = kelm_test_call_misalignment();
  const long after = takes_stack_arguments({seed, before, kept[3]});
  const long caught = r.is_err() && payload_text(std::move(r).unwrap_err()) == "caught " + std::to_string(n) ? 1 : 0;
  return kept[0] + kept[1] + kept[2] + kept[3] + before + after + caught;
}

// A function that catches one call and lets another one's C++ exception or
// panic through, running its own clean-up on the way.
[[gnu::noinline]] int catches_then_unwinds(bool cxx) {
  Noisy guard{1};
  auto r = panic::catch_unwind([] { return panics_if(1); });
  if (cxx) {
    throws_int();
  } else {
    (void)panics_if(2);
  }
  return r.is_err() ? 1 : 0;
}

TEST_F(CatchingCall, KeepsTheFrameAcrossStackArgumentsAndACaughtPanic) {
  int misaligned = 99;
  // seed 10: kept = 10 + 30 + 50 + 70, before = 33, after = 10 + 33 + 70.
  EXPECT_EQ(stack_arguments_around_the_catch(10, 0, &misaligned), 160 + 33 + 113);
  EXPECT_EQ(misaligned, 0);
  EXPECT_EQ(stack_arguments_around_the_catch(10, 4, &misaligned), 160 + 33 + 113 + 1);
  EXPECT_EQ(misaligned, 0);
  // seed s: kept 16s, before 3s + 3, after 11s + 3, and the catch.
  for (long s = 0; s < 3; ++s) {
    misaligned = 99;
    EXPECT_EQ(stack_arguments_around_the_catch(s, 1, &misaligned), 30 * s + 7);
    EXPECT_EQ(misaligned, 0);
  }
}

TEST_F(CatchingCall, KeepsARealignedFrameWithDynamicStack) {
  // 0 + 1 + ... + 7 = 28 from the aligned array, 100 * (0 + ... + n) from
  // the dynamic one, 1 for the caught panic.
  EXPECT_EQ(realigned_frame_with_dynamic_stack(0), 28);
  EXPECT_EQ(realigned_frame_with_dynamic_stack(3), 28 + 600 + 1);
  EXPECT_EQ(realigned_frame_with_dynamic_stack(9), 28 + 4500 + 1);
}

TEST_F(CatchingCall, OtherCallsOfTheFunctionUnwindThroughItsCleanUps) {
  dropped.clear();
  try {
    (void)catches_then_unwinds(true);
    ADD_FAILURE() << "the C++ exception did not leave the function";
  } catch (int value) {
    EXPECT_EQ(value, 7);
  }
  EXPECT_EQ(dropped, std::vector<int>{1});

  dropped.clear();
  auto r = panic::catch_unwind([] { return catches_then_unwinds(false); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(payload_text(std::move(r).unwrap_err()), "caught 2");
  EXPECT_EQ(dropped, std::vector<int>{1});
}

TEST_F(CatchingCall, SeveralCatchesInOneFunctionEachLandAtTheirOwn) {
  int seen = 0;
  for (int n = 0; n < 4; ++n) {
    auto a = panic::catch_unwind([n] { return panics_if(n & 1); });
    auto b = panic::catch_unwind([n] { return panics_if(n & 2); });
    seen = seen * 10 + (a.is_err() ? 1 : 0) + (b.is_err() ? 2 : 0);
  }
  EXPECT_EQ(seen, 123);
  EXPECT_FALSE(panicking::panicking());
}

}  // namespace
