#include "core/src/str/mod.hpp"

#include "core/src/fmt/rt.hpp"
#include "core/src/panicking.hpp"

namespace kelm::core::str {

u8 Str::byte(usize i, Location loc) const {
  if (i >= len_) [[unlikely]]
    panicking::panic_bounds_check(i, len_, loc);
  return static_cast<u8>(ptr_[i]);
}

usize Str::char_count() const {
  usize n = 0;
  for (usize i = 0; i < len_; ++i) n += static_cast<signed char>(ptr_[i]) >= -0x40;
  return n;
}

Str Str::slice(usize begin, usize end, Location loc) const {
  if (begin <= end && is_char_boundary(begin) && is_char_boundary(end)) [[likely]]
    return Str(ptr_ + begin, end - begin);
  slice_error_fail(*this, begin, end, loc);
}

Str Str::slice_from(usize begin, Location loc) const {
  if (is_char_boundary(begin)) [[likely]]
    return Str(ptr_ + begin, len_ - begin);
  slice_error_fail(*this, begin, len_, loc);
}

Str Str::slice_to(usize end, Location loc) const {
  if (is_char_boundary(end)) [[likely]]
    return Str(ptr_, end);
  slice_error_fail(*this, 0, end, loc);
}

int Str::compare(const Str& other) const {
  usize n = len_ < other.len_ ? len_ : other.len_;
  int c = n == 0 ? 0 : ::std::memcmp(ptr_, other.ptr_, n);
  if (c != 0) return c;
  return len_ < other.len_ ? -1 : len_ > other.len_ ? 1 : 0;
}

namespace {
/// Decodes the character that starts at byte `i` of valid UTF-8 text.
char32_t decode_at(const char* p, usize i, usize* width) {
  u8 b0 = static_cast<u8>(p[i]);
  if (b0 < 0x80) {
    *width = 1;
    return b0;
  }
  usize w = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = b0 & (0x7F >> w);
  for (usize k = 1; k < w; ++k) c = (c << 6) | (static_cast<u8>(p[i + k]) & 0x3F);
  *width = w;
  return c;
}
}  // namespace

void slice_error_fail(Str s, usize begin, usize end, Location loc) {
  constexpr usize MAX_DISPLAY_LENGTH = 256;
  Str shown = s;
  Str ellipsis = "";
  if (s.len() > MAX_DISPLAY_LENGTH) {
    usize cut = MAX_DISPLAY_LENGTH;
    while (!s.is_char_boundary(cut)) --cut;
    shown = s.slice_unchecked(0, cut);
    ellipsis = "[...]";
  }
  if (begin > s.len() || end > s.len()) {
    usize oob_index = begin > s.len() ? begin : end;
    panicking::panic_fmt(KELM_FORMAT_ARGS("byte index {} is out of bounds of `{}`{}", oob_index, shown, ellipsis),
                         loc);
  }
  if (begin > end) {
    panicking::panic_fmt(
        KELM_FORMAT_ARGS("begin <= end ({} <= {}) when slicing `{}`{}", begin, end, shown, ellipsis), loc);
  }
  usize index = !s.is_char_boundary(begin) ? begin : end;
  usize char_start = index;
  while (!s.is_char_boundary(char_start)) --char_start;
  usize width;
  char32_t c = decode_at(s.data(), char_start, &width);
  usize range_end = char_start + width;
  panicking::panic_fmt(KELM_FORMAT_ARGS("byte index {} is not a char boundary; it is inside {:?} (bytes {}..{}) of `{}`{}",
                                        index, c, char_start, range_end, shown, ellipsis),
                       loc);
}

namespace traits {
void str_index_overflow_fail(Location loc) { panicking::panic("attempted to index str up to maximum usize", loc); }
}  // namespace traits

}  // namespace kelm::core::str

namespace kelm::core::fmt {

// Quoted debug output.  These escape the quote, the backslash, tab, carriage
// return, line feed and the other control characters; the full rules
// (grapheme extenders and non-printable characters as \u{..}) belong to the
// Unicode tables.
namespace {
Result write_escaped(Formatter& f, char32_t c, char32_t quote) {
  switch (c) {
    case U'\t':
      return f.write_str("\\t");
    case U'\r':
      return f.write_str("\\r");
    case U'\n':
      return f.write_str("\\n");
    case U'\\':
      return f.write_str("\\\\");
    case U'\0':
      return f.write_str("\\0");
    default:
      break;
  }
  if (c == quote) return quote == U'"' ? f.write_str("\\\"") : f.write_str("\\'");
  if (c < 0x20 || c == 0x7F) {
    return f.write_fmt(KELM_FORMAT_ARGS("\\u{{{:x}}}", static_cast<u32>(c)));
  }
  return f.write_char(c);
}
}  // namespace

Result Debug<Str>::fmt(const Str& s, Formatter& f) {
  KELM_TRY(f.write_char(U'"'));
  usize i = 0;
  while (i < s.len()) {
    usize w;
    char32_t c = str::decode_at(s.data(), i, &w);
    KELM_TRY(write_escaped(f, c, U'"'));
    i += w;
  }
  return f.write_char(U'"');
}

Result Debug<char32_t>::fmt(const char32_t& c, Formatter& f) {
  KELM_TRY(f.write_char(U'\''));
  KELM_TRY(write_escaped(f, c, U'\''));
  return f.write_char(U'\'');
}

}  // namespace kelm::core::fmt
