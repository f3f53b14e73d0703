// Threads on real POSIX threads: spawn and join (values, panics, refused
// creation), names (kept whole in the handle, cut to 15 bytes by the OS),
// ids, the thread record and its teardown, stack sizes and guard ranges,
// parking, sleeping, and the panic hook's thread name.
#include "std/src/thread/mod.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/prelude.hpp"
#include "std/src/sys_common/thread_info.hpp"
#include "std/src/thread/local.hpp"
#include "std/src/time.hpp"
#include "support/child.hpp"
#include "support/panic.hpp"

using kelm::Any;
using kelm::Box;
using kelm::Duration;
using kelm::None;
using kelm::Option;
using kelm::Str;
using kelm::String;
using kelm::u64;
using kelm::Unit;
using kelm::usize;
using kelm::std::time::Instant;
namespace kthread = kelm::std::thread;
namespace thread_info = kelm::std::sys_common::thread_info;
namespace sys_thread = kelm::std::sys::unix::thread;
namespace test = kelm::test;

// ------------------------------------------------------------ nanosleep spy
// The library calls `nanosleep` through its import table, so this
// definition stands in for the C library's and sees every call.
namespace {
// Counts for the whole process, so a test takes a reading first and compares against it instead of
// expecting zero.
std::atomic<int> nanosleep_calls{0};
// One-shot: the next call swaps it back to false, so the retry that follows a faked interruption
// reaches the real function.
std::atomic<bool> interrupt_next{false};
std::vector<timespec> requests;  // only written by the test's own thread
std::atomic<bool> recording{false};
}  // namespace

// Counts the call, records the request while recording is on, then either fakes an interruption or
// forwards to the real function. A faked call returns at once without sleeping.
extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  using Fn = int (*)(const struct timespec*, struct timespec*);
  // RTLD_NEXT continues the symbol search after this object. A plain lookup by name could find
  // this definition again and recurse.
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "nanosleep"));
  nanosleep_calls.fetch_add(1);
  if (recording.load()) requests.push_back(*req);
  if (interrupt_next.exchange(false)) {
    // As if a signal arrived halfway: report the rest as unslept.
    if (rem != nullptr) {
      // The fields are halved separately, which is exact for the 40 ms request of the sleep test:
      // {0, 40000000} leaves {0, 20000000}.
      rem->tv_sec = req->tv_sec / 2;
      rem->tv_nsec = req->tv_nsec / 2;
    }
    // A return of -1 with EINTR is how nanosleep reports a signal, and it tells the caller that
    // rem holds the time left.
    errno = EINTR;
    return -1;
  }
  return real(req, rem);
}

namespace {
// Built from pointer and length, so the text needs no terminating NUL and interior NULs survive.
std::string s(const String& x) { return std::string(x.data(), x.len()); }
std::string s(Str x) { return std::string(x.data(), x.len()); }

/// The calling thread's stack as the platform reports it: lowest address
/// and size.
struct StackRange {
  void* low = nullptr;
  size_t size = 0;
};
// Measures whichever thread calls it, so the tests call it inside the spawned closure, not on the
// handle's side.
StackRange this_thread_stack() {
  StackRange r;
  pthread_attr_t attr;
  ::pthread_getattr_np(::pthread_self(), &attr);
  ::pthread_attr_getstack(&attr, &r.low, &r.size);
  ::pthread_attr_destroy(&attr);
  return r;
}

// Linux limits a thread name to 16 bytes including the NUL, so 64 bytes are ample.
std::string os_name() {
  char buf[64] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}
}  // namespace

// ------------------------------------------------------------ spawn and join

