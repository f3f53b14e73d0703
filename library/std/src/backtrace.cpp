#include "std/src/backtrace.hpp"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "backtrace/src/print.hpp"
#include "backtrace/src/symbolize/mod.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/macros.hpp"
#include "core/src/str/converts.hpp"
#include "std/src/env.hpp"
#include "std/src/path.hpp"
#include "std/src/sys_common/backtrace.hpp"

namespace kelm::std::backtrace {

using ::kelm::alloc::vec::Vec;
using Bytes = Slice<const u8>;
namespace bt = ::kelm::backtrace;
namespace sc = ::kelm::std::sys_common::backtrace;

namespace {

struct Guard {
  pthread_mutex_t* m;
  explicit Guard(pthread_mutex_t* mutex) : m(mutex) { ::pthread_mutex_lock(m); }
  ~Guard() { ::pthread_mutex_unlock(m); }
};

// The current directory, when it can be read (an error is dropped).
struct Cwd {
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
  bt::PrintFmt format;
  Option<Bytes> cwd;
};

::kelm::core::fmt::Result print_path(const void* context, ::kelm::core::fmt::Formatter& f,
                                     const bt::BytesOrWideString& file) {
  const PathContext& c = *static_cast<const PathContext*>(context);
  return sc::output_filename(f, file, c.format, c.cwd);
}

// Enabled unless exactly "0"; nothing when unset or not valid UTF-8.
Option<bool> setting(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr) return None;
  if (::kelm::core::str::converts::from_utf8(Bytes(reinterpret_cast<const u8*>(v), ::strlen(v))).is_err()) return None;
  return Some(::strcmp(v, "0") != 0);
}

Vec<u8> owned(Bytes b) { return Vec<u8>::from(b); }

// Frames past the inline ones; out of line so that the per-frame path keeps
// its few values in registers and saves no more than it uses.
[[gnu::noinline, gnu::cold]] void spill(Capture& c, RawFrame f) { c.spill.push(f); }

// Records the next frame walked; panics only when the spill cannot grow.
inline void record(Capture& c, usize ip, usize sp) {
  if (c.walked < Capture::INLINE_FRAMES) [[likely]] {
    c.inline_frames[c.walked] = RawFrame{ip, sp};
  } else {
    spill(c, RawFrame{ip, sp});
  }
  ++c.walked;
}

}  // namespace

bool Backtrace::enabled() {
  // 0: not read yet; 1: disabled; 2: enabled.
  static ::std::atomic<usize> ENABLED{0};
  switch (ENABLED.load(::std::memory_order_seq_cst)) {
    case 1: return false;
    case 2: return true;
    default: break;
  }
  Option<bool> on = setting("KELM_LIB_BACKTRACE");
  if (on.is_none()) on = setting("KELM_BACKTRACE");
  const bool enabled = on.unwrap_or(false);
  ENABLED.store(enabled ? 2 : 1, ::std::memory_order_seq_cst);
  return enabled;
}

// Inlined into both callers, and the walk into it, so that the first frame
// walked is the public call's own and a capture unwinds no frame of its own
// beyond it.
//
// `entry` is the capturing function's entry address.  The frames' symbol
// address is their instruction address here, a return address that never
// equals an entry, so the capturing frame is found by the entry of the
// function it runs, which the unwinder has already looked up for the walk.
// Only the frames up to that one pay for the comparison.
[[gnu::always_inline]] inline Backtrace Backtrace::create(usize entry) {
  // One allocation of under 1 KiB, which the C allocator serves from its
  // small-block cache: the walk records 16-byte (ip, sp) pairs into the
  // capture's own block (the first 48; deeper stacks spill to the heap)
  // rather than 48-byte `BacktraceFrame`s with their empty symbol lists
  // into a buffer of their own, and an unresolved capture drops without
  // walking symbol lists.  `resolve`, which allocates per symbol anyway,
  // builds the frames.
  auto locked = ::kelm::alloc::boxed::Box<Locked>::make();
  Capture& capture = locked->capture;
  Option<usize> start;
  {
    const auto guard = sc::lock();
    bt::trace_unsynchronized([&](const bt::Frame& frame) {
      record(capture, frame.ip(), frame.sp());
      if (start.is_none() && frame.function_start() == entry) start = Some(capture.walked);
      return true;
    });
  }
  if (capture.walked == 0) return Backtrace(BacktraceStatus::Unsupported);
  locked->capture.actual_start = start.unwrap_or(0);
  Backtrace b(BacktraceStatus::Captured);
  b.captured_ = Some(::std::move(locked));
  return b;
}

Backtrace Backtrace::capture() {
  if (!enabled()) return disabled();
  return create(reinterpret_cast<usize>(&Backtrace::capture));
}

Backtrace Backtrace::force_capture() { return create(reinterpret_cast<usize>(&Backtrace::force_capture)); }

void Capture::resolve() {
  if (resolved) return;
  resolved = true;
  frames.reserve_exact(walked);
  for (usize i = 0; i < walked; ++i) {
    const RawFrame& r = i < INLINE_FRAMES ? inline_frames[i] : spill[i - INLINE_FRAMES];
    frames.push(BacktraceFrame{bt::Frame::cloned(r.ip, r.sp), Vec<BacktraceSymbol>()});
  }
  spill = Vec<RawFrame>();
  const auto guard = sc::lock();
  for (BacktraceFrame& frame : frames) {
    bt::symbolize::resolve(frame.frame.ip(), [&](const bt::symbolize::Symbol& s) {
      BacktraceSymbol sym;
      if (auto n = s.name_bytes(); n.is_some()) sym.name = Some(owned(*n));
      if (auto file = s.filename_raw(); file.is_some()) sym.filename = Some(owned(file->as_bytes()));
      sym.lineno = s.lineno();
      frame.symbols.push(::std::move(sym));
    });
  }
}

