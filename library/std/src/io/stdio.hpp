// The standard streams and the print entry points.
//
//   io::stdout().write_all(bytes);            // locks, line-buffered
//   { io::StdoutLock out = io::stdout().lock(); KELM_WRITE(out, "{}\n", n); }
//   io::String line; io::stdin().read_line(line);
//   KELM_PRINTLN("{} of {}", a, b);           // through `_print`
//
// Standard input is an 8 KiB `BufReader` under a mutex (poison ignored);
// standard output a 1 KiB `LineWriter` and standard error the raw writer,
// each under a re-entrant mutex with a borrow cell, so a `Display` that
// prints to the stream it is being printed to works on the same thread.
// Each handle is created on first use and never destroyed.  A closed
// descriptor (EBADF) reads as end of stream and swallows writes.
#pragma once

#include <atomic>

#include "alloc/src/boxed.hpp"
#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/cell.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "std/src/io/buffered/bufreader.hpp"
#include "std/src/io/buffered/linewriter.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/sync/mutex.hpp"
#include "std/src/sys/unix/stdio.hpp"
#include "std/src/sys_common/remutex.hpp"

namespace kelm::std::io {

/// `Ok(dflt)` when `r` failed with EBADF; `r` unchanged otherwise.
template <class T>
Result<T> handle_ebadf(Result<T> r, T dflt) {
  if (r.is_err() && sys::unix::stdio::is_ebadf(r.error())) return Ok(::std::move(dflt));
  return r;
}

/// Descriptor 0 with the EBADF policy: a closed descriptor is at its end.
class StdinRaw final : public Read {
 public:
  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  Initializer initializer() const override { return Initializer::nop(); }
  /// Bytes read before an EBADF stay in `buf`; the call then reports 0.
  Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) override;
  Result<usize> read_to_string(::kelm::alloc::string::String& buf) override;

 private:
  sys::unix::stdio::Stdin inner_;
};

/// Descriptor 1 or 2 with the EBADF policy: a closed descriptor takes
/// everything.  Every other error (EPIPE included) is passed on.
template <class Raw>
class OutRaw final : public Write {
 public:
  Result<usize> write(Slice<const u8> buf) override { return handle_ebadf(inner_.write(buf), buf.len()); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    usize total = 0;
    for (const IoSlice& b : bufs) total += b.len();
    return handle_ebadf(inner_.write_vectored(bufs), total);
  }
  bool is_write_vectored() const override { return true; }
  Result<Unit> flush() override { return handle_ebadf(inner_.flush(), Unit{}); }
  Result<Unit> write_all(Slice<const u8> buf) override { return handle_ebadf(inner_.write_all(buf), Unit{}); }
  Result<Unit> write_all_vectored(Slice<IoSlice>& bufs) override {
    return handle_ebadf(inner_.write_all_vectored(bufs), Unit{});
  }
  Result<Unit> write_fmt(const ::kelm::core::fmt::Arguments& args) override {
    return handle_ebadf(inner_.write_fmt(args), Unit{});
  }

 private:
  Raw inner_;
};
using StdoutRaw = OutRaw<sys::unix::stdio::Stdout>;
using StderrRaw = OutRaw<sys::unix::stdio::Stderr>;

inline StdinRaw stdin_raw() { return StdinRaw(); }
inline StdoutRaw stdout_raw() { return StdoutRaw(); }
inline StderrRaw stderr_raw() { return StderrRaw(); }

namespace detail {
/// The value inside a stream's re-entrant mutex: the borrow cell supplies
/// the exclusive access the re-entrant lock cannot give.
template <class W>
struct Cell {
  template <class... A>
  explicit Cell(A&&... a) : cell(W(::std::forward<A>(a)...)) {}
  mutable ::kelm::core::cell::RefCell<W> cell;
};
using StdinInner = ::kelm::std::sync::Mutex<BufReader<StdinRaw>>;
using StdoutInner = sys_common::remutex::ReentrantMutex<Cell<LineWriter<StdoutRaw>>>;
using StderrInner = sys_common::remutex::ReentrantMutex<Cell<StderrRaw>>;
}  // namespace detail

