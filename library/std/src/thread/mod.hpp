// Threads: spawning and joining, the handle of a thread (`Thread`, with its
// `ThreadId` and name), parking, sleeping.
//
//   JoinHandle<int> h = thread::spawn([] { return 6 * 7; });
//   int v = std::move(h).join().unwrap();              // 42
//
//   auto b = thread::Builder().name("worker").stack_size(64 * 1024);
//   io::Result<JoinHandle<void>> r = std::move(b).spawn([] { ... });
//
// A panic on a spawned thread ends that thread only: `join` returns the
// panic's payload as its error.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/src/boxed.hpp"
#include "alloc/src/string.hpp"
#include "alloc/src/sync.hpp"
#include "core/src/any.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"
#include "core/src/time.hpp"
#include "std/src/ffi/c_str.hpp"
#include "std/src/io/error.hpp"
#include "std/src/panicking.hpp"
#include "std/src/sys/unix/thread.hpp"
#include "std/src/sys_common/backtrace.hpp"
#include "std/src/sys_common/thread.hpp"
#include "std/src/sys_common/thread_parker.hpp"

namespace kelm::std::thread {

using ::kelm::core::time::Duration;

/// A thread's identity, unique for the life of the process; never 0.
class ThreadId {
 public:
  /// The next identifier (from 1 up).  Panics "failed to generate unique
  /// thread ID: bitspace exhausted" once all have been handed out.
  static ThreadId new_(Location loc = Location::caller());
  constexpr u64 as_u64() const { return v_; }
  constexpr bool operator==(const ThreadId&) const = default;
  constexpr auto operator<=>(const ThreadId&) const = default;

 private:
  constexpr explicit ThreadId(u64 v) : v_(v) {}
  u64 v_;
};

/// A handle of a thread; clones share it.
class Thread {
 public:
  /// A handle with a fresh id and, when given, a name.  Panics "thread name
  /// may not contain interior null bytes: NulError(..)" for a name with a
  /// zero byte.
  static Thread new_(Option<::kelm::alloc::string::String> name, Location loc = Location::caller());
  Thread clone() const { return Thread(inner_.clone()); }

  /// Makes a notification available to this thread's `park`.
  void unpark() const { inner_->parker.unpark(); }
  ThreadId id() const { return inner_->id; }
  /// The name, without its terminating zero.
  Option<Str> name() const;
  /// The name as a NUL-terminated string, or null.
  const char* cname() const { return inner_->name.is_some() ? inner_->name->as_ptr() : nullptr; }

  sys_common::thread_parker::generic::Parker& parker() const { return inner_->parker; }

 private:
  struct Inner {
    Inner(Option<ffi::CString> n, ThreadId i) : name(::std::move(n)), id(i) {}
    Option<ffi::CString> name;  // from UTF-8 text
    ThreadId id;
    mutable sys_common::thread_parker::generic::Parker parker;
  };
  explicit Thread(Arc<Inner> inner) : inner_(::std::move(inner)) {}
  Arc<Inner> inner_;
};

/// The calling thread's handle.  Panics "use of std::thread::current() is
/// not possible after the thread's local data has been destroyed" during
/// the thread's exit.
Thread current(Location loc = Location::caller());
/// Blocks until this thread's handle is unparked (at once when a
/// notification is pending; spurious returns are possible).
void park();
/// As `park`, for at most `dur`.
void park_timeout(Duration dur);
void park_timeout_ms(u32 ms);
/// Sleeps at least `dur`; no system call for zero.
void sleep(Duration dur);
void sleep_ms(u32 ms);
void yield_now();
/// Whether the calling thread is unwinding a panic.
bool panicking();

namespace detail {
/// What a finished thread left: its value, or its panic's payload.
template <class T>
struct Packet {
  mutable Option<Result<T, Box<Any>>> result;
};
template <class T>
using Returned = ::std::conditional_t<::std::is_void_v<T>, Unit, T>;
}  // namespace detail

/// Out of line and exported: the inline spawning code calls them, so they
/// are part of the library's binary interface (their names and signatures
/// stay as long as it does).
namespace abi {
/// On the new thread, before the user closure: names it and records its
/// handle and stack guard.
void thread_start(Thread their_thread);
[[noreturn, gnu::cold, gnu::noinline]] void spawn_failed(const io::Error& e, Location loc);
}  // namespace abi

/// Owns a spawned thread; dropping it detaches the thread.
template <class T>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) = delete;

  /// Waits for the thread to finish: its closure's value (`Unit` for a void
  /// closure), or the payload of the panic that ended it.
  Result<detail::Returned<T>, Box<Any>> join() && {
    Option<sys::unix::thread::Thread> native = native_.take();
    ::std::move(*native).join();
    // The thread has finished, and dropped its share of the packet.
    return packet_->result.take().unwrap();
  }
  const Thread& thread() const { return thread_; }
  pthread_t as_pthread_t() const { return native_->id(); }

 private:
  friend class Builder;
  JoinHandle(sys::unix::thread::Thread native, Thread thread, Arc<detail::Packet<detail::Returned<T>>> packet)
      : native_(::std::move(native)), thread_(::std::move(thread)), packet_(::std::move(packet)) {}
  Option<sys::unix::thread::Thread> native_;
  Thread thread_;
  Arc<detail::Packet<detail::Returned<T>>> packet_;
};

