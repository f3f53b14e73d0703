/*
 * Decides from the environment whether a panic prints a backtrace, and prints one. The choice is
 * read once and kept in an atomic code. `print` takes the lock and hands over to `print_fmt`,
 * which walks the stack, resolves each address to symbols and writes those that the style lets
 * through. File names come back through `print_path` to `output_filename`, which shortens paths
 * below the current directory.
 */
#include "std/src/sys_common/backtrace.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kelm::std::sys_common::backtrace {

KelmBacktrace kelm_backtrace_env() {
  // 0: not read yet; 1: runtime disabled; 2: print short; 3: print full.
  static ::std::atomic<usize> ENABLED{0};
  // No lock is taken: threads racing on first use may each read the variable and store a code, and
  // later calls return what was stored.
  switch (ENABLED.load(::std::memory_order_seq_cst)) {
    case 1: return {KelmBacktrace::Kind::RuntimeDisabled, PrintFmt::Short};
    case 2: return {KelmBacktrace::Kind::Print, PrintFmt::Short};
    case 3: return {KelmBacktrace::Kind::Print, PrintFmt::Full};
    default: break;
  }
  const char* value = ::getenv("KELM_BACKTRACE");
  KelmBacktrace choice;
  usize cached;
  // Only the exact texts count: "0" disables, while "00" or "FULL" falls through to the short
  // form.
  if (value == nullptr || ::std::strcmp(value, "0") == 0) {
    choice = {KelmBacktrace::Kind::RuntimeDisabled, PrintFmt::Short};
    cached = 1;
  } else if (::std::strcmp(value, "full") == 0) {
    choice = {KelmBacktrace::Kind::Print, PrintFmt::Full};
    cached = 3;
  } else {
    choice = {KelmBacktrace::Kind::Print, PrintFmt::Short};
    cached = 2;
  }
  ENABLED.store(cached, ::std::memory_order_seq_cst);
  return choice;
}

}  // namespace kelm::std::sys_common::backtrace

// ---------------------------------------------------------------- printing


#include "backtrace/src/backtrace.hpp"
#include "core/src/macros.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/lossy.hpp"
#include "core/src/str/split.hpp"
#include "std/src/env.hpp"
#include "std/src/path.hpp"

