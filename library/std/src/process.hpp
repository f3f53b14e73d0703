// Processes: describing, starting and waiting for children; ending this one.
//
//   process::Command cmd("sort");
//   cmd.arg("-n").stdin(process::Stdio::piped()).stdout(process::Stdio::piped());
//   process::Child child = KELM_TRY(cmd.spawn());
//   KELM_TRY(child.stdin->write_all(input));
//   process::Output out = KELM_TRY(child.wait_with_output());
//
//   process::exit(2);    // runs the runtime's cleanup, then exits with 2
//   process::abort();    // ends at once, with SIGABRT
//
// A `Command` is only built up: spawning does not consume it and may be
// repeated; the environment and the streams are prepared anew each time.
// Arguments and environment reach the child as separate strings, never
// through a shell.  A string with a zero byte is accepted by the builder
// and makes every spawn fail with `InvalidInput` "nul byte found in
// provided data".  Dropping a `Child` neither waits for nor kills it.
#pragma once

// The C library may define `stdin`/`stdout`/`stderr` as macros; including
// it here makes every user of these members see the same names.
#include <stdio.h>

#include <utility>

#include "alloc/src/vec.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/primitive.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/fs.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/mod.hpp"
#include "std/src/path.hpp"
#include "std/src/sys/unix/pipe.hpp"
#include "std/src/sys/unix/process/process_common.hpp"
#include "std/src/sys/unix/process/process_unix.hpp"
#include "std/src/sys_common/process.hpp"

namespace kelm::std::process {

using ::kelm::std::ffi::OsStr;
using ::kelm::std::sys_common::process::CommandEnvs;

/// The writing end of a child's standard input.  Dropping it closes the
/// pipe, so the child sees end of input.
class ChildStdin final : public ::kelm::std::io::Write {
 public:
  explicit ChildStdin(sys::unix::pipe::AnonPipe p) : inner(::std::move(p)) {}
  ChildStdin(ChildStdin&&) noexcept = default;
  ChildStdin& operator=(ChildStdin&&) noexcept = default;
  ::kelm::std::io::Result<usize> write(Slice<const u8> buf) override { return inner.write(buf); }
  ::kelm::std::io::Result<usize> write_vectored(Slice<const ::kelm::std::io::IoSlice> bufs) override {
    return inner.write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  ::kelm::std::io::Result<Unit> flush() override { return Ok(); }
  i32 as_raw_fd() const { return inner.fd().raw(); }

  sys::unix::pipe::AnonPipe inner;
};

/// The reading end of a child's standard output or error.
template <int Which>
class ChildReader final : public ::kelm::std::io::Read {
 public:
  explicit ChildReader(sys::unix::pipe::AnonPipe p) : inner(::std::move(p)) {}
  ChildReader(ChildReader&&) noexcept = default;
  ChildReader& operator=(ChildReader&&) noexcept = default;
  ::kelm::std::io::Result<usize> read(Slice<u8> buf) override { return inner.read(buf); }
  ::kelm::std::io::Result<usize> read_vectored(Slice<::kelm::std::io::IoSliceMut> bufs) override {
    return inner.read_vectored(bufs);
  }
  bool is_read_vectored() const override { return true; }
  ::kelm::std::io::Initializer initializer() const override { return ::kelm::std::io::Initializer::nop(); }
  ::kelm::std::io::Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) override {
    return inner.read_to_end(buf);
  }
  i32 as_raw_fd() const { return inner.fd().raw(); }

  sys::unix::pipe::AnonPipe inner;
};
using ChildStdout = ChildReader<1>;
using ChildStderr = ChildReader<2>;

/// What a child's standard stream is connected to.
class Stdio {
 public:
  /// The parent's own stream.
  static Stdio inherit() { return Stdio(sys::unix::process::Stdio::inherit()); }
  /// "/dev/null".
  static Stdio null() { return Stdio(sys::unix::process::Stdio::null()); }
  /// A new pipe; the parent's end appears in `Child`.
  static Stdio piped() { return Stdio(sys::unix::process::Stdio::make_pipe()); }
  /// Gives the descriptor of `f` to the child (owned by the choice).
  static Stdio from(::kelm::std::fs::File&& f) { return from_fd(::std::move(f).into_raw_fd()); }
  static Stdio from(ChildStdin&& p) { return from_pipe(::std::move(p.inner)); }
  static Stdio from(ChildStdout&& p) { return from_pipe(::std::move(p.inner)); }
  static Stdio from(ChildStderr&& p) { return from_pipe(::std::move(p.inner)); }
  static Stdio from_pipe(sys::unix::pipe::AnonPipe&& p) {
    return Stdio(sys::unix::process::Stdio::from_fd(::std::move(p).into_fd()));
  }
  /// Takes ownership of the open descriptor `fd`.
  static Stdio from_fd(i32 fd) { return Stdio(sys::unix::process::Stdio::from_fd(sys::unix::fd::FileDesc(fd))); }

