/*
 * Gathers what a child process is started with: argument and environment arrays for exec, and a
 * descriptor for each standard stream. `Command` owns the strings in `args`, while `argv.ptrs`
 * holds matching pointers ended by a null, so both must change together. A string with an inner
 * NUL does not fail at once; it sets `saw_nul` and building goes on. `setup_io` turns each
 * stream's setting into a child side and, for pipes, a parent side. The formatters at the end
 * print a command and an exit status.
 */
#include "std/src/sys/unix/process/process_common.hpp"

#include "std/src/sys/unix/fs.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::process {

namespace io = ::kelm::std::io;
using ::kelm::std::ffi::OsString;

// The extra slot is for the closing null, present from the start: an empty array is already a
// valid list, and `push` can overwrite the last slot.
CStringArray CStringArray::with_capacity(usize n) {
  CStringArray a;
  a.items = Vec<CString>::with_capacity(n);
  a.ptrs = Vec<const char*>::with_capacity(n + 1);
  a.ptrs.push(nullptr);
  return a;
}

void CStringArray::push(CString item) {
  // Reserve both first, so that a failed growth leaves the two in step.
  items.reserve(1);
  ptrs.reserve(1);
  // The new pointer replaces the null and another null follows: [a, null] becomes [a, b, null]. It
  // stays valid after the move below only because moving a CString leaves its bytes in place.
  ptrs[ptrs.len() - 1] = item.as_ptr();
  ptrs.push(nullptr);
  items.push(::std::move(item));
}

// Returns a placeholder for a string with an inner NUL, so callers need no error path; `saw_nul`
// is the only record of it.
CString Command::os2c(OsStr s) {
  auto r = CString::new_(s.as_bytes());
  if (r.is_ok()) return ::std::move(r).value();
  saw_nul = true;
  return CString::new_("<string-with-nul>").unwrap();
}

Command::Command(OsStr program_)
    : program(), args(), argv(), env(), cwd(None), uid(None), gid(None), saw_nul(false), closures(),
      stdin(None), stdout(None), stderr(None) {
  program = os2c(program_);
  args.push(program.clone());
  // Two slots: the program name as argument 0 and the null. `argv.items` stays unused, since
  // `args` owns the strings.
  argv.ptrs.reserve_exact(2);
  argv.ptrs.push(args[0].as_ptr());
  argv.ptrs.push(nullptr);
}

void Command::arg(OsStr a) {
  CString c = os2c(a);
  // Reserve both first, so that a failed growth leaves them in step.
  args.reserve(1);
  argv.ptrs.reserve(1);
  argv.ptrs[argv.ptrs.len() - 1] = c.as_ptr();
  argv.ptrs.push(nullptr);
  args.push(::std::move(c));
}

// Changes only what the child sees as its name; `program` is untouched. The pointer is replaced
// before the assignment drops the old string.
void Command::set_arg_0(OsStr a) {
  CString c = os2c(a);
  argv.ptrs[0] = c.as_ptr();
  args[0] = ::std::move(c);
}

OsStr Command::get_program() const { return OsStr::from_bytes(program.as_bytes()); }

CStringArray construct_envp(::kelm::std::sys_common::process::EnvMap env, bool& saw_nul) {
  CStringArray result = CStringArray::with_capacity(env.len());
  auto it = ::std::move(env).into_iter();
  for (auto kv = it.next(); kv.is_some(); kv = it.next()) {
    Vec<u8> bytes = ::std::move(kv->first).into_vec();
    // Room for "=", the value and the closing NUL: key "A" with value "bc" needs 2 + 2 more bytes.
    bytes.reserve_exact(kv->second.len() + 2);
    bytes.push(u8('='));
    bytes.extend_from_slice(kv->second.as_bytes());
    auto c = CString::new_(::std::move(bytes));
    if (c.is_ok()) {
      result.push(::std::move(c).value());
    } else {
      // The entry is left out of the array, not replaced by a placeholder.
      saw_nul = true;
    }
  }
  return result;
}

Option<CStringArray> Command::capture_env() {
  Option<::kelm::std::sys_common::process::EnvMap> map = env.capture_if_changed();
  if (map.is_none()) return None;
  return Some(construct_envp(::std::move(*map), saw_nul));
}

