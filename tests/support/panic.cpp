// Provisional implementation: runs the closure in a forked child and reads
// the provisional panic handler's report from the child's standard error.
// The panic runtime replaces this with catch_unwind in the same process.
#include "support/panic.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace kelm::test::detail {

std::optional<CaughtPanic> catch_panic_erased(void (*call)(void*), void* closure) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    call(closure);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // "thread '<unnamed>' panicked at 'MESSAGE', FILE:LINE:COL\n"
  const std::string head = "panicked at '";
  size_t start = out.find(head);
  size_t end = out.rfind("', ");
  CaughtPanic p;
  if (start == std::string::npos || end == std::string::npos || end < start) {
    p.message = out;
    return p;
  }
  start += head.size();
  p.message = out.substr(start, end - start);
  std::string loc = out.substr(end + 3);
  while (!loc.empty() && loc.back() == '\n') loc.pop_back();
  size_t c2 = loc.rfind(':');
  size_t c1 = loc.rfind(':', c2 - 1);
  p.file = loc.substr(0, c1);
  p.line = static_cast<u32>(std::stoul(loc.substr(c1 + 1, c2 - c1 - 1)));
  p.col = static_cast<u32>(std::stoul(loc.substr(c2 + 1)));
  return p;
}

}  // namespace kelm::test::detail