TEST(Spawn, JoinReturnsTheValueOrThePanicPayload) {
  auto h = kthread::spawn([] { return 6 * 7; });
  EXPECT_EQ(std::move(h).join().unwrap(), 42);

  // The closure captures this by reference, which is sound because join returns before the
  // variable goes out of scope.
  std::atomic<bool> ran{false};
  auto v = kthread::spawn([&] { ran = true; });
  auto unit = std::move(v).join();
  EXPECT_TRUE(unit.is_ok());
  EXPECT_TRUE(ran.load());

  // The body has no return statement, so without the explicit type the lambda would be deduced as
  // returning void.
  auto p = kthread::spawn([]() -> int { kelm::core::panicking::panic("boom"); });
  auto r = std::move(p).join();
  ASSERT_TRUE(r.is_err());
  // A static-text panic's payload is its formatted message.
  const Box<Any>& payload = r.error();
  const String* text = payload.downcast_ref<String>();
  const Str* literal = payload.downcast_ref<Str>();
  // Either payload type is accepted. The assertion also guards the next line, which dereferences
  // whichever pointer is not null.
  ASSERT_TRUE(text != nullptr || literal != nullptr);
  EXPECT_EQ(text != nullptr ? s(*text) : s(*literal), "boom");

  // Move-only results travel through the packet.
  auto b = kthread::spawn([] { return String::from("moved"); });
  EXPECT_EQ(s(std::move(b).join().unwrap()), "moved");
}

TEST(Spawn, RefusedCreationReturnsTheErrorAndDropsTheClosureUnrun) {
  // Counts the destruction of the closure's capture, not of each object. The live flag travels
  // with every move, so a closure moved several times on its way into spawn still adds exactly
  // one.
  struct Tracker {
    std::atomic<int>* drops;
    bool live = true;
    Tracker(std::atomic<int>* d) : drops(d) {}
    // Disarms the source. Otherwise every moved-from temporary would add to the count.
    Tracker(Tracker&& o) noexcept : drops(o.drops) { o.live = false; }
    ~Tracker() {
      if (live) drops->fetch_add(1);
    }
  };
  std::atomic<int> drops{0};
  std::atomic<bool> ran{false};
  // No address space holds a stack of 2^46 bytes.
  auto r = kthread::Builder().stack_size(usize(1) << 46).spawn([t = Tracker(&drops), &ran] { ran = true; });
  ASSERT_TRUE(r.is_err());
  // An OS error code shows that the refusal came from the system call layer.
  EXPECT_TRUE(r.error().raw_os_error().is_some());
  // Checked while the error result is still alive, so the closure must have been destroyed by the
  // time spawn returned, not kept inside the error.
  EXPECT_EQ(drops.load(), 1);
  EXPECT_FALSE(ran.load());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // error number and the rest of the message stay unpinned.
  EXPECT_EQ(test::panic_message([] { (void)kthread::Builder().stack_size(usize(1) << 46).spawn([] {}).unwrap(); })
                .rfind("called `Result::unwrap()` on an `Err` value: Os", 0),
            0u);
}

TEST(Spawn, DroppedHandleDetachesAndTheThreadRunsOn) {
  std::atomic<bool> done{false};
  { auto h = kthread::spawn([&] { done = true; }); }
  // There is no handle left to join, so the flag is polled with a ten-second limit. The thread
  // writes to a local of this test, which therefore has to wait for it.
  const Instant start = Instant::now();
  while (!done.load() && start.elapsed() < Duration::from_secs(10)) kthread::yield_now();
  EXPECT_TRUE(done.load());
}

// ------------------------------------------------------------ names and ids

TEST(Names, KeptWholeInTheHandleAndCutTo15BytesByTheOs) {
  // The closure returns copies as std::string, so the names stay valid after the thread and its
  // handle are gone. Builder's spawn gives a Result, hence the unwrap before join.
  auto h = kthread::Builder().name("worker").spawn([] {
    return std::make_pair(s(*kthread::current().name()), os_name());
  }).unwrap();
  auto names = std::move(h).join().unwrap();
  EXPECT_EQ(names.first, "worker");
  EXPECT_EQ(names.second, "worker");

  // The name has 25 bytes. The OS keeps the first 15, "a-rather-long-t", while the handle keeps
  // them all.
  auto l = kthread::Builder().name("a-rather-long-thread-name").spawn([] {
    return std::make_pair(s(*kthread::current().name()), os_name());
  }).unwrap();
  auto long_names = std::move(l).join().unwrap();
  EXPECT_EQ(long_names.first, "a-rather-long-thread-name");
  EXPECT_EQ(long_names.second, "a-rather-long-t");

  // A plain spawn takes no name, and the handle reports None, not an empty string.
  auto u = kthread::spawn([] { return kthread::current().name().is_none(); });
  EXPECT_TRUE(std::move(u).join().unwrap());
}