namespace {

struct Prepared {
  ChildStdio child;
  Option<AnonPipe> ours;
};

// `readable` is the child's view: true for stdin, which the child reads, so the parent keeps the
// write end of a pipe.
io::Result<Prepared> to_child_stdio(const Stdio& s, bool readable) {
  switch (s.tag()) {
    case Stdio::Tag::Inherit:
      return Ok(Prepared{ChildStdio::inherit(), None});
    case Stdio::Tag::Fd: {
      // A standard descriptor given as a child's stream would be overwritten
      // while the three are rearranged (say, stdout and stderr swapped), so
      // the child gets a copy above 2.
      i32 raw = s.fd().raw();
      if (raw >= 0 && raw <= 2) {
        fd::FileDesc copy = KELM_TRY(s.fd().duplicate());
        return Ok(Prepared{ChildStdio::owned(::std::move(copy)), None});
      }
      // Only the number is passed on; the `Stdio` still owns the descriptor.
      return Ok(Prepared{ChildStdio::explicit_(raw), None});
    }
    case Stdio::Tag::MakePipe: {
      // `anon_pipe` takes `ENV_LOCK`, so the caller must not already hold it.
      pipe::Pipes p = KELM_TRY(pipe::anon_pipe());
      if (readable) return Ok(Prepared{ChildStdio::owned(::std::move(p.read).into_fd()), Some(::std::move(p.write))});
      return Ok(Prepared{ChildStdio::owned(::std::move(p.write).into_fd()), Some(::std::move(p.read))});
    }
    case Stdio::Tag::Null: {
      fs::OpenOptions opts;
      opts.set_read(readable);
      opts.set_write(!readable);
      fs::File f = KELM_TRY(fs::File::open_c(CStr::from_bytes_with_nul_unchecked(
          Slice<const u8>(reinterpret_cast<const u8*>("/dev/null"), sizeof "/dev/null")), opts));
      return Ok(Prepared{ChildStdio::owned(::std::move(f).into_fd()), None});
    }
  }
  KELM_UNREACHABLE();
}

}  // namespace

io::Result<SetupIo> Command::setup_io(Stdio default_, bool needs_stdin) const {
  Stdio null_in = Stdio::null();
  // An unset stdin follows the default only if `needs_stdin` is true; otherwise the child reads
  // from the null device.
  const Stdio& in = stdin.is_some() ? *stdin : (needs_stdin ? default_ : null_in);
  const Stdio& out = stdout.is_some() ? *stdout : default_;
  const Stdio& err = stderr.is_some() ? *stderr : default_;
  // Each `KELM_TRY` return drops what was made before it.
  Prepared i = KELM_TRY(to_child_stdio(in, true));
  Prepared o = KELM_TRY(to_child_stdio(out, false));
  Prepared e = KELM_TRY(to_child_stdio(err, false));
  return Ok(SetupIo{StdioPipes{::std::move(i.ours), ::std::move(o.ours), ::std::move(e.ours)},
                    ChildPipes{::std::move(i.child), ::std::move(o.child), ::std::move(e.child)}});
}

}  // namespace kelm::std::sys::unix::process

namespace kelm::core::fmt {

using ::kelm::std::sys::unix::process::Command;
using ::kelm::std::sys::unix::process::ExitStatus;

Result Debug<Command>::fmt(const Command& c, Formatter& f) {
  // The program is shown in brackets only when `set_arg_0` made argument 0 differ from it.
  if (c.program.as_c_str() != c.args[0].as_c_str()) {
    KELM_TRY(f.write_str("["));
    KELM_TRY(Debug<::kelm::std::ffi::CString>::fmt(c.program, f));
    KELM_TRY(f.write_str("] "));
  }
  KELM_TRY(Debug<::kelm::std::ffi::CString>::fmt(c.args[0], f));
  for (usize i = 1; i < c.args.len(); ++i) {
    KELM_TRY(f.write_str(" "));
    KELM_TRY(Debug<::kelm::std::ffi::CString>::fmt(c.args[i], f));
  }
  return Ok();
}

Result Display<ExitStatus>::fmt(const ExitStatus& s, Formatter& f) {
  if (s.exited()) return KELM_WRITE(f, "exit code: {}", *s.code());
  // Tested before the plain signal case, which would otherwise hide the core dump.
  if (s.core_dumped()) return KELM_WRITE(f, "signal: {} (core dumped)", *s.signal());
  return KELM_WRITE(f, "signal: {}", *s.signal());
}

}  // namespace kelm::core::fmt
