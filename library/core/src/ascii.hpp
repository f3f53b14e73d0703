// ASCII bytes: the byte escape of `Debug` output and in-place case changes.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/fmt/mod.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"
#include "core/src/primitive.hpp"

namespace kelm::core::ascii {

/// The escape of one byte: 1, 2 or 4 bytes of `data` in `range`.
class EscapeDefault : public iter::RangeFor<EscapeDefault> {
 public:
  using Item = u8;
  constexpr EscapeDefault(const u8 (&bytes)[4], u8 len) : data{bytes[0], bytes[1], bytes[2], bytes[3]}, range{0, len} {}
  constexpr Option<u8> next() {
    if (range.start == range.end) return None;
    return data[range.start++];
  }
  constexpr Option<u8> next_back() {
    if (range.start == range.end) return None;
    return data[--range.end];
  }
  constexpr usize len() const { return static_cast<usize>(range.end - range.start); }
  constexpr iter::SizeHint size_hint() const { return {len(), len()}; }

  u8 data[4];
  /// The bytes of `data` not yet produced.
  struct {
    u8 start;
    u8 end;
  } range;
};

/// Tab, CR, LF, both quotes and backslash as two-byte escapes; 0x20 to 0x7E
/// as themselves; every other byte as \xNN in lower-case hexadecimal.
constexpr EscapeDefault escape_default(u8 c) {
  constexpr char HEX[] = "0123456789abcdef";
  switch (c) {
    case '\t':
      return EscapeDefault({'\\', 't', 0, 0}, 2);
    case '\r':
      return EscapeDefault({'\\', 'r', 0, 0}, 2);
    case '\n':
      return EscapeDefault({'\\', 'n', 0, 0}, 2);
    case '\\':
    case '\'':
    case '"':
      return EscapeDefault({'\\', c, 0, 0}, 2);
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) return EscapeDefault({c, 0, 0, 0}, 1);
  return EscapeDefault({'\\', 'x', static_cast<u8>(HEX[c >> 4]), static_cast<u8>(HEX[c & 0xF])}, 4);
}

/// Space, tab, line feed, form feed and carriage return.
constexpr bool is_ascii_whitespace(u8 b) { return b == ' ' || b == '\t' || b == '\n' || b == '\x0C' || b == '\r'; }

/// A to Z become a to z in `len` bytes at `p`, 32 bytes per vector step.
void make_ascii_lowercase(u8* p, usize len);
/// a to z become A to Z in `len` bytes at `p`, 32 bytes per vector step.
void make_ascii_uppercase(u8* p, usize len);

}  // namespace kelm::core::ascii

namespace kelm::core::fmt {
/// The remaining bytes (all ASCII).
template <>
struct Display<ascii::EscapeDefault> {
  static Result fmt(const ascii::EscapeDefault& e, Formatter& f) {
    return f.write_str(Str::from_utf8_unchecked(e.data + e.range.start, e.len()));
  }
};
template <>
struct Debug<ascii::EscapeDefault> {
  static Result fmt(const ascii::EscapeDefault&, Formatter& f) { return f.pad("EscapeDefault { .. }"); }
};
}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
