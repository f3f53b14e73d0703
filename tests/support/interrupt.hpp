// Test helpers for interrupted and partial system calls.
//
//   interrupt::SignalStorm storm;            // this thread gets a signal every 200 us
//   interrupt::Pipe p = interrupt::Pipe::make();
//   interrupt::Feeder feed(p.take_write(), data, 1);   // one byte per write
//   ... read p.read_fd with the code under test ...
//
// `SignalStorm` installs a handler without SA_RESTART, so a call blocked
// in the target thread fails with EINTR (or returns a partial count) at
// every delivery.  `Feeder` and `Drain` sit at the far end of a pipe or
// socket and move bytes a few at a time from threads of their own, so that
// the code under test sees short reads and writes that block part way.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

namespace kelm::test::interrupt {

/// While alive, sends `signal` to `target` every `period`.  The handler
/// only counts; it is installed without SA_RESTART and the previous
/// disposition comes back on destruction, which must run on the target
/// thread (a signal still pending there is taken first).  One storm at a
/// time per signal.
class SignalStorm {
 public:
  explicit SignalStorm(::std::chrono::microseconds period = ::std::chrono::microseconds(200),
                       pthread_t target = pthread_self(), int signal = SIGUSR2);
  ~SignalStorm();
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  /// Signals handled since this storm began (in any thread).
  long delivered() const;

 private:
  int signal_;
  long start_;
  struct sigaction old_;
  ::std::atomic<bool> stop_{false};
  ::std::thread sender_;
};

/// A pipe; both ends close-on-exec.  With `small`, its capacity is the
/// smallest the system allows (one page here), so writers block early.
struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
  static Pipe make(bool small = true);
  /// Hands the end over (the caller closes it).
  int take_read() { return ::std::exchange(read_fd, -1); }
  int take_write() { return ::std::exchange(write_fd, -1); }
  Pipe() = default;
  Pipe(Pipe&& o) noexcept : read_fd(o.take_read()), write_fd(o.take_write()) {}
  Pipe& operator=(Pipe&& o) noexcept;
  ~Pipe();
};

/// A connected pair of local stream sockets with the smallest buffers the
/// system allows; `a` and `b` as the two ends of `Pipe`.
struct SocketPair {
  int a = -1;
  int b = -1;
  static SocketPair make();
  int take_a() { return ::std::exchange(a, -1); }
  int take_b() { return ::std::exchange(b, -1); }
  SocketPair() = default;
  SocketPair(SocketPair&& o) noexcept : a(o.take_a()), b(o.take_b()) {}
  SocketPair& operator=(SocketPair&& o) noexcept;
  ~SocketPair();
};

/// Writes `bytes` to `fd` from a thread, `chunk` bytes per call with
/// `pause` between calls, then closes `fd` (end of stream for the reader).
/// The destructor waits for it: close the reading end first when a test
/// may stop reading early (the writes then fail and the thread ends).
class Feeder {
 public:
  Feeder(int fd, ::std::string bytes, size_t chunk = 1,
         ::std::chrono::microseconds pause = ::std::chrono::microseconds(0));
  ~Feeder();
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;
  /// Waits until everything is written; whether every write succeeded.
  bool finish();

 private:
  ::std::thread thread_;
  ::std::atomic<bool> ok_{true};
};

/// Reads `fd` from a thread, `chunk` bytes per call with `pause` between
/// calls, until end of stream; then closes it.
class Drain {
 public:
  explicit Drain(int fd, size_t chunk = 1, ::std::chrono::microseconds pause = ::std::chrono::microseconds(0));
  ~Drain();
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  /// Waits for end of stream (the writer must have closed its end) and
  /// returns every byte received, in order.
  ::std::string finish();

 private:
  ::std::string got_;
  ::std::thread thread_;
};

/// Pseudo-random bytes (no short period), so that lost, repeated or
/// reordered bytes show.
::std::string pattern(size_t n, unsigned seed = 1);

}  // namespace kelm::test::interrupt
