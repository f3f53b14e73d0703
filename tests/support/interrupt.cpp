/*
 * Signal, descriptor and thread helpers that make system calls under test stop early or move only
 * part of their data. A storm installs a counting handler and then has a thread signal the target
 * until destruction. Pipes and socket pairs own their descriptors until a take call hands one to a
 * Feeder or Drain, whose thread closes it when done. Joining that thread is what makes its result
 * ready to read.
 */
#include "support/interrupt.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kelm::test::interrupt {

namespace {
::std::atomic<long> handled{0};
void on_signal(int) { handled.fetch_add(1, ::std::memory_order_relaxed); }

void must(bool ok, const char* what) {
  if (!ok) {
    ::std::perror(what);
    ::std::abort();
  }
}

// The reset to -1 makes a second call do nothing, and an end already handed over is skipped.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

// The handler's counter is shared by all storms, so start_ records its value here and delivered()
// subtracts it.
SignalStorm::SignalStorm(::std::chrono::microseconds period, pthread_t target, int signal)
    : signal_(signal), start_(handled.load()) {
  struct sigaction sa {};
  sa.sa_handler = &on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocked calls fail with EINTR
  must(::sigaction(signal_, &sa, &old_) == 0, "sigaction");
  // The thread starts only after the handler is in place; the default action of an early signal
  // could end the process.
  sender_ = ::std::thread([this, period, target] {
    while (!stop_.load(::std::memory_order_relaxed)) {
      ::std::this_thread::sleep_for(period);
      ::pthread_kill(target, signal_);
    }
  });
}

SignalStorm::~SignalStorm() {
  // Joining first means the sender can add no further signal while the pending one is taken below.
  stop_.store(true);
  sender_.join();
  // Take a signal still pending here before the old disposition (perhaps
  // the default, which ends the process) comes back.
  sigset_t set, old_mask;
  sigemptyset(&set);
  sigaddset(&set, signal_);
  ::pthread_sigmask(SIG_BLOCK, &set, &old_mask);
  // A zero timeout makes sigtimedwait poll: with nothing pending it fails at once and the loop
  // ends.
  struct timespec zero {};
  while (::sigtimedwait(&set, nullptr, &zero) == signal_) handled.fetch_add(1, ::std::memory_order_relaxed);
  ::sigaction(signal_, &old_, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

long SignalStorm::delivered() const { return handled.load(::std::memory_order_relaxed) - start_; }

Pipe Pipe::make(bool small) {
  int fds[2];
  must(::pipe2(fds, O_CLOEXEC) == 0, "pipe2");
  if (small) (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  Pipe p;
  p.read_fd = fds[0];
  p.write_fd = fds[1];
  return p;
}
Pipe& Pipe::operator=(Pipe&& o) noexcept {
  if (this != &o) {
    close_fd(read_fd);
    close_fd(write_fd);
    // Taking leaves -1 in the source, so its destructor cannot close the descriptors now owned
    // here.
    read_fd = o.take_read();
    write_fd = o.take_write();
  }
  return *this;
}
Pipe::~Pipe() {
  close_fd(read_fd);
  close_fd(write_fd);
}

SocketPair SocketPair::make() {
  int fds[2];
  must(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  for (int fd : fds) {
    int one = 1;  // the system rounds up to its minimum
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &one, sizeof one);
  }
  SocketPair s;
  s.a = fds[0];
  s.b = fds[1];
  return s;
}
SocketPair& SocketPair::operator=(SocketPair&& o) noexcept {
  if (this != &o) {
    close_fd(a);
    close_fd(b);
    a = o.take_a();
    b = o.take_b();
  }
  return *this;
}
SocketPair::~SocketPair() {
  close_fd(a);
  close_fd(b);
}

Feeder::Feeder(int fd, ::std::string bytes, size_t chunk, ::std::chrono::microseconds pause) {
  thread_ = ::std::thread([this, fd, bytes = ::std::move(bytes), chunk, pause] {
    // A reader that went away makes the write fail with EPIPE here instead
    // of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    size_t at = 0;
    while (at < bytes.size()) {
      // The last piece may be shorter: 10 bytes with a chunk of 4 go out as 4, 4 and 2.
      size_t n = bytes.size() - at < chunk ? bytes.size() - at : chunk;
      ssize_t w = ::write(fd, bytes.data() + at, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok_ = false;
        break;
      }
      // Advances by what was accepted, so the rest of a partial write is sent next.
      at += static_cast<size_t>(w);
      if (pause.count() > 0) ::std::this_thread::sleep_for(pause);
    }
    ::close(fd);
  });
}
// The joinable test lets the destructor call this again after a test already has.
bool Feeder::finish() {
  if (thread_.joinable()) thread_.join();
  return ok_;
}
Feeder::~Feeder() { finish(); }

Drain::Drain(int fd, size_t chunk, ::std::chrono::microseconds pause) {
  thread_ = ::std::thread([this, fd, chunk, pause] {
    ::std::string buf(chunk, '\0');
    for (;;) {
      ssize_t r = ::read(fd, buf.data(), chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got_.append(buf.data(), static_cast<size_t>(r));
      if (pause.count() > 0) ::std::this_thread::sleep_for(pause);
    }
    ::close(fd);
  });
}
::std::string Drain::finish() {
  if (thread_.joinable()) thread_.join();
  return got_;
}
Drain::~Drain() { finish(); }

::std::string pattern(size_t n, unsigned seed) {
  ::std::string out(n, '\0');
  // Adding 1 turns seed 0 into state 1; a zero state would stay zero through the shifts and yield
  // only zero bytes.
  unsigned long long x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace kelm::test::interrupt