TEST(Names, InteriorNulPanics) {
  const char raw[] = {'a', '\0', 'b'};
  // The length is passed explicitly because the text contains a NUL. The error then reports the
  // NUL's index, 1, and the bytes 97, 0, 98.
  String name = String::from(Str::from_utf8_unchecked(raw, 3));
  EXPECT_EQ(test::panic_message([&] { (void)kthread::Thread::new_(std::move(name)); }),
            "thread name may not contain interior null bytes: NulError(1, [97, 0, 98])");
}

TEST(Ids, IncreaseByOnePerHandleAndForeignThreadsGetAStableUnnamedHandle) {
  const u64 a = kthread::Thread::new_(None).id().as_u64();
  const u64 b = kthread::Thread::new_(None).id().as_u64();
  // Holds as long as no other thread makes a handle between the two calls.
  EXPECT_EQ(b, a + 1);
  EXPECT_GE(a, 1u);
  const kthread::ThreadId mine = kthread::current().id();
  EXPECT_EQ(kthread::current().id(), mine);
  // A std::thread is not started by this library, so its handle is made when current() is first
  // called there. The second call must return the same one.
  std::thread([&] {
    kthread::Thread t = kthread::current();
    EXPECT_TRUE(t.name().is_none());
    EXPECT_NE(t.id(), mine);
    EXPECT_EQ(kthread::current().id(), t.id());
    // An id above b shows that the handle was made on demand, after the two at the top of the
    // test.
    EXPECT_GT(t.id().as_u64(), b);
  }).join();
  kthread::Thread t = kthread::Thread::new_(String::from("dbg"));
  // The id is read back from the handle because its value depends on how many handles earlier
  // tests made.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", t)),
            "Thread { id: ThreadId(" + std::to_string(t.id().as_u64()) + "), name: Some(\"dbg\") }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", kthread::Builder().name("x").stack_size(9))),
            "Builder { name: Some(\"x\"), stack_size: Some(9) }");
}

// ------------------------------------------------------------ the thread record

namespace {
// Written by a destructor on the spawned thread and read by the test after joining it.
std::atomic<int> late_current_panicked{0};
// Probes current() from a thread-local destructor. Only an armed object probes, and moving hands
// the flag on, so temporaries made while the thread-local is initialised do nothing.
struct CallsCurrentInDestructor {
  bool armed = false;
  CallsCurrentInDestructor() = default;
  CallsCurrentInDestructor(CallsCurrentInDestructor&& o) noexcept : armed(o.armed) { o.armed = false; }
  ~CallsCurrentInDestructor() {
    if (!armed) return;
    const std::string msg = test::panic_message([] { (void)kthread::current(); });
    // The exact text is compared, so a different panic, or none, leaves the counter at zero and
    // fails the test.
    if (msg == "use of std::thread::current() is not possible after the thread's local data has been destroyed")
      late_current_panicked.fetch_add(1);
  }
};
KELM_THREAD_LOCAL(CallsCurrentInDestructor, LATE, CallsCurrentInDestructor());
}  // namespace

TEST(ThreadInfo, RecordedBeforeUserCodeAndGoneWithTheThreadLocals) {
  auto h = kthread::Builder().name("rec").spawn([] {
    // The record exists before anything here asked for it.
    Option<kthread::Thread> t = thread_info::current_thread();
    EXPECT_TRUE(t.is_some());
    auto guard = thread_info::stack_guard();
    EXPECT_TRUE(guard.is_some());
    // The recorded range must equal the one computed afresh for the calling thread.
    EXPECT_TRUE(guard == sys_thread::guard::current());
    // The guard is the page just below the usable stack.
    EXPECT_EQ(guard->end, reinterpret_cast<usize>(this_thread_stack().low));
    // The end is exclusive: with 4096-byte pages the guard covers the 4096 bytes from low - 4096
    // up to, but not including, low.
    EXPECT_EQ(guard->end - guard->start, static_cast<usize>(::sysconf(_SC_PAGESIZE)));
    // A second record is refused.
    EXPECT_EQ(test::panic_message([] { thread_info::set(None, kthread::Thread::new_(None)); }),
              "assertion failed: c.borrow().is_none()");
    // Registered after the record, so destroyed after it.
    LATE.with([](CallsCurrentInDestructor& c) { c.armed = true; });
  }).unwrap();
  // The probe runs while the thread exits, so the counter is read only after join.
  ASSERT_TRUE(std::move(h).join().is_ok());
  EXPECT_EQ(late_current_panicked.load(), 1);
}

