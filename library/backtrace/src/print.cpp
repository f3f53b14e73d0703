/*
 * Prints the symbols of one backtrace frame through a single routine that takes the output and
 * style from the shared `fmt_`. The symbol counter decides the layout: the first symbol carries
 * the frame number, later ones are indented beneath it.
 */
#include "backtrace/src/print.hpp"

#include "core/src/macros.hpp"

namespace kelm::backtrace {

::kelm::core::fmt::Result BacktraceFrameFmt::symbol(usize ip, const symbolize::Symbol& symbol) {
  return print_raw(ip, symbol.name(), symbol.filename_raw(), symbol.lineno());
}

::kelm::core::fmt::Result BacktraceFrameFmt::print_raw(usize ip, Option<symbolize::SymbolName> name,
                                                       Option<BytesOrWideString> file, Option<u32> line) {
  ::kelm::core::fmt::Formatter& f = *fmt_->f_;
  const bool full = fmt_->style_ == PrintFmt::Full;
  // A short backtrace leaves out frames with no address; they still count.
  if (!full && ip == 0) {
    // Counting the skipped symbol means a later one for this frame is indented rather than
    // numbered.
    ++symbol_index_;
    return Ok(unit);
  }
  if (symbol_index_ == 0) {
    KELM_TRY(KELM_WRITE(f, "{:4}: ", fmt_->frame_index_));
    if (full) KELM_TRY(KELM_WRITE(f, "{:18?} - ", reinterpret_cast<const void*>(ip)));
  } else {
    KELM_TRY(f.write_str("      "));
    // The padding matches the 18-wide address plus the three characters of " - ", so names stay
    // aligned.
    if (full) KELM_TRY(f.write_str("                     "));
  }
  if (name.is_some()) {
    if (full) KELM_TRY(KELM_WRITE(f, "{}", *name));
    else KELM_TRY(KELM_WRITE(f, "{:#}", *name));
  } else {
    KELM_TRY(f.write_str("<unknown>"));
  }
  KELM_TRY(f.write_str("\n"));
  if (file.is_some() && line.is_some()) {
    if (full) KELM_TRY(f.write_str("                  "));
    KELM_TRY(f.write_str("             at "));
    KELM_TRY(fmt_->path_.print(fmt_->path_.context, f, *file));
    KELM_TRY(KELM_WRITE(f, ":{}\n", *line));
  }
  // Reached only when the writes succeeded; a failed one returns earlier and leaves the counter
  // unchanged.
  ++symbol_index_;
  return Ok(unit);
}

}  // namespace kelm::backtrace
