// The exit-hook queue, each case in a forked child because cleanup runs
// once per process: registration order, hooks that register hooks, the
// ten-pass limit, refusal after cleanup, and a second cleanup.
#include "std/src/sys_common/at_exit_imp.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/panic.hpp"

namespace at_exit_imp = kelm::std::sys_common::at_exit_imp;
using kelm::std::sys_common::at_exit;

namespace {
std::string order;  // per child
int chained = 0;

void chain() {
  ++chained;
  (void)at_exit([] { chain(); });
}

/// Runs `f` in a child; its exit status (or 100 + signal).
template <class F>
int in_child(F f) {
  pid_t pid = ::fork();
  if (pid == 0) {
    f();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}
}  // namespace

TEST(AtExit, RunsInOrderAndHooksQueuedByHooksRunInTheNextPass) {
  EXPECT_EQ(in_child([] {
              (void)at_exit([] { order += "a"; });
              (void)at_exit([] {
                order += "b";
                (void)at_exit([] { order += "d"; });
              });
              (void)at_exit([] { order += "c"; });
              at_exit_imp::cleanup();
              if (order != "abcd") ::_exit(3);
            }),
            0);
}

TEST(AtExit, AChainOfRegistrationsStopsAfterTheTenthPass) {
  EXPECT_EQ(in_child([] {
              (void)at_exit([] { chain(); });
              at_exit_imp::cleanup();
              if (chained != 10) ::_exit(3);
            }),
            0);
}

TEST(AtExit, RefusedAfterCleanupAndASecondCleanupPanics) {
  EXPECT_EQ(in_child([] {
              at_exit_imp::cleanup();
              bool dropped = false;
              struct Flag {
                bool* d;
                bool live = true;
                Flag(bool* p) : d(p) {}
                Flag(Flag&& o) noexcept : d(o.d) { o.live = false; }
                ~Flag() {
                  if (live) *d = true;
                }
              };
              if (at_exit([f = Flag(&dropped)] {}).is_ok()) ::_exit(3);
              if (!dropped) ::_exit(4);
              if (kelm::test::panic_message([] { at_exit_imp::cleanup(); }) != "assertion failed: queue != DONE")
                ::_exit(5);
            }),
            0);
}