/// A held lock of standard input; reads go straight to the buffered reader.
class StdinLock final : public BufRead {
 public:
  Result<usize> read(Slice<u8> buf) override { return inner_->read(buf); }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return inner_->read_vectored(bufs); }
  bool is_read_vectored() const override { return true; }
  Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) override { return inner_->read_to_end(buf); }
  Result<usize> read_to_string(::kelm::alloc::string::String& buf) override { return inner_->read_to_string(buf); }
  Result<Unit> read_exact(Slice<u8> buf) override { return inner_->read_exact(buf); }
  Result<Slice<const u8>> fill_buf() override { return inner_->fill_buf(); }
  void consume(usize amt) override { inner_->consume(amt); }
  Result<usize> read_until(u8 delim, ::kelm::alloc::vec::Vec<u8>& buf) override {
    return inner_->read_until(delim, buf);
  }
  Result<usize> read_line(::kelm::alloc::string::String& buf) override { return inner_->read_line(buf); }

 private:
  friend class Stdin;
  explicit StdinLock(::kelm::std::sync::MutexGuard<BufReader<StdinRaw>> g) : inner_(::std::move(g)) {}
  ::kelm::std::sync::MutexGuard<BufReader<StdinRaw>> inner_;
};

/// A handle of the process-wide standard input.  Each operation locks
/// around the same operation of the buffered reader.
class Stdin final : public Read {
 public:
  /// Never fails: a poisoned mutex is taken all the same.
  StdinLock lock() const;
  /// Appends one line (with its line feed) to `buf`; the count read, 0 at
  /// the end.  `InvalidData` for bytes that are not UTF-8 (`buf` unchanged).
  Result<usize> read_line(::kelm::alloc::string::String& buf) const { return lock().read_line(buf); }
  Result<usize> read(Slice<u8> buf) override { return lock().read(buf); }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return lock().read_vectored(bufs); }
  bool is_read_vectored() const override { return true; }
  Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) override { return lock().read_to_end(buf); }
  Result<usize> read_to_string(::kelm::alloc::string::String& buf) override { return lock().read_to_string(buf); }
  Result<Unit> read_exact(Slice<u8> buf) override { return lock().read_exact(buf); }
  static constexpr i32 as_raw_fd() { return 0; }

 private:
  friend Stdin stdin();
  explicit Stdin(detail::StdinInner* inner) : inner_(inner) {}
  detail::StdinInner* inner_;
};

/// A held lock of standard output (re-entrant: this thread may print while
/// holding it).  Each operation borrows the line writer; re-entering the
/// stream while it is borrowed panics "already borrowed".
class StdoutLock final : public Write {
 public:
  Result<usize> write(Slice<const u8> buf) override { return inner_->cell.borrow_mut()->write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    return inner_->cell.borrow_mut()->write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  /// Sends the buffered bytes, then the raw flush.
  Result<Unit> flush() override { return inner_->cell.borrow_mut()->flush(); }
  Result<Unit> write_all(Slice<const u8> buf) override { return inner_->cell.borrow_mut()->write_all(buf); }
  Result<Unit> write_all_vectored(Slice<IoSlice>& bufs) override {
    return inner_->cell.borrow_mut()->write_all_vectored(bufs);
  }
  /// One formatting run under the held lock; the cell is borrowed for each
  /// piece only, so a `Display` may print to standard output itself.
  Result<Unit> write_fmt(const ::kelm::core::fmt::Arguments& args) override;
  static constexpr i32 as_raw_fd() { return 1; }

 private:
  friend class Stdout;
  explicit StdoutLock(sys_common::remutex::ReentrantMutexGuard<detail::Cell<LineWriter<StdoutRaw>>> g)
      : inner_(::std::move(g)) {}
  sys_common::remutex::ReentrantMutexGuard<detail::Cell<LineWriter<StdoutRaw>>> inner_;
};

/// A handle of the process-wide standard output.  Each operation locks
/// around the same operation of `StdoutLock`.
class Stdout final : public Write {
 public:
  StdoutLock lock() const { return StdoutLock(inner_->lock()); }
  Result<usize> write(Slice<const u8> buf) override { return lock().write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return lock().write_vectored(bufs); }
  bool is_write_vectored() const override { return true; }
  Result<Unit> flush() override { return lock().flush(); }
  Result<Unit> write_all(Slice<const u8> buf) override { return lock().write_all(buf); }
  Result<Unit> write_all_vectored(Slice<IoSlice>& bufs) override { return lock().write_all_vectored(bufs); }
  /// Holds the lock for the whole formatting run.
  Result<Unit> write_fmt(const ::kelm::core::fmt::Arguments& args) override { return lock().write_fmt(args); }
  static constexpr i32 as_raw_fd() { return 1; }

