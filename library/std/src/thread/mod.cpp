#include "std/src/thread/mod.hpp"

#include "core/src/macros.hpp"
#include "std/src/sys_common/mutex.hpp"
#include "std/src/sys_common/thread_info.hpp"

namespace kelm::std::thread {

namespace {
sys_common::mutex::StaticMutex GUARD;
u64 COUNTER = 1;  // guarded by GUARD
}  // namespace

ThreadId ThreadId::new_(Location loc) {
  auto guard = GUARD.lock();
  if (COUNTER == ~u64(0)) ::kelm::core::panicking::panic("failed to generate unique thread ID: bitspace exhausted", loc);
  const u64 id = COUNTER;
  COUNTER += 1;
  return ThreadId(id);
}

Thread Thread::new_(Option<::kelm::alloc::string::String> name, Location loc) {
  Option<ffi::CString> cname;
  if (name.is_some())
    cname = ffi::CString::new_(::std::move(*name)).expect("thread name may not contain interior null bytes", loc);
  return Thread(Arc<Inner>::make(::std::move(cname), ThreadId::new_(loc)));
}

Option<Str> Thread::name() const {
  if (inner_->name.is_none()) return None;
  // Built from text, so the bytes are UTF-8.
  const Slice<const u8> bytes = inner_->name->as_bytes();
  return Str::from_utf8_unchecked(bytes.as_ptr(), bytes.len());
}

Thread current(Location loc) {
  return sys_common::thread_info::current_thread().expect(
      "use of std::thread::current() is not possible after the thread's local data has been destroyed", loc);
}

void park() { current().parker().park(); }
void park_timeout(Duration dur) { current().parker().park_timeout(dur); }
void park_timeout_ms(u32 ms) { park_timeout(Duration::from_millis(ms)); }
void sleep(Duration dur) { sys::unix::thread::Thread::sleep(dur); }
void sleep_ms(u32 ms) { sleep(Duration::from_millis(ms)); }
void yield_now() { sys::unix::thread::Thread::yield_now(); }
bool panicking() { return ::kelm::std::panicking::panicking(); }

namespace abi {

void thread_start(Thread their_thread) {
  if (const char* name = their_thread.cname()) sys::unix::thread::Thread::set_name(name);
  // The stack-overflow handler reads the guard range inside the signal
  // handler, where the stack query (a system call and allocations on this
  // host) cannot run, so where it may be installed the range is recorded
  // now.  The runtime's start-up stores the page size before it installs
  // the handler: without one, nothing reads the range from a signal
  // handler, and it is looked up when first asked for (the same range:
  // the record is read on its own thread).
  if (sys::unix::thread::guard::PAGE_SIZE != 0)
    sys_common::thread_info::set(sys::unix::thread::guard::current(), ::std::move(their_thread));
  else
    sys_common::thread_info::set_guard_on_demand(::std::move(their_thread));
}

void spawn_failed(const io::Error& e, Location loc) {
  ::kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS("failed to spawn thread: {:?}", e), loc);
}

}  // namespace abi
}  // namespace kelm::std::thread
