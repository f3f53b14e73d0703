// What only a fresh process shows: the first thread id, and `min_stack`
// reading KELM_MIN_STACK once.  The second runs this program again with the
// variable set and a filter that picks the child side.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "std/src/sys_common/thread.hpp"
#include "std/src/thread/mod.hpp"

namespace kthread = kelm::std::thread;

TEST(Fresh, TheFirstThreadIdIsOne) {
  // Nothing in this process made a handle before (gtest runs this first).
  EXPECT_EQ(kthread::Thread::new_(kelm::None).id().as_u64(), 1u);
  EXPECT_EQ(kthread::Thread::new_(kelm::None).id().as_u64(), 2u);
}

TEST(Fresh, MinStackChild) {
  const char* want = ::getenv("KELM_TEST_WANT_STACK");
  if (want == nullptr) GTEST_SKIP() << "run by MinStackReadsKelmMinStackOncePerProcess";
  const kelm::usize expected = std::strtoull(want, nullptr, 10);
  EXPECT_EQ(kelm::std::sys_common::thread::min_stack(), expected);
  ::setenv("KELM_MIN_STACK", "12345", 1);  // read once: no effect now
  EXPECT_EQ(kelm::std::sys_common::thread::min_stack(), expected);
}

TEST(Fresh, MinStackReadsKelmMinStackOncePerProcess) {
  if (::getenv("KELM_TEST_WANT_STACK") != nullptr) GTEST_SKIP();
  struct Case {
    const char* value;  // null: unset
    const char* want;
  } cases[] = {{nullptr, "2097152"}, {"abc", "2097152"}, {"65536", "65536"}, {"-1", "2097152"}, {"", "2097152"}};
  for (const Case& c : cases) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (c.value != nullptr)
        ::setenv("KELM_MIN_STACK", c.value, 1);
      else
        ::unsetenv("KELM_MIN_STACK");
      ::setenv("KELM_TEST_WANT_STACK", c.want, 1);
      ::execl("/proc/self/exe", "thread_fresh_test", "--gtest_filter=Fresh.MinStackChild", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (c.value ? c.value : "unset");
  }
}
