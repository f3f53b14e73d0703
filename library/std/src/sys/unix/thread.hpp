// Platform threads: creation with a stack size, naming the calling thread,
// sleeping, joining, and the stack-guard ranges.
#pragma once

#include <pthread.h>
#include <utility>

#include "alloc/src/boxed.hpp"
#include "core/src/option.hpp"
#include "core/src/time.hpp"
#include "std/src/io/error.hpp"

namespace kelm::std::sys::unix::thread {

/// The default stack of spawned threads: 2 MiB.
inline constexpr usize DEFAULT_MIN_STACK_SIZE = 2 * 1024 * 1024;

/// The body of a new thread: called once, on that thread, then released.
class ThreadMain {
 public:
  // A captured value may panic when dropped.
  virtual ~ThreadMain() noexcept(false) = default;
  virtual void call() = 0;
  /// Ends and frees this body (it knows its own type and block), so that
  /// one plain pointer can carry it to the new thread.
  virtual void release() = 0;
};

template <class F>
class ThreadMainClosure final : public ThreadMain {
 public:
  explicit ThreadMainClosure(F f) : f_(::std::move(f)) {}
  void call() override { f_(); }
  void release() override { ::kelm::alloc::boxed::BOX_VTABLE<ThreadMainClosure>.drop(this); }

 private:
  F f_;
};

/// Boxes any callable taking no arguments as a thread body (the only way
/// to make one: `release` frees the block this allocated).
template <class F>
Box<ThreadMain> make_main(F f) {
  return Box<ThreadMainClosure<F>>::make(::std::move(f));
}

class Thread {
 public:
  /// Starts a thread running `main` with at least `stack` bytes of stack
  /// (never below the platform's minimum).  On failure `main` is dropped
  /// unrun and the `pthread_create` error is returned.  Panics (equality
  /// assertion) when the attribute calls that cannot fail do.
  static io::Result<Thread> new_(usize stack, Box<ThreadMain> main);
  Thread(Thread&& o) noexcept : id_(o.id_), joinable_(o.joinable_) { o.joinable_ = false; }
  Thread& operator=(Thread&&) = delete;
  Thread(const Thread&) = delete;
  /// Detaches a thread that was not joined.
  ~Thread();

  /// Names the calling thread (the platform keeps at most 15 bytes here).
  static void set_name(const char* name);
  /// Sleeps for `dur`; no call at all for zero; an interrupted sleep goes
  /// on for the rest.
  static void sleep(::kelm::core::time::Duration dur);
  /// `sched_yield`.
  static void yield_now();
  /// Waits for the thread to finish.  Panics "failed to join thread: " and
  /// the OS error when the platform refuses.
  void join() &&;
  pthread_t id() const { return id_; }
  pthread_t into_id() && {
    joinable_ = false;
    return id_;
  }

 private:
  explicit Thread(pthread_t id) : id_(id), joinable_(true) {}
  pthread_t id_;
  bool joinable_;
};

/// The smallest stack a thread is created with: the target's 8192 bytes, or
/// more where this host's threads library demands more.
usize min_stack_size();

namespace guard {
/// A half-open address range [start, end).
struct Guard {
  usize start;
  usize end;
  bool operator==(const Guard&) const = default;
};
/// The page size, stored by `init`.
extern usize PAGE_SIZE;
/// For the main thread only, once: maps an inaccessible page at the low end
/// of its stack and returns its range.  Panics "failed to allocate a guard
/// page" / "failed to protect the guard page".
Option<Guard> init();
/// The page just below the calling thread's stack, which the threads
/// library keeps inaccessible.
Option<Guard> current();
}  // namespace guard

}  // namespace kelm::std::sys::unix::thread

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sys::unix::thread::guard::Guard> {
  static Result fmt(const ::kelm::std::sys::unix::thread::guard::Guard& g, Formatter& f);
};
}  // namespace kelm::core::fmt