const Capture* Backtrace::frames() const {
  if (captured_.is_none()) return nullptr;
  Locked& l = **captured_;
  const Guard g(&l.mutex);
  l.capture.resolve();
  return &l.capture;
}

::kelm::core::fmt::Result Backtrace::display(::kelm::core::fmt::Formatter& f) const {
  if (status_ == BacktraceStatus::Unsupported) return f.write_str("unsupported backtrace");
  if (status_ == BacktraceStatus::Disabled) return f.write_str("disabled backtrace");
  Locked& l = **captured_;
  const Guard g(&l.mutex);
  l.capture.resolve();
  const bool full = f.alternate();
  const bt::PrintFmt style = full ? bt::PrintFmt::Full : bt::PrintFmt::Short;
  const Cwd cwd;
  const PathContext path{style, cwd.path};
  bt::BacktraceFmt fmt(f, style, bt::PathPrinter{&print_path, &path});
  KELM_TRY(fmt.add_context());
  const Slice<const BacktraceFrame> frames = l.capture.frames.as_slice();
  for (usize i = full ? 0 : l.capture.actual_start; i < frames.len(); ++i) {
    const BacktraceFrame& frame = frames[i];
    auto ff = fmt.frame();
    if (frame.symbols.is_empty()) KELM_TRY(ff.print_raw(frame.frame.ip(), None, None, None));
    for (const BacktraceSymbol& s : frame.symbols) {
      Option<bt::symbolize::SymbolName> name;
      if (s.name.is_some()) name = Some(bt::symbolize::SymbolName(s.name->as_slice()));
      Option<bt::BytesOrWideString> file;
      if (s.filename.is_some()) file = Some(bt::BytesOrWideString::bytes(s.filename->as_slice()));
      KELM_TRY(ff.print_raw(frame.frame.ip(), name, file, s.lineno));
    }
  }
  return fmt.finish();
}

namespace {
// One symbol's debug entry: "{ fn: "name", file: "path", line: N }".
struct SymbolEntry {
  const BacktraceSymbol* symbol;
  Option<Bytes> cwd;
};
}  // namespace

}  // namespace kelm::std::backtrace

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::backtrace::SymbolEntry> {
  static Result fmt(const ::kelm::std::backtrace::SymbolEntry& e, Formatter& f) {
    namespace bt = ::kelm::backtrace;
    KELM_TRY(f.write_str("{ "));
    if (e.symbol->name.is_some()) {
      KELM_TRY(f.write_str("fn: \""));
      KELM_TRY(KELM_WRITE(f, "{:#}", bt::symbolize::SymbolName(e.symbol->name->as_slice())));
      KELM_TRY(f.write_str("\""));
    } else {
      KELM_TRY(f.write_str("fn: <unknown>"));
    }
    if (e.symbol->filename.is_some()) {
      KELM_TRY(f.write_str(", file: \""));
      KELM_TRY(::kelm::std::sys_common::backtrace::output_filename(
          f, bt::BytesOrWideString::bytes(e.symbol->filename->as_slice()), bt::PrintFmt::Short, e.cwd));
      KELM_TRY(f.write_str("\""));
    }
    if (e.symbol->lineno.is_some()) KELM_TRY(KELM_WRITE(f, ", line: {}", *e.symbol->lineno));
    return f.write_str(" }");
  }
};

Result Debug<::kelm::std::backtrace::BacktraceStatus>::fmt(const ::kelm::std::backtrace::BacktraceStatus& s,
                                                          Formatter& f) {
  switch (s) {
    case ::kelm::std::backtrace::BacktraceStatus::Unsupported: return f.write_str("Unsupported");
    case ::kelm::std::backtrace::BacktraceStatus::Disabled: return f.write_str("Disabled");
    case ::kelm::std::backtrace::BacktraceStatus::Captured: return f.write_str("Captured");
  }
  return Ok(unit);
}
}  // namespace kelm::core::fmt

namespace kelm::std::backtrace {

::kelm::core::fmt::Result Backtrace::debug(::kelm::core::fmt::Formatter& f) const {
  if (status_ == BacktraceStatus::Unsupported) return f.write_str("<unsupported>");
  if (status_ == BacktraceStatus::Disabled) return f.write_str("<disabled>");
  Locked& l = **captured_;
  const Guard g(&l.mutex);
  l.capture.resolve();
  const Cwd cwd;
  KELM_TRY(f.write_str("Backtrace "));
  auto list = f.debug_list();
  const Slice<const BacktraceFrame> frames = l.capture.frames.as_slice();
  for (usize i = l.capture.actual_start; i < frames.len(); ++i) {
    if (frames[i].frame.ip() == 0) continue;
    for (const BacktraceSymbol& s : frames[i].symbols) {
      const SymbolEntry e{&s, cwd.path};
      list.entry(e);
    }
  }
  return list.finish();
}

}  // namespace kelm::std::backtrace