TEST(StackSize, TinyRequestsGetThePlatformMinimumAndLargeOnesAreHonoured) {
  // 100 bytes lies below the minimum and has to be raised to it; 2^20 bytes, 1 MiB, has to be
  // granted in full.
  for (usize want : {usize(100), usize(1) << 20}) {
    auto h = kthread::Builder().stack_size(want).spawn([] {
      return static_cast<usize>(this_thread_stack().size);
    }).unwrap();
    const usize got = std::move(h).join().unwrap();
    EXPECT_GE(got, want);
    EXPECT_GE(got, sys_thread::min_stack_size());
    EXPECT_GE(sys_thread::min_stack_size(), 8192u);
  }
}

TEST(ThreadInfo, GuardRecordedAtStartOnceTheRuntimeKnowsThePageSize) {
  // Without the runtime's start-up (this process) the range is looked up
  // on first request (the test above); after it, as here, at the thread's
  // start, for the overflow handler.  Both give the page below the stack.
  kelm::test::ForkedChild c = kelm::test::run_forked([] {
    // Called in a forked child, so the page size it records does not reach this process, where the
    // other tests run without it. Exit codes 3 and 4 tell a missing guard from a wrong one.
    if (sys_thread::guard::init().is_none()) ::_exit(3);
    auto h = kthread::spawn([] {
      auto guard = thread_info::stack_guard();
      return guard.is_some() && guard->end == reinterpret_cast<usize>(this_thread_stack().low) &&
             guard->end - guard->start == sys_thread::guard::PAGE_SIZE;
    });
    ::_exit(std::move(h).join().unwrap() ? 0 : 4);
  });
  EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.status;
}

TEST(Guard, MainThreadGuardPageIsInaccessible) {
  kelm::test::ForkedChild c = kelm::test::run_forked([] {
    // The default SIGSEGV action is restored before the read, so the fault ends the child with a
    // signal the parent can recognise. The volatile access keeps the compiler from dropping a read
    // whose value is unused.
    auto g = sys_thread::guard::init();
    if (g.is_none() || g->end - g->start != sys_thread::guard::PAGE_SIZE) ::_exit(3);
    ::signal(SIGSEGV, SIG_DFL);
    (void)*reinterpret_cast<volatile char*>(g->start);
    ::_exit(4);  // not reached when the page is protected
  });
  EXPECT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV) << c.status;
}

// ------------------------------------------------------------ parking

TEST(Park, PendingNotificationsDoNotAccumulate) {
  kthread::Thread me = kthread::current();
  // A thread may unpark itself: the notification is stored and the next park takes it without
  // blocking.
  me.unpark();
  me.unpark();
  const Instant start = Instant::now();
  kthread::park();  // consumes the one notification
  EXPECT_LT(start.elapsed(), Duration::from_secs(1));
  const Instant second = Instant::now();
  // If the two unparks had been counted separately, the second would end this wait early.
  kthread::park_timeout(Duration::from_millis(50));  // nothing pending: waits
  EXPECT_GE(second.elapsed(), Duration::from_millis(50));
}

TEST(Park, TimeoutWithAPendingNotificationReturnsAtOnceAndClearsIt) {
  kthread::current().unpark();
  const Instant start = Instant::now();
  kthread::park_timeout(Duration::from_secs(5));
  EXPECT_LT(start.elapsed(), Duration::from_secs(1));
  // EMPTY shows that the timed park consumed the notification. The 30 ms wait below confirms it by
  // the clock.
  EXPECT_EQ(kthread::current().parker().state(), kelm::std::sys_common::thread_parker::generic::EMPTY);
  const Instant again = Instant::now();
  kthread::park_timeout_ms(30);
  EXPECT_GE(again.elapsed(), Duration::from_millis(30));
}

