// Thread-local keys on real threads: lazy creation, destructors at thread
// exit in registration order, access during teardown, and platform keys.
#include "std/src/thread/local.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "std/src/panicking.hpp"
#include "std/src/sys/unix/thread_local_dtor.hpp"
#include "std/src/sys_common/thread_local_key.hpp"
#include "support/panic.hpp"

using kelm::std::thread::AccessError;
namespace panicking = kelm::std::panicking;
namespace tlk = kelm::std::sys_common::thread_local_key;

namespace {

std::mutex log_mutex;
std::vector<std::string> events;

void record(std::string e) {
  std::lock_guard<std::mutex> lock(log_mutex);
  events.push_back(std::move(e));
}
std::vector<std::string> take_events() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return std::exchange(events, {});
}

/// Records its destruction; a moved-from value records nothing.
struct Tracked {
  std::string name;
  void (*on_drop)() = nullptr;
  explicit Tracked(std::string n, void (*d)() = nullptr) : name(std::move(n)), on_drop(d) {}
  Tracked(Tracked&& o) noexcept : name(std::exchange(o.name, "")), on_drop(std::exchange(o.on_drop, nullptr)) {}
  ~Tracked() {
    if (name.empty()) return;
    record("drop " + name);
    if (on_drop) on_drop();
  }
};

KELM_THREAD_LOCAL(Tracked, A, Tracked("A"));
KELM_THREAD_LOCAL(Tracked, B, Tracked("B"));
KELM_THREAD_LOCAL(Tracked, C, Tracked("C"));
KELM_THREAD_LOCAL(int, PLAIN, 5);

template <class F>
void on_thread(F f) {
  std::thread t(f);
  t.join();
}

void touch(const kelm::std::thread::LocalKey<Tracked>& key) {
  key.with([](Tracked& t) { record("use " + t.name); });
}

}  // namespace

TEST(LocalKey, EachThreadHasItsOwnValue) {
  static KELM_THREAD_LOCAL(int, COUNTER, 0);
  COUNTER.with([](int& c) { c = 10; });
  on_thread([] {
    EXPECT_EQ(COUNTER.with([](int& c) { return c; }), 0);
    COUNTER.with([](int& c) { c = 1; });
  });
  EXPECT_EQ(COUNTER.with([](int& c) { return c; }), 10);
}

TEST(LocalKey, DestructorsRunAtThreadExitInRegistrationOrder) {
  take_events();
  on_thread([] {
    touch(B);
    touch(A);
    touch(C);
    touch(B);
  });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"use B", "use A", "use C", "use B", "drop B", "drop A", "drop C"}));
}

namespace {
KELM_THREAD_LOCAL(Tracked, LATER, Tracked("LATER"));
KELM_THREAD_LOCAL(Tracked, PROBE_EARLY, Tracked("PROBE_EARLY", [] {
                    record(LATER.try_with([](Tracked&) {}).is_ok() ? "LATER alive" : "LATER gone");
                  }));
KELM_THREAD_LOCAL(Tracked, EARLIER, Tracked("EARLIER"));
KELM_THREAD_LOCAL(Tracked, PROBE_LATE, Tracked("PROBE_LATE", [] {
                    record(EARLIER.try_with([](Tracked&) {}).is_ok() ? "EARLIER alive" : "EARLIER gone");
                    auto caught = kelm::test::catch_panic([] { EARLIER.with([](Tracked&) {}); });
                    record(caught ? caught->message : "no panic");
                  }));
}  // namespace

TEST(LocalKey, AnotherKeysDestructorSeesTheValueOnlyBeforeItsDestruction) {
  take_events();
  on_thread([] {
    PROBE_EARLY.with([](Tracked&) {});
    LATER.with([](Tracked&) {});
  });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"drop PROBE_EARLY", "LATER alive", "drop LATER"}));
  on_thread([] {
    EARLIER.with([](Tracked&) {});
    PROBE_LATE.with([](Tracked&) {});
  });
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{"drop EARLIER", "drop PROBE_LATE", "EARLIER gone",
                                      "cannot access a Thread Local Storage value during or after destruction: "
                                      "AccessError"}));
}

