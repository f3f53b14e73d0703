// The platform command: a child process described before it exists, with
// every string already converted to the NUL-terminated form that
// `posix_spawnp`/`execvp` take, so that spawning does no conversion work in
// the child.
//
//   Command cmd(OsStr("ls"));
//   cmd.arg(OsStr("-l"));
//   cmd.env_mut().set(OsStr("LC_ALL"), OsStr("C"));
//
// A string holding a zero byte does not fail the builder call: it is
// recorded as "<string-with-nul>" and sets `saw_nul`, and the spawn fails
// with "nul byte found in provided data".  `argv` always mirrors `args`
// with a trailing null; the pointers stay valid while `args` grows because
// each string owns its own buffer.
#pragma once

#include <utility>

#include "alloc/src/boxed.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/option.hpp"
#include "std/src/ffi/c_str.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/io/error.hpp"
#include "std/src/path.hpp"
#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/pipe.hpp"
#include "std/src/sys_common/process.hpp"

namespace kelm::std::sys::unix::process {

using ::kelm::alloc::boxed::Box;
using ::kelm::alloc::vec::Vec;
using ::kelm::std::ffi::CStr;
using ::kelm::std::ffi::CString;
using ::kelm::std::ffi::OsStr;
using pipe::AnonPipe;

/// A closure run in the child between `fork` and `execvp`.  It runs in a
/// copy of a possibly multi-threaded process: it must not take locks or
/// allocate unless it knows no other thread held them at the fork.
class PreExec {
 public:
  virtual ~PreExec() = default;
  virtual ::kelm::std::io::Result<Unit> call() = 0;
};

template <class F>
class PreExecFn final : public PreExec {
 public:
  explicit PreExecFn(F f) : f_(::std::move(f)) {}
  ::kelm::std::io::Result<Unit> call() override { return f_(); }

 private:
  F f_;
};

/// The owned strings of an argument vector or environment block and the
/// pointer array over them, always ending in a null pointer.
class CStringArray {
 public:
  /// Empty: the pointer list is just the null.
  static CStringArray with_capacity(usize n);
  CStringArray(CStringArray&&) noexcept = default;
  CStringArray& operator=(CStringArray&&) noexcept = default;

  /// Appends `item`; its pointer replaces the trailing null.
  void push(CString item);
  /// The pointer array (for `envp`/`argv`); valid until the next `push`.
  char* const* as_ptr() const { return const_cast<char* const*>(ptrs.as_ptr()); }
  usize len() const { return items.len(); }

  Vec<CString> items;
  Vec<const char*> ptrs;

 private:
  CStringArray() = default;
};

/// The argument pointers handed to the platform: one per argument, then a
/// null pointer.
struct Argv {
  char* const* as_ptr() const { return const_cast<char* const*>(ptrs.as_ptr()); }
  Vec<const char*> ptrs;
};

/// What a child's standard stream is connected to.
class Stdio {
 public:
  enum class Tag : u8 { Inherit, Null, MakePipe, Fd };
  static Stdio inherit() { return Stdio(Tag::Inherit); }
  static Stdio null() { return Stdio(Tag::Null); }
  static Stdio make_pipe() { return Stdio(Tag::MakePipe); }
  /// Owns `fd`; it is closed when this choice is dropped or replaced.
  static Stdio from_fd(fd::FileDesc fd) {
    Stdio s(Tag::Fd);
    s.fd_ = Some(::std::move(fd));
    return s;
  }
  Stdio(Stdio&&) noexcept = default;
  Stdio& operator=(Stdio&&) noexcept = default;

  Tag tag() const { return tag_; }
  /// The owned descriptor of an `Fd` choice.
  const fd::FileDesc& fd() const { return *fd_; }

 private:
  explicit Stdio(Tag t) : tag_(t), fd_(None) {}
  Tag tag_;
  Option<fd::FileDesc> fd_;
};

/// A stream as the child gets it: the parent's own, a descriptor borrowed
/// from the parent, or one made for this spawn (closed in the parent
/// afterwards).
class ChildStdio {
 public:
  enum class Tag : u8 { Inherit, Explicit, Owned };
  static ChildStdio inherit() { return ChildStdio(Tag::Inherit, -1, None); }
  static ChildStdio explicit_(i32 fd) { return ChildStdio(Tag::Explicit, fd, None); }
  static ChildStdio owned(fd::FileDesc fd) {
    i32 raw = fd.raw();
    return ChildStdio(Tag::Owned, raw, Some(::std::move(fd)));
  }
  ChildStdio(ChildStdio&&) noexcept = default;
  ChildStdio& operator=(ChildStdio&&) noexcept = default;

  Tag tag() const { return tag_; }
  /// None for `Inherit`, else the descriptor the child's stream is made from.
  Option<i32> fd() const {
    if (tag_ == Tag::Inherit) return None;
    return Some(fd_);
  }

 private:
  ChildStdio(Tag t, i32 fd, Option<fd::FileDesc> owned) : tag_(t), fd_(fd), owned_(::std::move(owned)) {}
  Tag tag_;
  i32 fd_;
  Option<fd::FileDesc> owned_;
};

/// The parent's ends of the pipes made for one spawn.
struct StdioPipes {
  Option<AnonPipe> stdin;
  Option<AnonPipe> stdout;
  Option<AnonPipe> stderr;
};

/// The child's three streams for one spawn.
struct ChildPipes {
  ChildStdio stdin;
  ChildStdio stdout;
  ChildStdio stderr;
};

struct SetupIo {
  StdioPipes ours;
  ChildPipes theirs;
};

class Command {
 public:
  /// `program`, with itself as argument 0 and nothing else recorded.
  explicit Command(OsStr program);
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept(false) = default;