namespace kelm::std::sys_common::backtrace {

namespace {
::kelm::std::sys_common::mutex::StaticMutex LOCK;

using ::kelm::backtrace::BytesOrWideString;
using Bytes = Slice<const u8>;

// The current directory, when it can be read (an error is dropped).
struct Cwd {
  // `path` borrows the bytes owned by `dir`, so `dir` must stay alive and unchanged; a copy would
  // still point into the original, hence no copying.
  Option<::kelm::std::path::PathBuf> dir;
  Option<Bytes> path;
  Cwd() {
    auto d = ::kelm::std::env::current_dir();
    if (d.is_ok()) {
      dir = Some(::std::move(d).value());
      path = Some(dir->as_os_str().as_bytes());
    }
  }
  Cwd(const Cwd&) = delete;
};

struct PathContext {
  PrintFmt format;
  Option<Bytes> cwd;
};

// Callback for `PathPrinter`: `context` must point to a `PathContext` that outlives the printing,
// as the local in `print_fmt` does.
core::fmt::Result print_path(const void* context, core::fmt::Formatter& f, const BytesOrWideString& file) {
  const PathContext& c = *static_cast<const PathContext*>(context);
  return output_filename(f, file, c.format, c.cwd);
}

core::fmt::Result print_fmt(core::fmt::Formatter& f, PrintFmt style) {
  const Cwd cwd;
  KELM_TRY(f.write_str("stack backtrace:\n"));
  const PathContext path{style, cwd.path};
  ::kelm::backtrace::BacktraceFmt bt(f, style, ::kelm::backtrace::PathPrinter{&print_path, &path});
  KELM_TRY(bt.add_context());
  const bool shortened = style == PrintFmt::Short;
  // The walk goes from the innermost frame outwards, so a short trace stays silent until the end
  // marker is met, then prints until the begin marker. The markers themselves are not printed.
  bool start = !shortened;
  usize idx = 0;
  core::fmt::Result res = Ok(unit);
  ::kelm::backtrace::trace_unsynchronized([&](const ::kelm::backtrace::Frame& frame) {
    // `idx` also counts silent frames: 0 to 100 pass, so at most 101 frames are examined.
    if (shortened && idx > MAX_NB_FRAMES) return false;
    bool hit = false, stop = false;
    const usize ip = frame.ip();
    ::kelm::backtrace::symbolize::resolve(ip, [&](const ::kelm::backtrace::symbolize::Symbol& symbol) {
      // One address can yield several symbols when calls were inlined, so this closure may run
      // more than once per frame.
      hit = true;
      if (stop) return;
      if (shortened) {
        const auto name = symbol.name();
        const Option<Str> text = name.is_some() ? name->as_str() : Option<Str>(None);
        if (text.is_some()) {
          if (start && text->contains("__kelm_begin_short_backtrace")) {
            stop = true;
            return;
          }
          if (text->contains("__kelm_end_short_backtrace")) {
            start = true;
            return;
          }
        }
      }
      // Checking `res` keeps the first write error while the remaining symbols of this frame still
      // arrive.
      if (start && res.is_ok()) res = bt.frame().symbol(ip, symbol);
    });
    if (stop) return false;
    // Without a symbol the bare address is printed. Overwriting `res` loses nothing, since an
    // earlier error has already ended the walk.
    if (!hit && start) res = bt.frame().print_raw(ip, None, None, None);
    ++idx;
    return res.is_ok();
  });
  KELM_TRY(res);
  KELM_TRY(bt.finish());
  if (shortened) {
    KELM_TRY(f.write_str(
        "note: Some details are omitted, run with `KELM_BACKTRACE=full` for a verbose backtrace.\n"));
  }
  return Ok(unit);
}

}  // namespace

BacktraceLock lock() { return LOCK.lock(); }

core::fmt::Result print(core::fmt::Write& out, PrintFmt format) {
  // Held for the whole walk, as `trace_unsynchronized` does no locking itself. A caller already
  // holding `lock()` would deadlock here.
  const auto guard = lock();
  core::fmt::Formatter f(out);
  return print_fmt(f, format);
}

core::fmt::Result output_filename(core::fmt::Formatter& f, const BytesOrWideString& file, PrintFmt format,
                                  Option<Bytes> cwd) {
  if (file.kind() == BytesOrWideString::Kind::Wide) return f.write_str("<unknown>");
  const Bytes name = file.as_bytes();
  if (format == PrintFmt::Short && !name.is_empty() && name[0] == '/' && cwd.is_some()) {
    // A prefix of whole path components.
    Bytes dir = *cwd;
    while (dir.len() > 1 && dir[dir.len() - 1] == '/') dir = dir.slice_to(dir.len() - 1);
    const bool root = dir.len() == 1 && dir[0] == '/';
    // The byte after the prefix must be a slash: with directory "/work/app", "/work/app/src/m"
    // becomes "./src/m", but "/work/apple/m" stays whole. The root already ends in its slash, so
    // it is exempt.
    if (name.len() >= dir.len() && ::memcmp(name.as_ptr(), dir.as_ptr(), dir.len()) == 0 &&
        (root || name.len() == dir.len() || name[dir.len()] == '/')) {
      Bytes rest = name.slice_from(dir.len());
      while (!rest.is_empty() && rest[0] == '/') rest = rest.slice_from(1);
      // The unchecked conversion below needs valid UTF-8; otherwise the full path is written
      // lossily.
      if (::kelm::core::str::converts::from_utf8(rest).is_ok()) {
        KELM_TRY(f.write_str("./"));
        return f.write_str(Str::from_utf8_unchecked(rest.as_ptr(), rest.len()));
      }
    }
  }
  return core::fmt::Display<::kelm::core::str::lossy::Utf8Lossy>::fmt(::kelm::core::str::lossy::Utf8Lossy::from_bytes(name),
                                                                      f);
}

}  // namespace kelm::std::sys_common::backtrace
