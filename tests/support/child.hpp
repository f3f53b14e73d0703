// Runs a piece of a test in a forked child and collects what it wrote to
// standard error and how it ended.
//
//   auto c = kelm::test::run_forked([] { KELM_PANIC("boom"); });
//   EXPECT_TRUE(c.aborted());
//   EXPECT_NE(c.err.find("boom"), std::string::npos);
//
// The child starts with KELM_BACKTRACE unset, so panic reports do not
// depend on the environment the tests run in; `setup` (run in the child
// before `f`) may set what a test needs.  The child exits with 0 when `f`
// returns.
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kelm::test {

struct ForkedChild {
  /// Everything the child wrote to standard error.
  ::std::string err;
  /// Its wait status.
  int status = 0;

  bool exited_cleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  bool aborted() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
};

template <class Setup, class F>
ForkedChild run_forked(Setup setup, F f) {
  int fds[2];
  if (::pipe(fds) != 0) ::abort();
  const pid_t pid = ::fork();
  if (pid < 0) ::abort();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::unsetenv("KELM_BACKTRACE");
    setup();
    f();
    ::_exit(0);
  }
  ::close(fds[1]);
  ForkedChild c;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
    if (n > 0) c.err.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(fds[0]);
  while (::waitpid(pid, &c.status, 0) == -1 && errno == EINTR) {
  }
  return c;
}

template <class F>
ForkedChild run_forked(F f) {
  return run_forked([] {}, f);
}

}  // namespace kelm::test