 private:
  friend Stdout stdout();
  explicit Stdout(const detail::StdoutInner* inner) : inner_(inner) {}
  const detail::StdoutInner* inner_;
};

/// A held lock of standard error (re-entrant, unbuffered).
class StderrLock final : public Write {
 public:
  Result<usize> write(Slice<const u8> buf) override { return inner_->cell.borrow_mut()->write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    return inner_->cell.borrow_mut()->write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  /// Borrows and releases the cell; always succeeds.
  Result<Unit> flush() override { return inner_->cell.borrow_mut()->flush(); }
  Result<Unit> write_all(Slice<const u8> buf) override { return inner_->cell.borrow_mut()->write_all(buf); }
  Result<Unit> write_all_vectored(Slice<IoSlice>& bufs) override {
    return inner_->cell.borrow_mut()->write_all_vectored(bufs);
  }
  Result<Unit> write_fmt(const ::kelm::core::fmt::Arguments& args) override;
  static constexpr i32 as_raw_fd() { return 2; }

 private:
  friend class Stderr;
  explicit StderrLock(sys_common::remutex::ReentrantMutexGuard<detail::Cell<StderrRaw>> g) : inner_(::std::move(g)) {}
  sys_common::remutex::ReentrantMutexGuard<detail::Cell<StderrRaw>> inner_;
};

/// A handle of the process-wide standard error.
class Stderr final : public Write {
 public:
  StderrLock lock() const { return StderrLock(inner_->lock()); }
  Result<usize> write(Slice<const u8> buf) override { return lock().write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return lock().write_vectored(bufs); }
  bool is_write_vectored() const override { return true; }
  Result<Unit> flush() override { return lock().flush(); }
  Result<Unit> write_all(Slice<const u8> buf) override { return lock().write_all(buf); }
  Result<Unit> write_all_vectored(Slice<IoSlice>& bufs) override { return lock().write_all_vectored(bufs); }
  Result<Unit> write_fmt(const ::kelm::core::fmt::Arguments& args) override { return lock().write_fmt(args); }
  static constexpr i32 as_raw_fd() { return 2; }

 private:
  friend Stderr stderr();
  explicit Stderr(const detail::StderrInner* inner) : inner_(inner) {}
  const detail::StderrInner* inner_;
};

/// The process-wide standard input, created on first use.
Stdin stdin();
/// The process-wide standard output, created on first use (registering
/// its flush with the runtime's shutdown).
Stdout stdout();
/// The process-wide standard error, created on first use.
Stderr stderr();

/// A capture sink: any writer that may move between threads.
using CaptureSink = ::kelm::alloc::boxed::Box<Write>;

/// Installs `sink` as this thread's capture of printed output and returns
/// the one it replaces (flushed, errors ignored).  Panics "cannot access a
/// Thread Local Storage value during or after destruction" while the
/// thread's values are being destroyed.
Option<CaptureSink> set_print(Option<CaptureSink> sink, Location loc = Location::caller());
/// As `set_print`, for this thread's panic messages.
Option<CaptureSink> set_panic(Option<CaptureSink> sink, Location loc = Location::caller());

/// Writes `args` to this thread's print sink or standard output; panics
/// "failed printing to stdout: {error}" when the write fails.
void _print(const ::kelm::core::fmt::Arguments& args, Location loc = Location::caller());
/// As `_print`, for the panic sink or standard error ("stderr").
void _eprint(const ::kelm::core::fmt::Arguments& args, Location loc = Location::caller());

/// The exit hook of standard output: flushes it and makes it unbuffered.
/// Does nothing when it was never created or another thread holds its
/// lock.  Panics "already borrowed" when this thread is inside a write.
void cleanup();

}  // namespace kelm::std::io

namespace kelm::core::fmt {
#define KELM_STDIO_DEBUG(T)                                                            \
  template <>                                                                          \
  struct Debug<::kelm::std::io::T> {                                                   \
    static Result fmt(const ::kelm::std::io::T&, Formatter& f) { return f.pad(#T " { .. }"); } \
  };
KELM_STDIO_DEBUG(Stdin)
KELM_STDIO_DEBUG(StdinLock)
KELM_STDIO_DEBUG(Stdout)
KELM_STDIO_DEBUG(StdoutLock)
KELM_STDIO_DEBUG(Stderr)
KELM_STDIO_DEBUG(StderrLock)
#undef KELM_STDIO_DEBUG
}  // namespace kelm::core::fmt
