#include "std/src/io/stdio.hpp"

#include <new>

#include "core/src/fmt/impls.hpp"
#include "core/src/fmt/rt.hpp"
#include "std/src/panicking.hpp"
#include "std/src/sync/once.hpp"
#include "std/src/sys_common/at_exit_imp.hpp"
#include "std/src/thread/local.hpp"

namespace kelm::std::io {

using ::kelm::alloc::string::String;
using ::kelm::alloc::vec::Vec;

// ---- the raw handles with the EBADF policy ----

Result<usize> StdinRaw::read(Slice<u8> buf) { return handle_ebadf(inner_.read(buf), usize{0}); }
Result<usize> StdinRaw::read_vectored(Slice<IoSliceMut> bufs) {
  return handle_ebadf(inner_.read_vectored(bufs), usize{0});
}
Result<usize> StdinRaw::read_to_end(Vec<u8>& buf) { return handle_ebadf(inner_.read_to_end(buf), usize{0}); }
Result<usize> StdinRaw::read_to_string(String& buf) { return handle_ebadf(inner_.read_to_string(buf), usize{0}); }

// ---- the process-wide instances ----

namespace {

// One stream value in static storage, built in place on first use and
// never destroyed (its lock must outlive every thread that may print, exit
// hooks included).  The value is built at its final address because its
// platform mutex must not move, which a once cell holding the value by
// move cannot give.
template <class T>
struct Instance {
  alignas(T) unsigned char storage[sizeof(T)];
  sync::Once once;

  T* get() { return ::std::launder(reinterpret_cast<T*>(storage)); }
  bool ready() const { return once.is_completed(); }
  template <class F>
  T* force(F init) {
    if (!once.is_completed()) [[unlikely]]
      once.call_once([&] { init(static_cast<void*>(storage)); });
    return get();
  }
};

Instance<detail::StdinInner> STDIN_INSTANCE;
Instance<detail::StdoutInner> STDOUT_INSTANCE;
Instance<detail::StderrInner> STDERR_INSTANCE;

void init_stdin(void* at) {
  ::new (at) detail::StdinInner(BufReader<StdinRaw>(sys::unix::stdio::STDIN_BUF_SIZE, stdin_raw()));
}

void init_stdout(void* at) {
  // Too late for the exit hooks (the runtime already shut down): the
  // stream is made all the same and stays line-buffered.
  (void)sys_common::at_exit([] { cleanup(); });
  auto* inner = ::new (at) detail::StdoutInner(::std::in_place, LineWriter<StdoutRaw>::DEFAULT_CAPACITY, stdout_raw());
  inner->init();  // recursive, at its final address
}

void init_stderr(void* at) {
  auto* inner = ::new (at) detail::StderrInner(::std::in_place, stderr_raw());
  inner->init();
}

// The formatting sink of a locked stream: each piece borrows the cell for
// its own `write_all` only, so a `Display` that prints to the same stream
// (the lock re-entered on this thread) finds the cell free between pieces.
// The class is final and `write_fmt_into` knows its type, so a piece goes
// from the formatter through the borrow into the line writer's inline
// fast path without another virtual call.
template <class W>
class PieceWriter final : public Write {
 public:
  explicit PieceWriter(const detail::Cell<W>& c) : cell_(&c) {}
  Result<usize> write(Slice<const u8> buf) override { return cell_->cell.borrow_mut()->write(buf); }
  [[gnu::always_inline]] Result<Unit> write_all(Slice<const u8> buf) override {
    return cell_->cell.borrow_mut()->write_all(buf);
  }
  Result<Unit> flush() override { return cell_->cell.borrow_mut()->flush(); }