namespace {
KELM_THREAD_LOCAL(Tracked, BORN_LATE, (record("init BORN_LATE"), Tracked("BORN_LATE")));
KELM_THREAD_LOCAL(Tracked, SPAWNER, Tracked("SPAWNER", [] { BORN_LATE.with([](Tracked&) {}); }));
KELM_THREAD_LOCAL(int, FIRST_SEEN_IN_TEARDOWN, 7);
KELM_THREAD_LOCAL(Tracked, PLAIN_PROBE, Tracked("PLAIN_PROBE", [] {
                    PLAIN.with([](int& v) { record("PLAIN " + std::to_string(v)); });
                    FIRST_SEEN_IN_TEARDOWN.with([](int& v) { record("FIRST " + std::to_string(v)); });
                    record(panicking::panicking() ? "panicking" : "not panicking");
                  }));
}  // namespace

TEST(LocalKey, AKeyFirstUsedDuringTeardownIsDestroyedInAFurtherPass) {
  take_events();
  on_thread([] { SPAWNER.with([](Tracked&) {}); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"drop SPAWNER", "init BORN_LATE", "drop BORN_LATE"}));
}

namespace {
// Registrations straight through the platform layer, more of them than a
// thread's first block of the list holds, with one that registers again
// while the destructors run.
std::vector<int> dtor_order;
int objects[40];
void log_dtor(kelm::u8* p) { dtor_order.push_back(static_cast<int>(reinterpret_cast<int*>(p) - objects)); }
void reregistering_dtor(kelm::u8* p) {
  log_dtor(p);
  kelm::std::sys::unix::thread_local_dtor::register_dtor(reinterpret_cast<kelm::u8*>(&objects[39]), &log_dtor);
}
}  // namespace

TEST(ThreadLocalDtor, ManyRegistrationsRunInOrderWithLaterPassesAfterThem) {
  namespace tld = kelm::std::sys::unix::thread_local_dtor;
  for (int count : {3, 8, 9, 30}) {
    dtor_order.clear();
    on_thread([count] {
      for (int i = 0; i < count; ++i) {
        void (*f)(kelm::u8*) = i == 1 ? &reregistering_dtor : &log_dtor;
        tld::register_dtor(reinterpret_cast<kelm::u8*>(&objects[i]), f);
      }
    });
    std::vector<int> expected;
    for (int i = 0; i < count; ++i) expected.push_back(i);
    expected.push_back(39);  // registered during the first pass, run in the second
    EXPECT_EQ(dtor_order, expected) << count << " registrations";
  }
}

TEST(LocalKey, KeysWithoutDestructorAndThePanicCountStayUsableDuringTeardown) {
  take_events();
  on_thread([] {
    PLAIN.with([](int& v) { v = 9; });
    PLAIN_PROBE.with([](Tracked&) {});
  });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"drop PLAIN_PROBE", "PLAIN 9", "FIRST 7", "not panicking"}));
}

TEST(LocalKey, ReEntrantInitialisationKeepsTheLastValue) {
  // The outer initialiser runs the key again from inside itself: the inner
  // value is stored first, then replaced (and destroyed) by the outer one.
  take_events();
  on_thread([] {
    static KELM_THREAD_LOCAL(Tracked, REENTRANT, ([] {
                        static thread_local int depth = 0;
                        int mine = ++depth;
                        if (mine == 1) REENTRANT.with([](Tracked&) {});
                        return Tracked("level " + std::to_string(mine));
                      }()));
    REENTRANT.with([](Tracked& t) { record("final " + t.name); });
  });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"drop level 2", "final level 1", "drop level 1"}));
}

TEST(AccessError, DisplayAndDebugTexts) {
  AccessError e;
  auto display = kelm::alloc::fmt::format(KELM_FORMAT_ARGS("{}", e));
  auto debug = kelm::alloc::fmt::format(KELM_FORMAT_ARGS("{:?}", e));
  EXPECT_EQ(std::string(display.data(), display.len()), "already destroyed");
  EXPECT_EQ(std::string(debug.data(), debug.len()), "AccessError");
}

