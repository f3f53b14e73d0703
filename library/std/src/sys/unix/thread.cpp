#include "std/src/sys/unix/thread.hpp"

#include <cerrno>
#include <climits>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "core/src/fmt/builders.hpp"
#include "core/src/macros.hpp"
#include "std/src/sys/unix/darwin/pthread.hpp"
#include "std/src/sys/unix/stack_overflow.hpp"

namespace kelm::std::sys::unix::thread {

using ::kelm::core::time::Duration;

namespace {

// Releases a thread body at the end of its scope.
struct Release {
  ThreadMain* main;
  ~Release() noexcept(false) { main->release(); }
};

// The entry of every spawned thread: runs the body and frees it.
extern "C" void* thread_start(void* arg) {
  Release body{static_cast<ThreadMain*>(arg)};
  // This thread's alternate signal stack, for the overflow report; removed
  // when the body is done.
  const stack_overflow::Handler handler = stack_overflow::Handler::new_();
  body.main->call();
  return nullptr;
}

usize page_size() { return static_cast<usize>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

usize min_stack_size() {
  const usize host = static_cast<usize>(PTHREAD_STACK_MIN);
  return host > 8192 ? host : 8192;
}

io::Result<Thread> Thread::new_(usize stack, Box<ThreadMain> main) {
  pthread_attr_t attr;
  KELM_ASSERT_EQ(::pthread_attr_init(&attr), 0);

  const usize min = min_stack_size();
  const usize size = stack > min ? stack : min;
  int r = ::pthread_attr_setstacksize(&attr, size);
  if (r == EINVAL) {
    // Some platforms want whole pages.
    const usize page = page_size();
    const usize rounded = (size + page - 1) & ~(page - 1);
    r = ::pthread_attr_setstacksize(&attr, rounded);
  }
  KELM_ASSERT_EQ(r, 0);

  pthread_t id;
  ThreadMain* arg = ::std::move(main).into_raw();
  const int created = ::pthread_create(&id, &attr, &thread_start, arg);
  KELM_ASSERT_EQ(::pthread_attr_destroy(&attr), 0);
  if (created != 0) {
    // The thread never ran: the body is dropped here, unrun.
    Release gone{arg};
    return Err(io::Error::from_raw_os_error(created));
  }
  return Ok(Thread(id));
}

Thread::~Thread() {
  if (joinable_) (void)::pthread_detach(id_);
}

void Thread::set_name(const char* name) { (void)darwin::pthread_setname_np(name); }

void Thread::sleep(Duration dur) {
  u64 secs = dur.as_secs();
  long nsecs = static_cast<long>(dur.subsec_nanos());
  while (secs > 0 || nsecs > 0) {
    const u64 chunk = secs < static_cast<u64>(LONG_MAX) ? secs : static_cast<u64>(LONG_MAX);
    struct timespec ts = {};
    ts.tv_sec = static_cast<time_t>(chunk);
    ts.tv_nsec = nsecs;
    secs -= chunk;
    if (::nanosleep(&ts, &ts) == -1) {
      const int e = errno;
      KELM_ASSERT_EQ(e, EINTR);
      // Interrupted: sleep on for what was left.
      secs += static_cast<u64>(ts.tv_sec);
      nsecs = ts.tv_nsec;
    } else {
      nsecs = 0;
    }
  }
}

void Thread::yield_now() { (void)::sched_yield(); }

void Thread::join() && {
  joinable_ = false;
  const int r = ::pthread_join(id_, nullptr);
  if (r != 0) KELM_PANIC("failed to join thread: {}", io::Error::from_raw_os_error(r));
}

namespace guard {

usize PAGE_SIZE = 0;

Option<Guard> init() {
  const usize page = page_size();
  PAGE_SIZE = page;
  KELM_ASSERT(page != 0, "assertion failed: page_size != 0");
  const pthread_t self = ::pthread_self();
  const usize top = reinterpret_cast<usize>(::pthread_get_stackaddr_np(self));
  const usize low = top - ::pthread_get_stacksize_np(self);
  const usize start = (low + page - 1) & ~(page - 1);
  void* addr = reinterpret_cast<void*>(start);
  void* got = ::mmap(addr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON | MAP_FIXED, -1, 0);
  if (got == MAP_FAILED || got != addr) ::kelm::core::panicking::panic("failed to allocate a guard page");
  if (::mprotect(addr, page, PROT_NONE) != 0) ::kelm::core::panicking::panic("failed to protect the guard page");
  return Guard{start, start + page};
}

Option<Guard> current() {
  // Threads the library spawns may start before `init` ran (or without
  // it, in a program that does not start through the runtime): ask the
  // OS then rather than report an empty range.
  const usize page = PAGE_SIZE != 0 ? PAGE_SIZE : page_size();
  const pthread_t self = ::pthread_self();
  const usize top = reinterpret_cast<usize>(::pthread_get_stackaddr_np(self));
  const usize start = top - ::pthread_get_stacksize_np(self);
  return Guard{start - page, start};
}

}  // namespace guard
}  // namespace kelm::std::sys::unix::thread

namespace kelm::core::fmt {
Result Debug<::kelm::std::sys::unix::thread::guard::Guard>::fmt(const ::kelm::std::sys::unix::thread::guard::Guard& g,
                                                                Formatter& f) {
  return f.debug_struct("Guard").field("start", g.start).field("end", g.end).finish();
}
}  // namespace kelm::core::fmt