  Stdio(Stdio&&) noexcept = default;
  Stdio& operator=(Stdio&&) noexcept = default;

  sys::unix::process::Stdio inner;

 private:
  explicit Stdio(sys::unix::process::Stdio s) : inner(::std::move(s)) {}
};

class ExitStatusError;

/// How a child ended: the raw wait status.
class ExitStatus {
 public:
  explicit ExitStatus(sys::unix::process::ExitStatus s) : inner(s) {}
  /// From a raw wait status word.
  static ExitStatus from_raw(i32 raw) { return ExitStatus(sys::unix::process::ExitStatus(raw)); }
  /// Exited with code 0.
  bool success() const { return inner.success(); }
  /// The exit code; none when a signal ended the child.
  Option<i32> code() const { return inner.code(); }
  /// The terminating signal; none when the child exited.
  Option<i32> signal() const { return inner.signal(); }
  bool core_dumped() const { return inner.core_dumped(); }
  i32 into_raw() const { return inner.raw(); }
  /// Ok on success, else the status as an error.
  ::kelm::core::result::Result<Unit, ExitStatusError> exit_ok() const;
  bool operator==(const ExitStatus&) const = default;

  sys::unix::process::ExitStatus inner;
};

/// A status that was not success.
class ExitStatusError {
 public:
  explicit ExitStatusError(ExitStatus s) : status_(s) {}
  ExitStatus into_status() const { return status_; }
  /// The non-zero exit code; none when a signal ended the child.
  Option<i32> code() const { return status_.code(); }
  Option<i32> signal() const { return status_.signal(); }

 private:
  ExitStatus status_;
};

inline ::kelm::core::result::Result<Unit, ExitStatusError> ExitStatus::exit_ok() const {
  if (success()) return Ok();
  return Err(ExitStatusError(*this));
}

/// The code this process reports when it ends (0 to 255).
class ExitCode {
 public:
  constexpr explicit ExitCode(u8 c) : inner(c) {}
  static const ExitCode SUCCESS;
  static const ExitCode FAILURE;
  constexpr i32 as_i32() const { return inner.as_i32(); }
  constexpr bool operator==(const ExitCode&) const = default;

  sys::unix::process::ExitCode inner;
};
inline constexpr ExitCode ExitCode::SUCCESS = ExitCode(0);
inline constexpr ExitCode ExitCode::FAILURE = ExitCode(1);

/// What `output` collected.
struct Output {
  ExitStatus status;
  ::kelm::alloc::vec::Vec<u8> stdout;
  ::kelm::alloc::vec::Vec<u8> stderr;
};

/// A started child and the parent's ends of its pipes (present exactly for
/// the streams that were `piped`).
class Child {
 public:
  Child(sys::unix::process::Process p, sys::unix::process::StdioPipes pipes);
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  /// The child's process id.
  u32 id() const { return handle.id(); }
  /// Sends `SIGKILL`; fails with `InvalidInput` once the child was reaped.
  ::kelm::std::io::Result<Unit> kill() { return handle.kill(); }
  /// Closes `stdin`, then waits; a second call returns the same status.
  ::kelm::std::io::Result<ExitStatus> wait();
  /// The status if the child has ended, none while it runs.
  ::kelm::std::io::Result<Option<ExitStatus>> try_wait();
  /// Closes `stdin`, reads `stdout` and `stderr` to their ends (both at
  /// once), then waits.  Panics when reading fails.
  ::kelm::std::io::Result<Output> wait_with_output() &&;

