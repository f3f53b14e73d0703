// The owned platform locks below the public ones: the static mutex, the
// movable mutex, and the re-entrant mutex that the standard streams use.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "std/src/sys_common/mutex.hpp"
#include "std/src/sys_common/remutex.hpp"

namespace mutex = kelm::std::sys_common::mutex;
namespace remutex = kelm::std::sys_common::remutex;

namespace {
mutex::StaticMutex COUNTER_LOCK;
long COUNTER = 0;
}  // namespace

TEST(StaticMutex, ExcludesBetweenThreads) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([] {
      for (int i = 0; i < 20'000; ++i) {
        auto g = COUNTER_LOCK.lock();
        long v = COUNTER;
        COUNTER = v + 1;
      }
    });
  for (auto& t : ts) t.join();
  auto g = COUNTER_LOCK.lock();
  EXPECT_EQ(COUNTER, 80'000);
}

TEST(MovableMutex, MovesWhileUnlockedAndStaysNormal) {
  mutex::MovableMutex a;
  a.raw_lock();
  EXPECT_FALSE(a.try_lock());  // NORMAL: a second lock by the holder fails
  a.raw_unlock();
  mutex::MovableMutex b(std::move(a));
  ASSERT_TRUE(b.try_lock());
  std::thread([&] { EXPECT_FALSE(b.try_lock()); }).join();
  b.raw_unlock();
}

TEST(ReentrantMutex, SameThreadRelocksOthersWait) {
  remutex::ReentrantMutex<int> m(std::in_place, 41);
  m.init();
  {
    auto g1 = m.lock();
    auto g2 = m.lock();  // would deadlock on a non-recursive mutex
    auto g3 = m.try_lock();
    ASSERT_TRUE(g3.is_some());
    EXPECT_EQ(**g3, 41);
    std::thread([&] { EXPECT_TRUE(m.try_lock().is_none()); }).join();
  }
  // Every level released: another thread gets it.
  std::thread([&] { EXPECT_TRUE(m.try_lock().is_some()); }).join();
}
