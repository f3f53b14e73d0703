#include "std/src/sys/unix/stack_overflow.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "core/src/fmt/rt.hpp"
#include "std/src/panicking.hpp"
#include "std/src/sys/unix/thread.hpp"
#include "std/src/sys_common/thread_info.hpp"
#include "std/src/sys_common/util.hpp"

namespace kelm::std::sys::unix::stack_overflow {

namespace {

// Whether this library installed its handler, so that every thread needs
// an alternate stack to run it on.
::std::atomic<bool> NEED_ALTSTACK{false};
// The main thread's alternate stack, kept until the runtime cleanup.
::std::atomic<void*> MAIN_ALTSTACK{nullptr};

usize page_size() { return static_cast<usize>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

void signal_handler(int signum, siginfo_t* info, void*) {
  const Option<thread::guard::Guard> recorded = sys_common::thread_info::recorded_stack_guard();
  const thread::guard::Guard guard = recorded.is_some() ? *recorded : thread::guard::Guard{0, 0};
  const usize addr = reinterpret_cast<usize>(info->si_addr);
  if (guard.start <= addr && addr < guard.end) {
    sys_common::util::report_overflow();
    sys_common::util::abort(KELM_FORMAT_ARGS("stack overflow"));
  }
  // Not an overflow: with the default action back in place, the faulting
  // instruction runs again and the signal takes its usual effect.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signum, &action, nullptr);
}

void* make_handler() {
  if (!NEED_ALTSTACK.load(::std::memory_order_relaxed)) return nullptr;
  stack_t current = {};
  sigaltstack(nullptr, &current);
  if ((current.ss_flags & SS_DISABLE) == 0) return nullptr;

  const usize page = page_size();
  void* map = ::mmap(nullptr, page + ALTSTACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
  if (map == MAP_FAILED) panicking::begin_panic(Str("failed to allocate an alternative stack"));
  if (::mprotect(map, page, PROT_NONE) != 0) {
    ::munmap(map, page + ALTSTACK_SIZE);
    panicking::begin_panic(Str("failed to set up alternative stack guard page"));
  }
  void* start = static_cast<char*>(map) + page;
  stack_t stack = {};
  stack.ss_sp = start;
  stack.ss_size = ALTSTACK_SIZE;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
  return start;
}

void drop_handler(void* data) {
  if (data == nullptr) return;
  // The size goes with the disable request: the platform rejects one whose
  // size is below its minimum.
  stack_t stack = {};
  stack.ss_sp = nullptr;
  stack.ss_flags = SS_DISABLE;
  stack.ss_size = ALTSTACK_SIZE;
  sigaltstack(&stack, nullptr);
  const usize page = page_size();
  ::munmap(static_cast<char*>(data) - page, page + ALTSTACK_SIZE);
}

Handler Handler::new_() { return from_raw(make_handler()); }

Handler::~Handler() { drop_handler(data_); }

void init() {
  for (int signum : {SIGSEGV, SIGBUS}) {
    struct sigaction current = {};
    sigaction(signum, nullptr, &current);
    if (current.sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_sigaction = signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signum, &action, nullptr);
    NEED_ALTSTACK.store(true, ::std::memory_order_relaxed);
  }
  MAIN_ALTSTACK.store(make_handler(), ::std::memory_order_relaxed);
}

void cleanup() { drop_handler(MAIN_ALTSTACK.exchange(nullptr, ::std::memory_order_relaxed)); }

}  // namespace kelm::std::sys::unix::stack_overflow
