// The frame formatter: the exact lines of a printed backtrace.
//
//   BacktraceFmt fmt(f, PrintFmt::Short, path_printer);
//   { auto frame = fmt.frame(); frame.symbol(ip, symbol); }  // "   0: name\n             at file:line\n"
//
// A `BacktraceFrameFmt` prints one frame's symbols (the first with the
// frame index, inlined ones indented below it); dropping it advances the
// index.
#pragma once

#include "backtrace/src/symbolize/mod.hpp"
#include "backtrace/src/types.hpp"
#include "core/src/fmt/mod.hpp"

namespace kelm::backtrace {

enum class PrintFmt : u8 { Short = 0, Full = 1 };

inline constexpr usize HEX_WIDTH = 18;  // "0x" and 16 hex digits

/// Writes a file name (for example shortened against a directory).
struct PathPrinter {
  ::kelm::core::fmt::Result (*print)(const void* context, ::kelm::core::fmt::Formatter& f,
                                     const BytesOrWideString& file);
  const void* context;
};

class BacktraceFrameFmt;

class BacktraceFmt {
 public:
  BacktraceFmt(::kelm::core::fmt::Formatter& f, PrintFmt style, PathPrinter path)
      : f_(&f), style_(style), path_(path) {}
  /// Nothing on this platform.
  ::kelm::core::fmt::Result add_context() { return Ok(unit); }
  ::kelm::core::fmt::Result finish() { return Ok(unit); }
  /// The formatter of the next frame.
  BacktraceFrameFmt frame();
  usize frame_index() const { return frame_index_; }
  PrintFmt style() const { return style_; }

 private:
  friend class BacktraceFrameFmt;
  ::kelm::core::fmt::Formatter* f_;
  PrintFmt style_;
  PathPrinter path_;
  usize frame_index_ = 0;
};

class BacktraceFrameFmt {
 public:
  explicit BacktraceFrameFmt(BacktraceFmt& fmt) : fmt_(&fmt) {}
  BacktraceFrameFmt(BacktraceFrameFmt&& o) noexcept : fmt_(o.fmt_), symbol_index_(o.symbol_index_) { o.fmt_ = nullptr; }
  BacktraceFrameFmt(const BacktraceFrameFmt&) = delete;
  BacktraceFrameFmt& operator=(const BacktraceFrameFmt&) = delete;
  ~BacktraceFrameFmt() {
    if (fmt_ != nullptr) ++fmt_->frame_index_;
  }

  /// One resolved symbol of the frame at `ip`.
  ::kelm::core::fmt::Result symbol(usize ip, const symbolize::Symbol& symbol);
  /// One entry from its parts.
  ::kelm::core::fmt::Result print_raw(usize ip, Option<symbolize::SymbolName> name, Option<BytesOrWideString> file,
                                      Option<u32> line);

 private:
  BacktraceFmt* fmt_;
  usize symbol_index_ = 0;
};

inline BacktraceFrameFmt BacktraceFmt::frame() { return BacktraceFrameFmt(*this); }

}  // namespace kelm::backtrace
