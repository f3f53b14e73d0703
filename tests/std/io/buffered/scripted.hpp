// Inner readers and writers whose every call follows a script (take n bytes,
// fail with a kind, panic), recording what each call was offered, and a
// small descriptor-backed reader/writer over pipes.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/panicking.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/sys/unix/fd.hpp"

namespace buffered_test {

using kelm::Ok;
using kelm::Slice;
using kelm::u8;
using kelm::usize;
namespace io = kelm::std::io;

inline Slice<const u8> bytes(const std::string& s) {
  return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size());
}
inline std::string str(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }

/// What one inner call does.
struct Step {
  enum Kind { Take, Fail, Panic } kind = Take;
  usize n = SIZE_MAX;  // Take: at most this many bytes
  io::ErrorKind error = io::ErrorKind::Other;
};
inline Step take(usize n) { return Step{Step::Take, n, {}}; }
inline Step fail(io::ErrorKind k) { return Step{Step::Fail, 0, k}; }
inline Step panics() { return Step{Step::Panic, 0, {}}; }

/// Follows `script` call by call, then takes everything.
class Script {
 public:
  std::vector<Step> steps;
  usize next = 0;
  Step step() { return next < steps.size() ? steps[next++] : take(SIZE_MAX); }
};

/// Error kinds are built from OS codes where one exists, so that tests can
/// check that the inner error comes back unchanged.
inline io::Error make_error(io::ErrorKind k) {
  switch (k) {
    case io::ErrorKind::Interrupted:
      return io::Error::from_raw_os_error(EINTR);
    case io::ErrorKind::WouldBlock:
      return io::Error::from_raw_os_error(EAGAIN);
    case io::ErrorKind::BrokenPipe:
      return io::Error::from_raw_os_error(EPIPE);
    default:
      return io::Error(k);
  }
}

/// A writer that records every call ("w:<bytes>", "v:<slice>|<slice>",
/// "flush") and keeps the bytes it accepted, in order, in `sink`.
class ScriptedWriter final : public io::Write {
 public:
  explicit ScriptedWriter(std::vector<Step> steps = {}, bool vectored = true) : vectored_(vectored) {
    script.steps = std::move(steps);
  }

  io::Result<usize> write(Slice<const u8> b) override {
    calls.push_back("w:" + str(b));
    return offer(str(b));
  }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override {
    if (!vectored_) return io::default_write_vectored(*this, bufs);
    std::string call = "v:", all;
    for (usize i = 0; i < bufs.len(); ++i) {
      if (i) call += "|";
      call += str(bufs[i].as_slice());
      all += str(bufs[i].as_slice());
    }
    calls.push_back(call);
    return offer(all);
  }
  bool is_write_vectored() const override { return vectored_; }
  io::Result<kelm::Unit> flush() override {
    calls.push_back("flush");
    return Ok();
  }

  Script script;
  std::vector<std::string> calls;
  std::string sink;

 private:
  io::Result<usize> offer(const std::string& offered) {
    Step s = script.step();
    if (s.kind == Step::Fail) return kelm::Err(make_error(s.error));
    if (s.kind == Step::Panic) kelm::core::panicking::panic("inner writer panicked");
    usize n = s.n < offered.size() ? s.n : offered.size();
    sink += offered.substr(0, n);
    return Ok(n);
  }
  bool vectored_;
};

/// A reader over `data` whose every call follows a script; records the
/// length and address of each destination it was given.
class ScriptedReader final : public io::Read {
 public:
  explicit ScriptedReader(std::string data, std::vector<Step> steps = {}) : data_(std::move(data)) {
    script.steps = std::move(steps);
  }

  io::Result<usize> read(Slice<u8> buf) override {
    dst_lens.push_back(buf.len());
    dst_ptrs.push_back(buf.as_ptr());
    Step s = script.step();
    if (s.kind == Step::Fail) return kelm::Err(make_error(s.error));
    if (s.kind == Step::Panic) kelm::core::panicking::panic("inner reader panicked");
    usize n = std::min({s.n, buf.len(), data_.size() - pos_});
    if (n) std::memcpy(buf.as_ptr(), data_.data() + pos_, n);
    pos_ += n;
    return Ok(n);
  }

  Script script;
  std::vector<usize> dst_lens;
  std::vector<const u8*> dst_ptrs;

 private:
  std::string data_;
  usize pos_ = 0;
};

/// A reader and writer over one end of a pipe (or any descriptor).
class FdStream final : public io::Read, public io::Write {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  io::Result<usize> read(Slice<u8> buf) override { return note(fd_.read(buf)); }
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return fd_.read_vectored(bufs); }
  bool is_read_vectored() const override { return true; }
  io::Initializer initializer() const override { return io::Initializer::nop(); }
  io::Result<usize> write(Slice<const u8> buf) override { return note(fd_.write(buf)); }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return fd_.write_vectored(bufs); }
  bool is_write_vectored() const override { return true; }
  io::Result<kelm::Unit> flush() override { return Ok(); }
  int raw() const { return fd_.raw(); }
  /// How many reads and writes failed with EINTR.
  int interrupted = 0;

 private:
  io::Result<usize> note(io::Result<usize> r) {
    if (r.is_err() && r.error().kind() == io::ErrorKind::Interrupted) ++interrupted;
    return r;
  }
  kelm::std::sys::unix::fd::FileDesc fd_;
};

/// A pipe, both ends close-on-exec; `r` and `w` are taken by the streams.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
};

/// Reads everything from `fd` until end of stream.
inline std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      return out;
  }
}

/// Sends SIGALRM, whose handler does nothing and which does not restart
/// calls, every `usec` microseconds while it lives, so that blocking reads
/// and writes of the thread that receives it fail with EINTR or return
/// short.  Threads started through `spawn_unsignalled` never receive it.
class InterruptTimer {
 public:
  explicit InterruptTimer(long usec) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++delivered(); };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART
    ::sigaction(SIGALRM, &sa, &old_);
    struct itimerval t {};
    t.it_interval.tv_usec = usec;
    t.it_value.tv_usec = usec;
    ::setitimer(ITIMER_REAL, &t, nullptr);
  }
  ~InterruptTimer() {
    struct itimerval t {};
    ::setitimer(ITIMER_REAL, &t, nullptr);
    ::sigaction(SIGALRM, &old_, nullptr);
  }
  static std::atomic<long>& delivered() {
    static std::atomic<long> n{0};
    return n;
  }

 private:
  struct sigaction old_;
};

template <class F>
std::thread spawn_unsignalled(F&& f) {
  sigset_t alrm, old;
  sigemptyset(&alrm);
  sigaddset(&alrm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alrm, &old);
  std::thread t(std::forward<F>(f));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

inline std::string display(const io::Error& e) {
  auto s = KELM_FORMAT("{}", e);
  return std::string(s.data(), s.len());
}
inline std::string debug(const io::Error& e) {
  auto s = KELM_FORMAT("{:?}", e);
  return std::string(s.data(), s.len());
}

}  // namespace buffered_test
