// catch_unwind in the shapes of calling function that the catching call
// must survive: a frame the compiler would rather not set up, arguments
// passed on the stack just before, callee-saved registers holding live
// values, other calls of the same function unwinding (panics and C++
// exceptions) past their own clean-ups, and several catches in one function.
// The file is also built at -O0 (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/macros.hpp"
#include "std/src/panic.hpp"

using kelm::Any;
using kelm::Box;
using kelm::PanicInfo;
using kelm::String;
namespace panic = kelm::std::panic;
namespace panicking = kelm::std::panicking;

extern "C" unsigned kelm_test_stack_misalignment();

namespace {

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
  return s == nullptr ? "<not a String>" : std::string(s->as_str().data(), s->as_str().len());
}

// The smallest caller: nothing of its own to keep, so the compiler would
// set up no frame at all if it did not know about the call.
[[gnu::noinline]] unsigned misalignment_in_smallest_caller() {
  return panic::catch_unwind([] { return kelm_test_stack_misalignment(); }).unwrap_or(99u);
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

std::vector<int> dropped;
struct Dropper {
  int id;
  ~Dropper() { dropped.push_back(id); }
};

// A call with 24 bytes of stack arguments right before the catching call,
// live values in callee-saved registers and on the stack across it, and the
// same call again after it.  With a clean-up around it, the unwind
// information of the earlier call names its argument area, which must not
// shift the stack pointer at the landing point: it would leave the stack
// misaligned for the next call.
[[gnu::noinline]] long stack_arguments_around_the_catch(long seed, int n, unsigned* misaligned) {
  Dropper guard{0};
  long kept[4] = {seed, seed * 3, seed * 5, seed * 7};
  const long before = takes_stack_arguments({seed, seed + 1, seed + 2});
  auto r = panic::catch_unwind([n] { return panics_if(n); });
  *misaligned = kelm_test_stack_misalignment();
  const long after = takes_stack_arguments({seed, before, kept[3]});
  const long caught = r.is_err() && payload_text(std::move(r).unwrap_err()) == "caught " + std::to_string(n) ? 1 : 0;
  return kept[0] + kept[1] + kept[2] + kept[3] + before + after + caught;
}

// A function that catches one call and lets another one's C++ exception or
// panic through, running its own clean-up on the way.
[[gnu::noinline]] int catches_then_unwinds(bool cxx) {
  Dropper guard{1};
  auto r = panic::catch_unwind([] { return panics_if(1); });
  if (cxx) {
    throws_int();
  } else {
    (void)panics_if(2);
  }
  return r.is_err() ? 1 : 0;
}

}  // namespace

TEST_F(CatchingCall, LeavesTheStackAlignedForTheClosure) {
  EXPECT_EQ(misalignment_in_smallest_caller(), 0u);
  auto r = panic::catch_unwind([] { return kelm_test_stack_misalignment(); });
  EXPECT_EQ(r.unwrap(), 0u);
}

TEST_F(CatchingCall, KeepsTheFrameAcrossStackArgumentsAndACaughtPanic) {
  unsigned misaligned = 99;
  // seed 10: kept = 10 + 30 + 50 + 70, before = 33, after = 10 + 33 + 70.
  EXPECT_EQ(stack_arguments_around_the_catch(10, 0, &misaligned), 160 + 33 + 113);
  EXPECT_EQ(misaligned, 0u);
  EXPECT_EQ(stack_arguments_around_the_catch(10, 4, &misaligned), 160 + 33 + 113 + 1);
  EXPECT_EQ(misaligned, 0u);
  // seed s: kept 16s, before 3s + 3, after 11s + 3, and the catch.
  for (long s = 0; s < 3; ++s) {
    misaligned = 99;
    EXPECT_EQ(stack_arguments_around_the_catch(s, 1, &misaligned), 30 * s + 7);
    EXPECT_EQ(misaligned, 0u);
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