 private:
  const detail::Cell<W>* cell_;
};

// One formatting run into a held stream.  The print path below calls
// these and the stream instances directly instead of `stdout()` and
// `StdoutLock::write_fmt`: those are exported, so a call to them from
// inside the library goes through the symbol table (an indirect jump per
// call, twice per printed line), while these local ones are direct calls
// or inlined.  The work done is the same.
[[gnu::always_inline]] inline Result<Unit> stdout_write_fmt(const detail::Cell<LineWriter<StdoutRaw>>& c, const ::kelm::core::fmt::Arguments& args) {
  PieceWriter<LineWriter<StdoutRaw>> w(c);
  return write_fmt_into(w, args);
}

[[gnu::always_inline]] inline Result<Unit> stderr_write_fmt(const detail::Cell<StderrRaw>& c, const ::kelm::core::fmt::Arguments& args) {
  PieceWriter<StderrRaw> w(c);
  return write_fmt_into(w, args);
}

}  // namespace

StdinLock Stdin::lock() const {
  auto r = inner_->lock();
  if (r.is_ok()) return StdinLock(::std::move(r).value());
  return StdinLock(::std::move(r).error().into_inner());
}

Result<Unit> StdoutLock::write_fmt(const ::kelm::core::fmt::Arguments& args) { return stdout_write_fmt(*inner_, args); }

Result<Unit> StderrLock::write_fmt(const ::kelm::core::fmt::Arguments& args) { return stderr_write_fmt(*inner_, args); }

Stdin stdin() { return Stdin(STDIN_INSTANCE.force(init_stdin)); }
Stdout stdout() { return Stdout(STDOUT_INSTANCE.force(init_stdout)); }
Stderr stderr() { return Stderr(STDERR_INSTANCE.force(init_stderr)); }

void cleanup() {
  if (!STDOUT_INSTANCE.ready()) return;
  // Waiting for a holder could deadlock (it may be this thread's caller
  // or a thread stopped for good); its output is then left as it is.
  Option<sys_common::remutex::ReentrantMutexGuard<detail::Cell<LineWriter<StdoutRaw>>>> guard =
      STDOUT_INSTANCE.get()->try_lock();
  if (guard.is_none()) return;
  // Assigning drops the old writer, which flushes its buffer (errors ignored).
  *(*guard)->cell.borrow_mut() = LineWriter<StdoutRaw>(0, stdout_raw());
}

// ---- capture sinks and printing ----

namespace {

// Set by the first `set_print`/`set_panic` that installs or may replace a
// sink; until then printing never touches thread-local storage.
::std::atomic<bool> LOCAL_STREAMS{false};

// A sink is only ever taken out of or put into its slot, never borrowed
// across a call, so the slot needs no borrow flag of its own.
KELM_THREAD_LOCAL(Option<CaptureSink>, LOCAL_STDOUT, Option<CaptureSink>());
KELM_THREAD_LOCAL(Option<CaptureSink>, LOCAL_STDERR, Option<CaptureSink>());

Option<CaptureSink> set_local(const thread::local::LocalKey<Option<CaptureSink>>& key, Option<CaptureSink> sink,
                       Location loc) {
  if (sink.is_none() && !LOCAL_STREAMS.load(::std::memory_order_relaxed)) return None;
  Option<CaptureSink> previous = key.with(
      [&](Option<CaptureSink>& slot) {
        Option<CaptureSink> out = slot.take();
        slot = ::std::move(sink);
        return out;
      },
      loc);
  if (previous.is_some()) (void)(*previous)->flush();
  LOCAL_STREAMS.store(true, ::std::memory_order_relaxed);
  return previous;
}

// `global(args)` writes to the process-wide stream under its lock.
template <class Global>
[[gnu::always_inline]] inline void print_to(const ::kelm::core::fmt::Arguments& args, const thread::local::LocalKey<Option<CaptureSink>>& key,
              Global global, Str label, Location loc) {
  Option<Result<Unit>> outcome;
  if (LOCAL_STREAMS.load(::std::memory_order_relaxed)) {
    auto r = key.try_with([&](Option<CaptureSink>& slot) -> Option<Result<Unit>> {
      // Taken out while it writes, so a print inside the sink's own write
      // reaches the global stream instead of recursing into the sink.
      Option<CaptureSink> sink = slot.take();
      if (sink.is_none()) return None;
      Result<Unit> written = (*sink)->write_fmt(args);
      slot = ::std::move(sink);
      return Some(::std::move(written));
    });
    if (r.is_ok()) outcome = ::std::move(r).value();
  }
  // No sink (or no thread-local storage left): the process-wide stream.
  // Called from one place only, so the whole locked write is inlined here.
  if (outcome.is_none()) outcome = Some(global(args));
  if (outcome->is_err()) {
    panicking::begin_panic_fmt(KELM_FORMAT_ARGS("failed printing to {}: {}", label, outcome->error()), loc);
  }
}

}  // namespace

Option<CaptureSink> set_print(Option<CaptureSink> sink, Location loc) { return set_local(LOCAL_STDOUT, ::std::move(sink), loc); }
Option<CaptureSink> set_panic(Option<CaptureSink> sink, Location loc) { return set_local(LOCAL_STDERR, ::std::move(sink), loc); }

namespace {

// As `stdout().write_fmt(args)`: the lock is held for the whole run.
[[gnu::always_inline]] inline Result<Unit> print_stdout(const ::kelm::core::fmt::Arguments& args) {
  auto guard = STDOUT_INSTANCE.force(init_stdout)->lock();
  return stdout_write_fmt(*guard, args);
}

Result<Unit> print_stderr(const ::kelm::core::fmt::Arguments& args) {
  auto guard = STDERR_INSTANCE.force(init_stderr)->lock();
  return stderr_write_fmt(*guard, args);
}

}  // namespace

void _print(const ::kelm::core::fmt::Arguments& args, Location loc) {
  // A lambda (not the function pointer) gives each stream its own instance
  // of `print_to` with the write inlined.
  print_to(args, LOCAL_STDOUT, [](const ::kelm::core::fmt::Arguments& a) { return print_stdout(a); }, "stdout", loc);
}

void _eprint(const ::kelm::core::fmt::Arguments& args, Location loc) {
  print_to(args, LOCAL_STDERR, [](const ::kelm::core::fmt::Arguments& a) { return print_stderr(a); }, "stderr", loc);
}

}  // namespace kelm::std::io
