// The personality routine driving real frames: clean-up landing pads of
// frames that name it run while a panic passes, landing pad 0 runs nothing,
// and the catching frame stops the panic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc/src/string.hpp"
#include "core/src/macros.hpp"
#include "std/src/panic.hpp"

extern "C" void kelm_test_cleanup_frame(void (*call)(void*), void* data, void (*on_cleanup)(void*));
extern "C" void kelm_test_no_pad_frame(void (*call)(void*), void* data, void (*on_cleanup)(void*));

namespace panic = kelm::std::panic;
namespace panicking = kelm::std::panicking;

namespace {

struct Trace {
  std::vector<std::string> events;
  bool do_panic = true;
};

void body(void* p) {
  auto* trace = static_cast<Trace*>(p);
  trace->events.push_back("body");
  if (trace->do_panic) KELM_PANIC("through the frame");
}
void on_cleanup(void* p) { static_cast<Trace*>(p)->events.push_back("cleanup"); }

template <class F>
auto quietly(F&& f) {
  auto previous = panic::take_hook();
  panic::set_hook(panicking::make_hook([](const kelm::PanicInfo&) {}));
  auto result = panic::catch_unwind(f);
  panic::set_hook(std::move(previous));
  return result;
}

std::string payload_text(kelm::Box<kelm::Any>& payload) {
  const kelm::String* s = payload.downcast_ref<kelm::String>();
  return s ? std::string(s->data(), s->len()) : "<not a String>";
}

}  // namespace

TEST(Personality, RunsTheCleanupPadOfAFrameThatNamesIt) {
  Trace trace;
  auto r = quietly([&] { kelm_test_cleanup_frame(&body, &trace, &on_cleanup); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(trace.events, (std::vector<std::string>{"body", "cleanup"}));
  auto payload = std::move(r).unwrap_err();
  EXPECT_EQ(payload_text(payload), "through the frame");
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
  EXPECT_EQ(trace.events, (std::vector<std::string>{"body", "body"}));
}
