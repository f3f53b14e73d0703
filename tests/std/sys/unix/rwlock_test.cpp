// The platform reader-writer lock: sharing, exclusion, and re-locking by the
// holder turned into panics instead of deadlocks.
#include "std/src/sys/unix/rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/panic.hpp"

using kelm::std::sys::unix::rwlock::RWLock;

TEST(RWLock, ReadersShareAndWritersExclude) {
  RWLock lock;
  lock.read();
  lock.read();
  bool other_read = false, other_write = true;
  std::thread([&] {
    other_read = lock.try_read();
    if (other_read) lock.read_unlock();
    other_write = lock.try_write();
  }).join();
  EXPECT_TRUE(other_read);
  EXPECT_FALSE(other_write);
  lock.read_unlock();
  lock.read_unlock();
  lock.write();
  std::thread([&] { other_read = lock.try_read(); }).join();
  EXPECT_FALSE(other_read);
  lock.write_unlock();
  EXPECT_TRUE(lock.try_write());
  lock.write_unlock();
}

TEST(RWLock, ReadingWhileHoldingTheWriteLockPanicsAndKeepsTheWriteLock) {
  RWLock lock;
  lock.write();
  auto caught = kelm::test::catch_panic([&] { lock.read(); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "rwlock read lock would result in deadlock");
  bool other_read = true;
  std::thread([&] { other_read = lock.try_read(); }).join();
  EXPECT_FALSE(other_read) << "the write lock is still held";
  lock.write_unlock();
  EXPECT_TRUE(lock.try_read());
  lock.read_unlock();
}

// Taking the write lock while this thread holds a read lock panics only
// where the platform reports it or grants the lock; this machine's C
// library blocks forever instead, so that case cannot be shown here.

TEST(RWLock, WritingTwicePanics) {
  RWLock lock;
  lock.write();
  auto caught = kelm::test::catch_panic([&] { lock.write(); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "rwlock write lock would result in deadlock");
  lock.write_unlock();
}