  sys::unix::process::Process handle;
  Option<ChildStdin> stdin;
  Option<ChildStdout> stdout;
  Option<ChildStderr> stderr;
};

/// The arguments after argument 0, as OS strings; exact length.
class CommandArgs : public ::kelm::core::iter::RangeFor<CommandArgs> {
 public:
  using Item = OsStr;
  CommandArgs(const ::kelm::std::ffi::CString* begin, const ::kelm::std::ffi::CString* end) : cur_(begin), end_(end) {}
  Option<OsStr> next() {
    if (cur_ == end_) return None;
    return Some(OsStr::from_bytes((cur_++)->as_bytes()));
  }
  Option<OsStr> next_back() {
    if (cur_ == end_) return None;
    return Some(OsStr::from_bytes((--end_)->as_bytes()));
  }
  usize len() const { return static_cast<usize>(end_ - cur_); }
  ::kelm::core::iter::SizeHint size_hint() const { return {len(), Some(len())}; }

 private:
  const ::kelm::std::ffi::CString* cur_;
  const ::kelm::std::ffi::CString* end_;
};

class Command {
 public:
  /// Runs `program` (searched in `PATH` when it has no "/"), with itself
  /// as argument 0, the parent's environment, directory and streams.
  explicit Command(OsStr program) : inner(program) {}
  template <usize N>
  explicit Command(const char (&program)[N]) : inner(OsStr(program)) {}
  static Command new_(OsStr program) { return Command(program); }
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept(false) = default;

  Command& arg(OsStr a) {
    inner.arg(a);
    return *this;
  }
  /// Appends each element of `r` (anything convertible to `OsStr`).
  template <class R>
  Command& args(R&& r) {
    for (auto&& a : r) inner.arg(OsStr(a));
    return *this;
  }
  Command& env(OsStr key, OsStr value) {
    inner.env_mut().set(key, value);
    return *this;
  }
  /// Sets each (key, value) pair of `r`.
  template <class R>
  Command& envs(R&& r) {
    for (auto&& kv : r) inner.env_mut().set(OsStr(kv.first), OsStr(kv.second));
    return *this;
  }
  Command& env_remove(OsStr key) {
    inner.env_mut().remove(key);
    return *this;
  }
  /// The child starts from an empty environment; forgets earlier changes.
  Command& env_clear() {
    inner.env_mut().clear();
    return *this;
  }
  /// The child's working directory (a relative program is then searched
  /// from it by the platform); replaces any earlier one.
  Command& current_dir(::kelm::std::path::Path dir) {
    inner.set_cwd(dir.as_os_str());
    return *this;
  }
  Command& stdin(Stdio s) {
    inner.set_stdin(::std::move(s.inner));
    return *this;
  }
  Command& stdout(Stdio s) {
    inner.set_stdout(::std::move(s.inner));
    return *this;
  }
  Command& stderr(Stdio s) {
    inner.set_stderr(::std::move(s.inner));
    return *this;
  }
  /// The child switches to this user (after dropping its supplementary
  /// groups) before the program starts.
  Command& uid(u32 id) {
    inner.set_uid(id);
    return *this;
  }
  Command& gid(u32 id) {
    inner.set_gid(id);
    return *this;
  }
  /// Runs `f` (returning `io::Result<Unit>`) in the child after `fork`,
  /// in registration order; an error fails the spawn (`EINVAL` when it has
  /// no OS number).  `f` runs in a copy of a possibly multi-threaded
  /// process: it must not allocate or take locks.
  template <class F>
  Command& pre_exec(F f) {
    using Fn = sys::unix::process::PreExecFn<F>;
    inner.pre_exec(::kelm::alloc::boxed::Box<sys::unix::process::PreExec>(
        ::kelm::alloc::boxed::Box<Fn>::make(::std::move(f))));
    return *this;
  }
  /// Argument 0 as the child sees it; the program run is unchanged.
  Command& arg0(OsStr a) {
    inner.set_arg_0(a);
    return *this;
  }

  /// Starts the child with unset streams inherited.
  ::kelm::std::io::Result<Child> spawn();
  /// Runs the child with unset output streams piped and standard input on
  /// "/dev/null", and collects everything it writes.
  ::kelm::std::io::Result<Output> output();
  /// Runs the child with unset streams inherited and waits for it.
  ::kelm::std::io::Result<ExitStatus> status();
  /// Replaces this process by the program; returns only the error.
  ::kelm::std::io::Error exec();

