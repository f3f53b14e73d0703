// krun: runs a pipeline of two commands, the first one's output feeding the
// second one's input.
//
//   krun 'ls -l' 'sort -k5n'
//
// Each command is split at blanks into a program and its arguments (no
// shell is involved: quotes, globs and "$" have no meaning).  The second
// command's output streams straight to krun's standard output; each
// child's exit status goes to standard error as "krun: 'CMD': STATUS", and
// krun exits with the last child's code (128 + the signal when a signal
// ended it, 127 when it could not be started).
#include <string.h>

#include "std/src/prelude.hpp"
#include "std/src/process.hpp"

using namespace kelm;
namespace io = kelm::std::io;
namespace process = kelm::std::process;
using kelm::std::ffi::OsStr;

namespace {

OsStr word(const char* p, usize n) { return OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(p), n)); }

// The command for `line`, split at blanks; none when it has no word.
Option<process::Command> parse(const char* line) {
  Option<process::Command> cmd = None;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return cmd;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    OsStr w = word(start, usize(p - start));
    if (cmd.is_none()) {
      cmd = Some(process::Command(w));
    } else {
      cmd->arg(w);
    }
  }
}

int code_of(const process::ExitStatus& s) {
  if (s.code().is_some()) return *s.code();
  return 128 + s.signal().unwrap_or(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    KELM_EPRINTLN("usage: krun 'COMMAND ARGS...' 'COMMAND ARGS...'");
    return 2;
  }
  Option<process::Command> first = parse(argv[1]);
  Option<process::Command> second = parse(argv[2]);
  if (first.is_none() || second.is_none()) {
    KELM_EPRINTLN("krun: empty command");
    return 2;
  }

  first->stdout(process::Stdio::piped());
  io::Result<process::Child> producer = first->spawn();
  if (producer.is_err()) {
    KELM_EPRINTLN("krun: '{}': {}", word(argv[1], strlen(argv[1])), producer.error());
    return 127;
  }
  // The second child owns the pipe's read end now; ours is closed, so the
  // first child gets SIGPIPE if the second one stops reading.
  second->stdin(process::Stdio::from(::std::move(*producer.value().stdout)));
  producer.value().stdout = None;
  io::Result<process::Child> consumer = second->spawn();
  // Dropping the command closes its copy of the read end.
  second = None;

  io::Result<process::ExitStatus> s1 = producer.value().wait();
  if (s1.is_ok()) {
    KELM_EPRINTLN("krun: '{}': {}", word(argv[1], strlen(argv[1])), s1.value());
  } else {
    KELM_EPRINTLN("krun: '{}': cannot wait: {}", word(argv[1], strlen(argv[1])), s1.error());
  }
  if (consumer.is_err()) {
    KELM_EPRINTLN("krun: '{}': {}", word(argv[2], strlen(argv[2])), consumer.error());
    return 127;
  }
  io::Result<process::ExitStatus> s2 = consumer.value().wait();
  if (s2.is_err()) {
    KELM_EPRINTLN("krun: '{}': cannot wait: {}", word(argv[2], strlen(argv[2])), s2.error());
    return 1;
  }
  KELM_EPRINTLN("krun: '{}': {}", word(argv[2], strlen(argv[2])), s2.value());
  return code_of(s2.value());
}
