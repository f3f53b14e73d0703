// The personality routine driving real frames: clean-up landing pads of
// frames that name it run while a panic passes, landing pad 0 runs nothing,
// and the catching frame stops the panic.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "alloc/src/string.hpp"
#include "core/src/macros.hpp"
#include "std/src/panic.hpp"

// Sends panics through frames that name the personality routine and checks which callbacks ran,
// and in what order. Each frame calls `call` with `data`; `body` logs to a `Trace` there and then
// panics if told to, and a clean-up callback adds its own entry. `quietly` catches the panic with
// a silent hook in place. The malformed frame is run in a forked child, because that panic ends
// the process.
extern "C" void kelm_test_cleanup_frame(void (*call)(void*), void* data, void (*on_cleanup)(void*));
extern "C" void kelm_test_no_pad_frame(void (*call)(void*), void* data, void (*on_cleanup)(void*));
extern "C" void kelm_test_malformed_frame(void (*call)(void*), void* data);

namespace panic = kelm::std::panic;
namespace panicking = kelm::std::panicking;

namespace {

struct Trace {
  std::vector<std::string> events;
  bool do_panic = true;
};

// The event is logged before the panic, since nothing after it would run.
void body(void* p) {
  auto* trace = static_cast<Trace*>(p);
  trace->events.push_back("body");
  if (trace->do_panic) KELM_PANIC("through the frame");
}
void on_cleanup(void* p) { static_cast<Trace*>(p)->events.push_back("cleanup"); }

// `catch_unwind` hands a caught panic back as a result, so control reaches the line that restores
// the previous hook. Tests that panic go through here to keep the default report out of the
// output.
template <class F>
auto quietly(F&& f) {
  auto previous = panic::take_hook();
  panic::set_hook(panicking::make_hook([](const kelm::PanicInfo&) {}));
  auto result = panic::catch_unwind(f);
  panic::set_hook(std::move(previous));
  return result;
}

std::string payload_text(kelm::Box<kelm::Any>& payload) {
  // The lookup gives null if the payload holds another type, and the placeholder text then shows
  // up in the failed comparison.
  const kelm::String* s = payload.downcast_ref<kelm::String>();
  return s ? std::string(s->data(), s->len()) : "<not a String>";
}

}  // namespace

TEST(Personality, RunsTheCleanupPadOfAFrameThatNamesIt) {
  Trace trace;
  auto r = quietly([&] { kelm_test_cleanup_frame(&body, &trace, &on_cleanup); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(trace.events, (std::vector<std::string>{"body", "cleanup"}));
  // Unwrapping the moved result yields the payload box itself, which `payload_text` needs as a
  // modifiable object.
  auto payload = std::move(r).unwrap_err();
  EXPECT_EQ(payload_text(payload), "through the frame");
  // Catching must also clear the thread's panicking state.
  EXPECT_FALSE(panicking::panicking());
}

TEST(Personality, NestedCleanupFramesRunInnermostFirst) {
  struct Outer {
    Trace inner;
    Trace outer;
  } both;
  auto call_inner = [](void* p) {
    auto* b = static_cast<Outer*>(p);
    kelm_test_cleanup_frame(&body, &b->inner, &on_cleanup);
  };
  auto outer_cleanup = [](void* p) {
    auto* b = static_cast<Outer*>(p);
    // Records how many inner events existed when the outer clean-up ran: 2 means the inner one had
    // finished, 1 would mean the order was reversed.
    b->outer.events.push_back("outer cleanup after " + std::to_string(b->inner.events.size()));
  };
  auto r = quietly([&] { kelm_test_cleanup_frame(call_inner, &both, outer_cleanup); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(both.inner.events, (std::vector<std::string>{"body", "cleanup"}));
  EXPECT_EQ(both.outer.events, (std::vector<std::string>{"outer cleanup after 2"}));
}

TEST(Personality, LandingPadZeroRunsNothing) {
  Trace trace;
  auto r = quietly([&] { kelm_test_no_pad_frame(&body, &trace, &on_cleanup); });
  ASSERT_TRUE(r.is_err());
  // The callback was supplied but must not appear, while the error above shows the panic still
  // passed through.
  EXPECT_EQ(trace.events, (std::vector<std::string>{"body"}));
}

TEST(Personality, FramesReturnNormallyWithoutAPanic) {
  Trace trace;
  trace.do_panic = false;
  auto r = panic::catch_unwind([&] {
    kelm_test_cleanup_frame(&body, &trace, &on_cleanup);
    kelm_test_no_pad_frame(&body, &trace, &on_cleanup);
  });
  EXPECT_TRUE(r.is_ok());
  // Clean-up pads belong to unwinding only, so a normal return logs no "cleanup".
  EXPECT_EQ(trace.events, (std::vector<std::string>{"body", "body"}));
}

TEST(Personality, AMalformedTableStopsTheRaiseWithPhaseOneError) {
  // The search phase fails at the malformed frame, so the raise returns
  // _URC_FATAL_PHASE1_ERROR (3) and the panic ends the process.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    // A silent hook keeps the panic message out of the pipe, so the text compared below is just
    // the runtime's own line. Should the catch return after all, the child exits with 0 and the
    // signal check fails.
    panic::set_hook(panicking::make_hook([](const kelm::PanicInfo&) {}));
    Trace trace;
    (void)panic::catch_unwind([&] { kelm_test_malformed_frame(&body, &trace); });
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its write end by now; otherwise the read loop would never see end of
  // file. Draining before `waitpid` also keeps the child from blocking on a full pipe.
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  EXPECT_EQ(err, "fatal runtime error: failed to initiate panic, error 3\n");
}
