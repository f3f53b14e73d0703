/*
 * Starts child processes, waits for them and collects their output by wrapping the Unix process
 * layer. The three ways to run a command all go through `sp::spawn`, and its process handle and
 * pipe ends become a `Child`. `output()` and `status()` then consume that child at once, while
 * `spawn()` hands it to the caller. The rest ends or identifies the current process and formats
 * results as text.
 */
#include "std/src/process.hpp"

#include <unistd.h>

#include "core/src/str/converts.hpp"
#include "std/src/rt.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/os.hpp"

namespace kelm::std::process {

namespace io = ::kelm::std::io;
namespace sp = ::kelm::std::sys::unix::process;
using ::kelm::alloc::vec::Vec;

Child::Child(sp::Process p, sp::StdioPipes pipes) : handle(p), stdin(None), stdout(None), stderr(None) {
  // A stream without a pipe stays None, and `wait_with_output` picks its way of reading by that.
  if (pipes.stdin.is_some()) stdin = Some(ChildStdin(::std::move(*pipes.stdin)));
  if (pipes.stdout.is_some()) stdout = Some(ChildStdout(::std::move(*pipes.stdout)));
  if (pipes.stderr.is_some()) stderr = Some(ChildStderr(::std::move(*pipes.stderr)));
}

io::Result<ExitStatus> Child::wait() {
  // Drops our end of the child's input first: a child that reads until end of input would
  // otherwise never exit, and the wait would block forever.
  stdin = None;
  sp::ExitStatus s = KELM_TRY(handle.wait());
  return Ok(ExitStatus(s));
}

// Leaves `stdin` in place, unlike `wait()`, so a caller can poll while still feeding the child.
// None inside Ok means there is no exit status yet.
io::Result<Option<ExitStatus>> Child::try_wait() {
  Option<sp::ExitStatus> s = KELM_TRY(handle.try_wait());
  if (s.is_none()) return Ok(Option<ExitStatus>(None));
  return Ok(Some(ExitStatus(*s)));
}

io::Result<Output> Child::wait_with_output() && {
  stdin = None;
  Vec<u8> out;
  Vec<u8> err;
  if (stdout.is_some() && stderr.is_some()) {
    // Both pipes are drained together. Reading one to its end first could deadlock once the child
    // fills the other and blocks. A read error panics here, while a failed wait is returned.
    sys::unix::pipe::read2(::std::move(stdout->inner), out, ::std::move(stderr->inner), err).unwrap();
  } else if (stdout.is_some()) {
    stdout->inner.read_to_end(out).unwrap();
  } else if (stderr.is_some()) {
    stderr->inner.read_to_end(err).unwrap();
  }
  stdout = None;
  stderr = None;
  ExitStatus status = KELM_TRY(wait());
  return Ok(Output{status, ::std::move(out), ::std::move(err)});
}

io::Result<Child> Command::spawn() {
  sp::Spawned s = KELM_TRY(sp::spawn(inner, sp::Stdio::inherit(), true));
  return Ok(Child(s.process, ::std::move(s.pipes)));
}

io::Result<Output> Command::output() {
  sp::Spawned s = KELM_TRY(sp::spawn(inner, sp::Stdio::make_pipe(), false));
  return Child(s.process, ::std::move(s.pipes)).wait_with_output();
}

io::Result<ExitStatus> Command::status() {
  sp::Spawned s = KELM_TRY(sp::spawn(inner, sp::Stdio::inherit(), true));
  Child child(s.process, ::std::move(s.pipes));
  return child.wait();
}

// Returns only on failure, because a successful exec replaces the process image.
io::Error Command::exec() { return sp::exec(inner, sp::Stdio::inherit()); }

u32 id() { return static_cast<u32>(::getpid()); }
u32 parent_id() { return static_cast<u32>(::getppid()); }

void exit(i32 code) {
  ::kelm::std::rt::cleanup();
  ::kelm::std::sys::unix::os::exit(code);
}

void abort() { ::kelm::std::sys::unix::abort_internal(); }

}  // namespace kelm::std::process

namespace kelm::core::fmt {

Result Display<::kelm::std::process::ExitStatusError>::fmt(const ::kelm::std::process::ExitStatusError& e,
                                                            Formatter& f) {
  return KELM_WRITE(f, "process exited unsuccessfully: {}", e.into_status());
}

namespace {
// A byte vector as text when it is UTF-8, else as the list of its bytes.
struct BytesOrText {
  const ::kelm::alloc::vec::Vec<u8>* v;
};
}  // namespace

template <>
struct Debug<BytesOrText> {
  static Result fmt(const BytesOrText& b, Formatter& f) {
    // The bytes 104, 105 print as the text "hi"; a lone 255 is not valid UTF-8 and prints as a
    // list.
    auto s = ::kelm::core::str::from_utf8(b.v->as_slice());
    if (s.is_ok()) return Debug<Str>::fmt(s.value(), f);
    return Debug<Slice<const u8>>::fmt(b.v->as_slice(), f);
  }
};

Result Debug<::kelm::std::process::Output>::fmt(const ::kelm::std::process::Output& o, Formatter& f) {
  return f.debug_struct("Output")
      .field("status", o.status)
      .field("stdout", BytesOrText{&o.stdout})
      .field("stderr", BytesOrText{&o.stderr})
      .finish();
}

}  // namespace kelm::core::fmt