namespace {
tlk::StaticKey RACED(nullptr);
std::atomic<int> dtor_calls{0};
tlk::StaticKey WITH_DTOR([](void* v) {
  if (v == reinterpret_cast<void*>(0x55)) dtor_calls.fetch_add(1);
});
}  // namespace

TEST(StaticKey, RacingFirstUsersAgreeOnOneKey) {
  std::atomic<bool> go{false};
  pthread_key_t seen[8];
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      seen[i] = RACED.key();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_NE(seen[0], 0u);
  EXPECT_EQ(RACED.key(), seen[0]);
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELM_TEST_HAS_THREAD_SANITIZER 1
#endif
#endif
#ifndef KELM_TEST_HAS_THREAD_SANITIZER
#define KELM_TEST_HAS_THREAD_SANITIZER 0
#endif

TEST(StaticKey, ARaceLeavesExactlyOnePlatformKey) {
  // The C library hands out the lowest free key, so after a race in which
  // every loser gave its key back, new keys fill exactly the range above
  // the first free one, leaving out only the winner's.  A leaked key would
  // show as a hole the probes skip.
#if defined(__SANITIZE_THREAD__) || KELM_TEST_HAS_THREAD_SANITIZER
  // The thread checker's own runtime creates platform keys while threads
  // start, so the numbering is not this library's alone there; the plain
  // and address-checked builds run the probe.
  GTEST_SKIP() << "key numbering is shared with the thread checker's runtime";
#endif
  //
  // A key that something else creates meanwhile (the address checker's
  // runtime was seen to, once in many runs) also shows as a hole, but in
  // one trial, where a loser that kept its key would show in nearly every
  // trial: so one disturbed trial in twenty is tolerated.
  constexpr int THREADS = 8, PROBES = THREADS + 8, TRIALS = 20;
  int disturbed = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    pthread_key_t first_free;
    ASSERT_EQ(::pthread_key_create(&first_free, nullptr), 0);
    ::pthread_key_delete(first_free);

    tlk::StaticKey key(nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < THREADS) {
        }
        (void)key.key();
      });
    }
    for (auto& t : threads) t.join();
    const pthread_key_t winner = key.key();

    std::vector<pthread_key_t> live{winner};
    for (int i = 0; i < PROBES; ++i) {
      pthread_key_t probe;
      ASSERT_EQ(::pthread_key_create(&probe, nullptr), 0);
      live.push_back(probe);
    }
    std::sort(live.begin(), live.end());
    bool contiguous = true;
    for (size_t i = 0; i < live.size(); ++i) contiguous = contiguous && live[i] == first_free + i;
    if (!contiguous) ++disturbed;
    for (pthread_key_t k : live) ::pthread_key_delete(k);
  }
  EXPECT_LE(disturbed, 1) << disturbed << " of " << TRIALS << " trials left a hole in the key numbering";
}

TEST(StaticKey, ValuesArePerThreadAndTheDestructorRunsAtExit) {
  WITH_DTOR.set(reinterpret_cast<void*>(0x11));
  on_thread([] {
    EXPECT_EQ(WITH_DTOR.get(), nullptr);
    WITH_DTOR.set(reinterpret_cast<void*>(0x55));
  });
  EXPECT_EQ(WITH_DTOR.get(), reinterpret_cast<void*>(0x11));
  EXPECT_EQ(dtor_calls.load(), 1);
  WITH_DTOR.set(nullptr);
}

TEST(Key, OwnedKeyReadsAndWritesThisThreadsValue) {
  tlk::Key key(nullptr);
  key.set(&key);
  EXPECT_EQ(key.get(), &key);
  on_thread([&] { EXPECT_EQ(key.get(), nullptr); });
}

TEST(StaticKey, NeverUsesPlatformKeyZero) {
  // In a child, free platform key 0 so that the next key created is 0 (the
  // C library hands out the lowest free key).  The static key must give it
  // back and use another one, leaving 0 free again.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pthread_key_delete(0);
    static tlk::StaticKey key(nullptr);
    pthread_key_t used = key.key();
    key.set(&key);
    pthread_key_t probe = 99;
    bool ok = used != 0 && key.get() == &key && ::pthread_key_create(&probe, nullptr) == 0 && probe == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
