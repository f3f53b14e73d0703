/*
 * Writes bytes as a quoted, escaped string by splitting them into chunks, each a valid UTF-8 run
 * followed by the broken bytes after it. The first formatter error ends the work.
 */
#include "std/src/sys_common/bytestring.hpp"

#include "core/src/char/mod.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/str/lossy.hpp"
#include "core/src/str/validations.hpp"

namespace kelm::std::sys_common::bytestring {

::kelm::core::fmt::Result debug_fmt_bytestring(::kelm::core::slice::Slice<const u8> bytes,
                                               ::kelm::core::fmt::Formatter& f) {
  KELM_TRY(f.write_char(U'"'));
  ::kelm::core::str::lossy::Utf8LossyChunksIter chunks(bytes);
  for (auto c = chunks.next(); c.is_some(); c = chunks.next()) {
    Str valid = c->valid;
    const u8* p = valid.as_ptr();
    const u8* end = p + valid.len();
    // Runs that need no escape are written in one piece.
    usize from = 0;
    while (p < end) {
      usize at = static_cast<usize>(p - valid.as_ptr());
      char32_t ch = ::kelm::core::str::validations::next_code_point(&p);
      auto esc = ::kelm::core::char_::escape_debug(ch);
      // A length of one means the character stands for itself. For "a", newline, "b", the newline
      // at 1 flushes "a", writes its escape and moves `from` to 2.
      if (esc.len() != 1) {
        KELM_TRY(f.write_str(valid.slice_unchecked(from, at)));
        for (auto e = esc.next(); e.is_some(); e = esc.next()) KELM_TRY(f.write_char(*e));
        from = static_cast<usize>(p - valid.as_ptr());
      }
    }
    // Flushes the tail after the last escape, "b" in that example.
    KELM_TRY(f.write_str(valid.slice_unchecked(from, valid.len())));
    for (u8 b : c->broken) KELM_TRY(f.write_fmt(KELM_FORMAT_ARGS("\\x{:02X}", b)));
  }
  return f.write_char(U'"');
}

}  // namespace kelm::std::sys_common::bytestring