  /// Appends an argument.
  void arg(OsStr arg);
  /// Replaces argument 0 (the program to run is unchanged).
  void set_arg_0(OsStr arg);
  /// Replaces any earlier working directory.
  void set_cwd(OsStr dir) { cwd = Some(os2c(dir)); }
  void set_uid(u32 id) { uid = Some(id); }
  void set_gid(u32 id) { gid = Some(id); }
  void pre_exec(Box<PreExec> f) { closures.push(::std::move(f)); }
  /// Records a choice; a replaced `Fd` choice is closed.
  void set_stdin(Stdio s) { stdin = Some(::std::move(s)); }
  void set_stdout(Stdio s) { stdout = Some(::std::move(s)); }
  void set_stderr(Stdio s) { stderr = Some(::std::move(s)); }

  ::kelm::std::sys_common::process::CommandEnv& env_mut() { return env; }
  const ::kelm::std::sys_common::process::CommandEnv& get_env() const { return env; }
  bool env_saw_path() const { return env.have_changed_path(); }
  bool get_saw_nul() const { return saw_nul; }

  /// The program without its zero, as an OS string.
  OsStr get_program() const;
  CStr get_program_cstr() const { return program.as_c_str(); }
  const Argv& get_argv() const { return argv; }
  const Vec<CString>& get_args() const { return args; }
  Option<CStr> get_cwd() const {
    if (cwd.is_none()) return None;
    return Some(cwd->as_c_str());
  }
  Option<u32> get_uid() const { return uid; }
  Option<u32> get_gid() const { return gid; }
  Vec<Box<PreExec>>& get_closures() { return closures; }

  /// The child's environment block, or none to inherit the parent's
  /// unchanged.  An entry holding a zero byte is left out and sets
  /// `saw_nul`.
  Option<CStringArray> capture_env();
  /// The streams for one spawn: each recorded choice, else `default_`
  /// (standard input: `Null` unless `needs_stdin`).  A failure closes what
  /// was already made.
  ::kelm::std::io::Result<SetupIo> setup_io(Stdio default_, bool needs_stdin) const;

  CString program;
  Vec<CString> args;
  Argv argv;
  ::kelm::std::sys_common::process::CommandEnv env;
  Option<CString> cwd;
  Option<u32> uid;
  Option<u32> gid;
  bool saw_nul;
  Vec<Box<PreExec>> closures;
  Option<Stdio> stdin;
  Option<Stdio> stdout;
  Option<Stdio> stderr;

 private:
  CString os2c(OsStr s);
};

/// The environment map as a sorted block of "key=value" strings; an entry
/// with a zero byte is left out and sets `saw_nul`.
CStringArray construct_envp(::kelm::std::sys_common::process::EnvMap env, bool& saw_nul);

/// The raw wait status of a child (exit code or terminating signal).
class ExitStatus {
 public:
  constexpr explicit ExitStatus(i32 raw) : raw_(raw) {}
  constexpr i32 raw() const { return raw_; }
  /// The child ended through `exit` (not by a signal).
  constexpr bool exited() const { return (raw_ & 0x7F) == 0; }
  constexpr bool success() const { return (raw_ & ~0x80) == 0; }
  Option<i32> code() const {
    if (!exited()) return None;
    return Some(raw_ >> 8);
  }
  Option<i32> signal() const {
    if (exited()) return None;
    return Some(raw_ & 0x7F);
  }
  /// Killed by a signal and the system wrote a core image.
  constexpr bool core_dumped() const { return !exited() && (raw_ & 0x80) != 0; }
  constexpr bool operator==(const ExitStatus&) const = default;

 private:
  i32 raw_;
};

/// An exit code this process reports (0 to 255).
class ExitCode {
 public:
  constexpr explicit ExitCode(u8 c) : code_(c) {}
  static const ExitCode SUCCESS;
  static const ExitCode FAILURE;
  constexpr i32 as_i32() const { return code_; }
  constexpr bool operator==(const ExitCode&) const = default;

 private:
  u8 code_;
};
inline constexpr ExitCode ExitCode::SUCCESS = ExitCode(0);
inline constexpr ExitCode ExitCode::FAILURE = ExitCode(1);

}  // namespace kelm::std::sys::unix::process

namespace kelm::core::fmt {
/// `[program] arg0 arg1 ...`, each quoted; the bracket only when argument
/// 0 differs from the program.
template <>
struct Debug<::kelm::std::sys::unix::process::Command> {
  static Result fmt(const ::kelm::std::sys::unix::process::Command& c, Formatter& f);
};
/// "exit code: N" or "signal: N" (with " (core dumped)" when it did).
template <>
struct Display<::kelm::std::sys::unix::process::ExitStatus> {
  static Result fmt(const ::kelm::std::sys::unix::process::ExitStatus& s, Formatter& f);
};
template <>
struct Debug<::kelm::std::sys::unix::process::ExitStatus> {
  static Result fmt(const ::kelm::std::sys::unix::process::ExitStatus& s, Formatter& f) {
    return f.debug_tuple("ExitStatus").field(s.raw()).finish();
  }
};
}  // namespace kelm::core::fmt
