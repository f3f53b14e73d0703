// Mutex<T>: exclusion between real threads, try_lock, poisoning by a
// panicking holder (and not by a guard taken during unwinding), the error
// types' texts and Debug forms.
#include "std/src/sync/mutex.hpp"
#include "std/src/sync/rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/prelude.hpp"
#include "std/src/panicking.hpp"
#include "support/panic.hpp"

using kelm::String;
using kelm::u64;
namespace ksync = kelm::std::sync;
namespace test = kelm::test;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }

/// Poisons `m` by panicking on another thread while holding its guard.
template <class T>
void poison(ksync::Mutex<T>& m) {
  std::thread([&] {
    auto caught = test::catch_panic([&] {
      auto g = m.lock().unwrap();
      KELM_PANIC("holder panics");
    });
    EXPECT_TRUE(caught.has_value());
  }).join();
}

// The locks are Debug exactly when their data is; the poison errors always
// are, since they never show the guard.
struct NoDebug {};
using kelm::core::fmt::Debug;
using kelm::core::fmt::Implements;
static_assert(Implements<ksync::Mutex<int>, Debug>);
static_assert(!Implements<ksync::Mutex<NoDebug>, Debug>);
static_assert(Implements<ksync::RwLock<int>, Debug>);
static_assert(!Implements<ksync::RwLock<NoDebug>, Debug>);
static_assert(Implements<ksync::PoisonError<NoDebug>, Debug>);
}  // namespace

TEST(Mutex, ExcludesBetweenThreads) {
  ksync::Mutex<u64> m(0);
  constexpr int THREADS = 8, ITERS = 20'000;
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < ITERS; ++i) {
        auto g = m.lock().unwrap();
        // A non-atomic read-modify-write: lost updates show a broken lock.
        u64 v = *g;
        *g = v + 1;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*m.lock().unwrap(), u64(THREADS) * ITERS);
  EXPECT_EQ(std::move(m).into_inner().unwrap(), u64(THREADS) * ITERS);
}

TEST(Mutex, TryLockWouldBlockWhileHeld) {
  ksync::Mutex<int> m(7);
  {
    auto g = m.lock().unwrap();
    auto r = m.try_lock();
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(r.error().is_would_block());
    EXPECT_EQ(s(KELM_FORMAT("{:?}|{}", r.error(), r.error())),
              "WouldBlock|try_lock failed because the operation would block");
    std::thread([&] { EXPECT_TRUE(m.try_lock().is_err()); }).join();
    EXPECT_EQ(s(KELM_FORMAT("{:?}", m)), "Mutex { data: <locked>, poisoned: false, .. }");
  }
  auto r = m.try_lock();
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(*r.value(), 7);
}

TEST(Mutex, PanickingHolderPoisonsAndTheDataStaysReachable) {
  ksync::Mutex<int> m(1);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", m)), "Mutex { data: 1, poisoned: false, .. }");
  poison(m);
  EXPECT_TRUE(m.is_poisoned());
  {
    auto r = m.lock();
    ASSERT_TRUE(r.is_err());
    auto g = std::move(r).error().into_inner();  // still locked by us
    EXPECT_EQ(*g, 1);
    *g = 2;
    EXPECT_TRUE(m.try_lock().error().is_would_block());
  }
  {
    auto t = m.try_lock();
    ASSERT_TRUE(t.is_err());
    EXPECT_TRUE(t.error().is_poisoned());
    EXPECT_EQ(s(KELM_FORMAT("{:?}", t.error())), "Poisoned(\"PoisonError { inner: .. }\")");
    EXPECT_EQ(s(KELM_FORMAT("{}", t.error())), "poisoned lock: another task failed inside");
    EXPECT_EQ(*t.error().poisoned()->get_ref(), 2);
  }
  EXPECT_EQ(test::panic_message([&] { (void)m.lock().unwrap(); }),
            "called `Result::unwrap()` on an `Err` value: \"PoisonError { inner: .. }\"");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", m)), "Mutex { data: 2, poisoned: true, .. }");
  EXPECT_TRUE(m.get_mut().is_err());
  // A moved mutex keeps the flag.
  ksync::Mutex<int> moved(std::move(m));
  EXPECT_TRUE(moved.is_poisoned());
  EXPECT_EQ(std::move(moved).into_inner().error().get_ref(), 2);
}

TEST(Mutex, GuardTakenDuringUnwindingDoesNotPoison) {
  ksync::Mutex<int> m(0);
  struct LocksInDestructor {
    ksync::Mutex<int>& m;
    ~LocksInDestructor() {
      EXPECT_TRUE(kelm::std::panicking::panicking());
      auto g = m.lock().unwrap();
      *g += 1;
    }
  };
  EXPECT_TRUE(test::catch_panic([&] {
                LocksInDestructor d{m};
                KELM_PANIC("unwinding");
              }).has_value());
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock().unwrap(), 1);
  // A guard dropped by a panic that a catch inside its scope ended does not poison.
  EXPECT_TRUE(test::catch_panic([] { KELM_PANIC("caught"); }).has_value());
  { auto g = m.lock().unwrap(); }
  EXPECT_FALSE(m.is_poisoned());
}

TEST(Mutex, PanicOnAnotherThreadDoesNotPoison) {
  // While another thread is unwinding (so some thread in the process
  // panics), this thread's lock and unlock are still clean: only the
  // holder's own panic counts.
  ksync::Mutex<int> m(0);
  std::atomic<int> stage{0};
  std::thread other([&] {
    struct WaitsInDestructor {
      std::atomic<int>& stage;
      ~WaitsInDestructor() {
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
      }
    };
    (void)test::catch_panic([&] {
      WaitsInDestructor w{stage};
      KELM_PANIC("elsewhere");
    });
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_FALSE(kelm::std::panicking::panicking());
  {
    auto r = m.lock();
    ASSERT_TRUE(r.is_ok());
    *std::move(r).value() += 1;
  }
  *m.lock().unwrap() += 1;
  EXPECT_FALSE(m.is_poisoned());
  stage.store(2);
  other.join();
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock().unwrap(), 2);
}

TEST(Mutex, PoisoningStressAcrossPanickingThreads) {
  // Many threads hammer one mutex; one in each round panics while holding
  // it.  Every round ends poisoned, and the counter counts every increment.
  for (int round = 0; round < 20; ++round) {
    ksync::Mutex<int> m(0);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) {
          auto r = m.lock();
          auto g = r.is_ok() ? std::move(r).value() : std::move(r).error().into_inner();
          *g += 1;
          if (t == 3 && i == 250) {
            (void)test::catch_panic([&g] {
              auto held = std::move(g);  // dropped by the unwinding
              KELM_PANIC("boom");
            });
          }
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_TRUE(m.is_poisoned());
    EXPECT_EQ(*m.lock().error().get_ref(), 8 * 500);
  }
}