  OsStr get_program() const { return inner.get_program(); }
  CommandArgs get_args() const {
    const auto& a = inner.get_args();
    return CommandArgs(a.begin() + 1, a.end());
  }
  CommandEnvs get_envs() const { return inner.get_env().iter(); }
  Option<::kelm::std::path::Path> get_current_dir() const {
    Option<::kelm::std::ffi::CStr> c = inner.get_cwd();
    if (c.is_none()) return None;
    return Some(::kelm::std::path::Path(OsStr::from_bytes(c->to_bytes())));
  }

  sys::unix::process::Command inner;
};

/// This process's id.
u32 id();
/// The parent process's id.
u32 parent_id();

/// Runs the runtime's one-time cleanup (flushing standard output among the
/// exit hooks), then ends the process with `code`.  Destructors of the
/// calling thread's frames do not run.
[[noreturn]] void exit(i32 code);

/// Ends the process at once through the platform's `abort`: no cleanup,
/// no exit hooks.
[[noreturn]] void abort();

}  // namespace kelm::std::process

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::process::Command> {
  static Result fmt(const ::kelm::std::process::Command& c, Formatter& f) {
    return Debug<::kelm::std::sys::unix::process::Command>::fmt(c.inner, f);
  }
};
template <>
struct Debug<::kelm::std::process::CommandArgs> {
  static Result fmt(const ::kelm::std::process::CommandArgs& a, Formatter& f) {
    auto copy = a;
    return f.debug_struct("CommandArgs").field("inner", DebugEntries{copy}).finish();
  }
  struct DebugEntries {
    ::kelm::std::process::CommandArgs it;
  };
};
template <>
struct Debug<Debug<::kelm::std::process::CommandArgs>::DebugEntries> {
  static Result fmt(const Debug<::kelm::std::process::CommandArgs>::DebugEntries& e, Formatter& f) {
    auto copy = e.it;
    return f.debug_list().entries(copy).finish();
  }
};
template <>
struct Debug<::kelm::std::process::Stdio> {
  static Result fmt(const ::kelm::std::process::Stdio&, Formatter& f) { return f.write_str("Stdio { .. }"); }
};
template <>
struct Debug<::kelm::std::process::ChildStdin> {
  static Result fmt(const ::kelm::std::process::ChildStdin&, Formatter& f) {
    return f.write_str("ChildStdin { .. }");
  }
};
template <>
struct Debug<::kelm::std::process::ChildStdout> {
  static Result fmt(const ::kelm::std::process::ChildStdout&, Formatter& f) {
    return f.write_str("ChildStdout { .. }");
  }
};
template <>
struct Debug<::kelm::std::process::ChildStderr> {
  static Result fmt(const ::kelm::std::process::ChildStderr&, Formatter& f) {
    return f.write_str("ChildStderr { .. }");
  }
};
/// "exit code: N" or "signal: N".
template <>
struct Display<::kelm::std::process::ExitStatus> {
  static Result fmt(const ::kelm::std::process::ExitStatus& s, Formatter& f) {
    return Display<::kelm::std::sys::unix::process::ExitStatus>::fmt(s.inner, f);
  }
};
template <>
struct Debug<::kelm::std::process::ExitStatus> {
  static Result fmt(const ::kelm::std::process::ExitStatus& s, Formatter& f) {
    return f.debug_tuple("ExitStatus").field(s.inner).finish();
  }
};
/// "process exited unsuccessfully: " and the status.
template <>
struct Display<::kelm::std::process::ExitStatusError> {
  static Result fmt(const ::kelm::std::process::ExitStatusError& e, Formatter& f);
};
template <>
struct Debug<::kelm::std::process::ExitStatusError> {
  static Result fmt(const ::kelm::std::process::ExitStatusError& e, Formatter& f) {
    return f.debug_tuple("ExitStatusError").field(e.into_status()).finish();
  }
};
template <>
struct Debug<::kelm::std::process::ExitCode> {
  static Result fmt(const ::kelm::std::process::ExitCode& c, Formatter& f) {
    return f.debug_tuple("ExitCode").field(c.as_i32()).finish();
  }
};
template <>
struct Debug<::kelm::std::process::Child> {
  static Result fmt(const ::kelm::std::process::Child& c, Formatter& f) {
    return f.debug_struct("Child").field("stdin", c.stdin).field("stdout", c.stdout).field("stderr", c.stderr).finish();
  }
};
/// The streams as text when they are UTF-8, else as lists of bytes.
template <>
struct Debug<::kelm::std::process::Output> {
  static Result fmt(const ::kelm::std::process::Output& o, Formatter& f);
};
}  // namespace kelm::core::fmt