TEST(Park, PingPongStressLosesNoWakeUp) {
  // Two threads hand a turn back and forth by park/unpark only; a lost
  // wake-up stalls both, which the bounded wait below reports.
  constexpr int ROUNDS = 20'000;
  // Odd values give the turn to the spawned thread, even ones to this thread. In round 0 this
  // thread stores 1 and waits for 2; in the last round, 19999, it stores 39999 and waits for
  // 40000.
  std::atomic<int> turn{0};
  kthread::Thread main_thread = kthread::current();
  std::atomic<bool> stuck{false};
  // The thread owns its own clone of the handle; everything else is captured by reference and
  // outlives the join below.
  auto h = kthread::spawn([&, main_thread = main_thread.clone()] {
    for (int i = 0; i < ROUNDS; ++i) {
      while (turn.load() != 2 * i + 1) kthread::park();
      // The store must come before the unpark. In the other order the woken thread could see the
      // old turn and park again, with no further wake-up coming.
      turn.store(2 * i + 2);
      main_thread.unpark();
    }
  });
  const kthread::Thread other = h.thread().clone();
  const Instant start = Instant::now();
  for (int i = 0; i < ROUNDS && !stuck; ++i) {
    turn.store(2 * i + 1);
    other.unpark();
    while (turn.load() != 2 * i + 2) {
      // The timeout brings the loop back to the deadline check even when no wake-up arrives. The
      // 30 seconds cover all rounds together.
      kthread::park_timeout(Duration::from_secs(1));
      if (start.elapsed() > Duration::from_secs(30)) {
        stuck = true;
        // Leaves the inner loop only; the outer one ends through its test of stuck.
        break;
      }
    }
  }
  EXPECT_FALSE(stuck.load());
  if (stuck) other.unpark();
  EXPECT_TRUE(std::move(h).join().is_ok());
}

// ------------------------------------------------------------ sleeping

TEST(Sleep, ZeroMakesNoCallAndInterruptedSleepsResume) {
  const int before = nanosleep_calls.load();
  kthread::sleep(Duration::ZERO);
  kthread::sleep_ms(0);
  EXPECT_EQ(nanosleep_calls.load(), before);

  requests.clear();
  recording = true;
  // Armed after the zero-length sleeps, so the 40 ms sleep is the call that gets interrupted.
  interrupt_next = true;
  const Instant start = Instant::now();
  kthread::sleep(Duration::new_(0, 40'000'000));
  recording = false;
  // An assertion, because the lines below index both entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].tv_sec, 0);
  EXPECT_EQ(requests[0].tv_nsec, 40'000'000);
  EXPECT_EQ(requests[1].tv_nsec, 20'000'000);  // the unslept half
  // The faked first call took no time, so only the second request of 20 ms is really slept.
  EXPECT_GE(start.elapsed(), Duration::from_millis(20));

  const Instant t = Instant::now();
  kthread::sleep_ms(25);
  EXPECT_GE(t.elapsed(), Duration::from_millis(25));
}

// ------------------------------------------------------------ the panic hook

TEST(Hook, NamesThePanickingThread) {
  // Runs in a child so that what the panic hook prints can be read from its captured error output.
  kelm::test::ForkedChild c = kelm::test::run_forked([] {
    // The join result, an error, is discarded so the child can go on to the unnamed thread.
    auto named = kthread::Builder().name("worker").spawn([] { kelm::core::panicking::panic("named boom"); });
    (void)std::move(named).unwrap().join();
    auto unnamed = kthread::spawn([] { kelm::core::panicking::panic("unnamed boom"); });
    (void)std::move(unnamed).join();
  });
  // The expected text stops at the colon after the path, leaving the position within the file
  // unpinned.
  EXPECT_NE(c.err.find("thread 'worker' panicked at 'named boom', tests/std/thread/thread_test.cpp:"),
            std::string::npos)
      << c.err;
  EXPECT_NE(c.err.find("thread '<unnamed>' panicked at 'unnamed boom', tests/std/thread/thread_test.cpp:"),
            std::string::npos)
      << c.err;
  // Exit status 0 shows that a panic ends its own thread and not the process.
  EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0);
  EXPECT_FALSE(kthread::panicking());
}
