// RwLock<T>: shared readers, exclusive writers, the re-lock panics on one
// thread (which never deadlock), poisoning by writers only, Debug.
#include "std/src/sync/rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using kelm::String;
namespace ksync = kelm::std::sync;
namespace test = kelm::test;

namespace {
// Holds a guard on one thread and probes the lock from another, mostly with the try forms, so that
// a conflict shows up as an error and not as a hang. Blocking calls that conflict with a guard of
// the same thread must panic, and the tests check that such a panic leaves the existing guards in
// force. Poisoning is tested by panicking on a separate thread, joined before the flag is read.
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(RwLock, ReadersShareWritersExclude) {
  ksync::RwLock<int> l(5);
  {
    auto r1 = l.read().unwrap();
    std::thread([&] {
      auto r2 = l.try_read();
      ASSERT_TRUE(r2.is_ok());
      EXPECT_EQ(*r2.value(), 5);
      EXPECT_TRUE(l.try_write().error().is_would_block());
    }).join();
    EXPECT_EQ(s(KELM_FORMAT("{:?}", l)), "RwLock { data: 5, poisoned: false, .. }");
  }
  {
    auto w = l.write().unwrap();
    *w = 6;
    std::thread([&] {
      EXPECT_TRUE(l.try_read().error().is_would_block());
      EXPECT_TRUE(l.try_write().error().is_would_block());
    }).join();
    // Formatting does not wait for the writer, even when this very thread holds the write guard;
    // it prints a placeholder for the data.
    EXPECT_EQ(s(KELM_FORMAT("{:?}", l)), "RwLock { data: <locked>, poisoned: false, .. }");
  }
  EXPECT_EQ(*l.read().unwrap(), 6);

  // Writers exclude each other and readers see whole updates.
  ksync::RwLock<std::pair<int, int>> pair(std::pair<int, int>(0, 0));
  std::atomic<bool> torn{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 5'000; ++i) {
        // Threads 0 and 2 write, 1 and 3 read. The two fields are raised in separate steps, so a
        // reader let in between them would see unequal values.
        if (t % 2 == 0) {
          auto w = pair.write().unwrap();
          w->first += 1;
          w->second += 1;
        } else {
          auto r = pair.read().unwrap();
          if (r->first != r->second) torn = true;
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(torn.load());
  // Two writers with 5'000 rounds each give 10'000; a lost update would leave less.
  EXPECT_EQ(pair.read().unwrap()->first, 10'000);
}

TEST(RwLock, RelockingOnOneThreadPanicsInsteadOfDeadlocking) {
  ksync::RwLock<int> l(0);
  {
    auto w = l.write().unwrap();
    EXPECT_EQ(test::panic_message([&] { (void)l.read(); }), "rwlock read lock would result in deadlock");
    // The write lock is still held by this thread.
    std::thread([&] { EXPECT_TRUE(l.try_read().error().is_would_block()); }).join();
    EXPECT_EQ(test::panic_message([&] { (void)l.write(); }), "rwlock write lock would result in deadlock");
    *w = 1;
  }
  EXPECT_FALSE(l.is_poisoned());  // the panics held no write guard of their own
  {
    auto r = l.read().unwrap();
    auto r2 = l.read().unwrap();  // reading twice is fine
    // This thread's own two read guards block the write, so waiting for them to go would never
    // end. try_write below reports the conflict as an error instead of panicking.
    EXPECT_EQ(test::panic_message([&] { (void)l.write(); }), "rwlock write lock would result in deadlock");
    EXPECT_TRUE(l.try_write().is_err());
  }
  // Released in full: another thread and this one can write again.
  std::thread([&] { *l.write().unwrap() = 2; }).join();
  EXPECT_EQ(*l.write().unwrap(), 2);
}

TEST(RwLock, OnlyPanickingWritersPoison) {
  ksync::RwLock<int> l(0);
  std::thread([&] {
    (void)test::catch_panic([&] {
      auto r = l.read().unwrap();
      KELM_PANIC("reader panics");
    });
  }).join();
  EXPECT_FALSE(l.is_poisoned());
  std::thread([&] {
    (void)test::catch_panic([&] {
      auto w = l.write().unwrap();
      *w = 9;
      KELM_PANIC("writer panics");
    });
  }).join();
  // Poison does not undo the write: the 9 stored before the panic is what later callers find.
  EXPECT_TRUE(l.is_poisoned());
  {
    auto r = l.read();
    ASSERT_TRUE(r.is_err());
    // The error carries a working read guard. It is gone before try_write below, which would
    // otherwise report would-block and not poison.
    EXPECT_EQ(*std::move(r).error().into_inner(), 9);
  }
  EXPECT_TRUE(l.try_write().error().is_poisoned());
  EXPECT_EQ(s(KELM_FORMAT("{:?}", l)), "RwLock { data: 9, poisoned: true, .. }");
  EXPECT_EQ(std::move(l).into_inner().error().get_ref(), 9);
}