/// How a thread is spawned: its name and stack size.
class Builder {
 public:
  Builder() = default;
  Builder name(::kelm::alloc::string::String name) && {
    name_ = ::std::move(name);
    return ::std::move(*this);
  }
  Builder name(Str name) && { return ::std::move(*this).name(::kelm::alloc::string::String::from(name)); }
  /// The stack in bytes (the platform's minimum applies); default `min_stack`.
  Builder stack_size(usize size) && {
    stack_size_ = size;
    return ::std::move(*this);
  }

  /// Starts a thread running `f`.  The OS's refusal comes back as the
  /// error, with `f` dropped unrun.  Panics as `Thread::new_` for a bad name.
  template <class F>
  io::Result<JoinHandle<::std::invoke_result_t<F&>>> spawn(F f, Location loc = Location::caller()) && {
    using R = detail::Returned<::std::invoke_result_t<F&>>;
    const usize stack = stack_size_.is_some() ? *stack_size_ : sys_common::thread::min_stack();
    Thread my_thread = Thread::new_(name_.take(), loc);
    Thread their_thread = my_thread.clone();
    Arc<detail::Packet<R>> my_packet = Arc<detail::Packet<R>>::make();
    Arc<detail::Packet<R>> their_packet = my_packet.clone();
    auto main = [their_thread = ::std::move(their_thread), their_packet = ::std::move(their_packet),
                 f = ::std::move(f)]() mutable {
      abi::thread_start(::std::move(their_thread));
      auto result = panicking::try_([&]() -> decltype(auto) {
        return sys_common::backtrace::__kelm_begin_short_backtrace(::std::move(f));
      });
      their_packet->result = ::std::move(result);
    };
    io::Result<sys::unix::thread::Thread> native =
        sys::unix::thread::Thread::new_(stack, sys::unix::thread::make_main(::std::move(main)));
    if (native.is_err()) return Err(::std::move(native).error());
    return Ok(JoinHandle<::std::invoke_result_t<F&>>(::std::move(native).value(), ::std::move(my_thread),
                                                      ::std::move(my_packet)));
  }

  const Option<::kelm::alloc::string::String>& get_name() const { return name_; }
  const Option<usize>& get_stack_size() const { return stack_size_; }

 private:
  Option<::kelm::alloc::string::String> name_;
  Option<usize> stack_size_;
};

/// `Builder().spawn(f)`; panics "failed to spawn thread: {error:?}" when
/// the OS refuses.
template <class F>
JoinHandle<::std::invoke_result_t<F&>> spawn(F f, Location loc = Location::caller()) {
  auto r = Builder().spawn(::std::move(f), loc);
  if (r.is_err()) [[unlikely]]
    abi::spawn_failed(r.error(), loc);
  return ::std::move(r).value();
}

}  // namespace kelm::std::thread

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::thread::ThreadId> {
  static Result fmt(const ::kelm::std::thread::ThreadId& id, Formatter& f) {
    return f.debug_tuple("ThreadId").field(id.as_u64()).finish();
  }
};
template <>
struct Debug<::kelm::std::thread::Thread> {
  static Result fmt(const ::kelm::std::thread::Thread& t, Formatter& f) {
    return f.debug_struct("Thread").field("id", t.id()).field("name", t.name()).finish();
  }
};
template <>
struct Debug<::kelm::std::thread::Builder> {
  static Result fmt(const ::kelm::std::thread::Builder& b, Formatter& f) {
    return f.debug_struct("Builder").field("name", b.get_name()).field("stack_size", b.get_stack_size()).finish();
  }
};
}  // namespace kelm::core::fmt
