// The timebase cache, in a process of its own so that nothing has filled it
// before: racing first callers all get the ratio and exactly one stores it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "std/src/sys/unix/time.hpp"

namespace info = kelm::std::sys::unix::time::inner::info;

TEST(Timebase, RacingFirstCallersFillTheCacheOnce) {
  ASSERT_EQ(info::STATE.load(), 0u);
  constexpr int N = 16;
  std::atomic<int> ready{0};
  std::vector<mach_timebase_info_data_t> seen(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < N) std::this_thread::yield();
      seen[i] = info::info();
    });
  }
  for (auto& t : threads) t.join();
  const mach_timebase_info_data_t os = seen[0];
  EXPECT_NE(os.numer, 0u);
  EXPECT_NE(os.denom, 0u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.numer, os.numer);
    EXPECT_EQ(s.denom, os.denom);
  }
  EXPECT_EQ(info::STATE.load(), 2u);
  EXPECT_EQ(info::INFO.numer, os.numer);
  EXPECT_EQ(info::INFO.denom, os.denom);
  // Once stored, the cache answers.
  info::INFO = {3, 7};
  EXPECT_EQ(info::info().numer, 3u);
  info::INFO = os;
}
