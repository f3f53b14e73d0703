/*
 * Implements the out-of-line work of the string slice: checked indexing and slicing, comparison,
 * trimming, and the debug output of text, characters and some character helpers. The slicing
 * methods test their bounds and return a view into the same bytes; a failed test goes to one cold
 * function that works out which rule was broken and panics. Walking by character relies on the
 * bytes being valid UTF-8, because the decoders are given no end pointer.
 */
#include "core/src/str/mod.hpp"

#include "core/src/ascii.hpp"
#include "core/src/char/convert.hpp"
#include "core/src/char/decode.hpp"
#include "core/src/char/mod.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/panicking.hpp"
#include "core/src/str/validations.hpp"

namespace kelm::core::str {

u8 Str::byte(usize i, Location loc) const {
  if (i >= len_) [[unlikely]]
    panicking::panic_bounds_check(i, len_, loc);
  return static_cast<u8>(ptr_[i]);
}

usize Str::char_count() const {
  usize n = 0;
  // Counts the bytes that start a character: continuation bytes 0x80 to 0xBF are -128 to -65 as
  // signed values, below -0x40 = -64.
  for (usize i = 0; i < len_; ++i) n += static_cast<signed char>(ptr_[i]) >= -0x40;
  return n;
}

Str Str::slice(usize begin, usize end, Location loc) const {
  // is_char_boundary is false past the end, so it checks the range as well. The failure call below
  // never returns, hence no return statement after it.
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
  // memcmp compares unsigned bytes, and the shorter text comes first when the common part is
  // equal, so `ab` sorts before `abc`.
  int c = n == 0 ? 0 : ::std::memcmp(ptr_, other.ptr_, n);
  if (c != 0) return c;
  return len_ < other.len_ ? -1 : len_ > other.len_ ? 1 : 0;
}


// The order of the tests matters: range first, then reversed bounds, so that what remains must be
// a bound inside a character. It may be called only for bounds that really are invalid.
void slice_error_fail(Str s, usize begin, usize end, Location loc) {
  constexpr usize MAX_DISPLAY_LENGTH = 256;
  Str shown = s;
  Str ellipsis = "";
  if (s.len() > MAX_DISPLAY_LENGTH) {
    // Steps back from 256 to a boundary, at most 3 bytes in valid text, so that the shown part
    // does not end inside a character.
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
  // Blames `begin` if it is at fault, else `end`. Slicing `é` from 0 to 1 gives index 1,
  // char_start 0 and range_end 2, reported as bytes 0..2.
  usize index = !s.is_char_boundary(begin) ? begin : end;
  usize char_start = index;
  while (!s.is_char_boundary(char_start)) --char_start;
  const u8* p = s.as_ptr() + char_start;
  char32_t c = validations::next_code_point(&p);
  usize range_end = static_cast<usize>(p - s.as_ptr());
  panicking::panic_fmt(KELM_FORMAT_ARGS("byte index {} is not a char boundary; it is inside {:?} (bytes {}..{}) of `{}`{}",
                                        index, c, char_start, range_end, shown, ellipsis),
                       loc);
}

Str Str::slice_inclusive(usize begin, usize end, Location loc) const {
  // For the largest index, `end + 1` would wrap to 0.
  if (end == static_cast<usize>(-1)) [[unlikely]]
    traits::str_index_overflow_fail(loc);
  return slice(begin, end + 1, loc);
}

bool Str::is_ascii() const {
  for (usize i = 0; i < len_; ++i)
    if (static_cast<u8>(ptr_[i]) >= 0x80) return false;
  return true;
}

bool Str::eq_ignore_ascii_case(Str other) const {
  if (len_ != other.len_) return false;
  for (usize i = 0; i < len_; ++i) {
    u8 a = static_cast<u8>(ptr_[i]), b = static_cast<u8>(other.ptr_[i]);
    // The subtraction wraps for bytes below `A`, so one comparison tests the whole range: `@`
    // gives 255 and stays, `K` (0x4B) becomes 0x6B.
    if (static_cast<u8>(a - 'A') < 26) a |= 0x20;
    if (static_cast<u8>(b - 'A') < 26) b |= 0x20;
    if (a != b) return false;
  }
  return true;
}

Str Str::trim_start() const {
  const u8* p = as_ptr();
  const u8* end = p + len_;
  while (p < end) {
    // Decodes through a scratch pointer, so `p` moves only past characters known to be white
    // space.
    const u8* q = p;
    if (!char_::is_whitespace(validations::next_code_point(&q))) break;
    p = q;
  }
  return Str(reinterpret_cast<const char*>(p), static_cast<usize>(end - p));
}

Str Str::trim_end() const {
  const u8* begin = as_ptr();
  const u8* e = begin + len_;
  while (e > begin) {
    // Same from the back: `q` steps to the start of the last character, and `e` follows only if
    // that is white space.
    const u8* q = e;
    if (!char_::is_whitespace(validations::next_code_point_reverse(&q))) break;
    e = q;
  }
  return Str(ptr_, static_cast<usize>(e - begin));
}

Str Str::trim() const { return trim_start().trim_end(); }

void StrMut::make_ascii_lowercase() const { ascii::make_ascii_lowercase(ptr_, len_); }
void StrMut::make_ascii_uppercase() const { ascii::make_ascii_uppercase(ptr_, len_); }

namespace traits {
void str_index_overflow_fail(Location loc) { panicking::panic("attempted to index str up to maximum usize", loc); }
}  // namespace traits

}  // namespace kelm::core::str

namespace kelm::core::fmt {

namespace {
/// Writes `s` quoted with the string escape rule: runs that need no escape
/// go out as whole slices, escapes character by character.
Result write_debug_str(Str s, Formatter& f) {
  KELM_TRY(f.write_char(U'"'));
  const u8* base = s.as_ptr();
  const u8* p = base;
  const u8* end = base + s.len();
  usize from = 0;
  bool first = true;
  while (p < end) {
    usize at = static_cast<usize>(p - base);
    char32_t c = str::validations::next_code_point(&p);
    char_::EscapeDebug esc = char_::escape_debug_ext(c, first);
    first = false;
    // For `a"b` this writes `a`, then the two-character escape of the quote, and sets `from` to 2;
    // the final `b` goes out after the loop.
    if (esc.len() != 1) {
      KELM_TRY(f.write_str(s.slice_unchecked(from, at)));
      for (Option<char32_t> e = esc.next(); e.is_some(); e = esc.next()) KELM_TRY(f.write_char(*e));
      from = static_cast<usize>(p - base);
    }
  }
  KELM_TRY(f.write_str(s.slice_unchecked(from, s.len())));
  return f.write_char(U'"');
}
}  // namespace

Result Debug<Str>::fmt(const Str& s, Formatter& f) { return write_debug_str(s, f); }

Result Debug<char32_t>::fmt(const char32_t& c, Formatter& f) {
  KELM_TRY(f.write_char(U'\''));
  char_::EscapeDebug esc = char_::escape_debug(c);
  for (Option<char32_t> e = esc.next(); e.is_some(); e = esc.next()) KELM_TRY(f.write_char(*e));
  return f.write_char(U'\'');
}

Result Debug<char_::EscapeUnicodeState>::fmt(const char_::EscapeUnicodeState& s, Formatter& f) {
  switch (s) {
    case char_::EscapeUnicodeState::Done:
      return f.write_str("Done");
    case char_::EscapeUnicodeState::RightBrace:
      return f.write_str("RightBrace");
    case char_::EscapeUnicodeState::Value:
      return f.write_str("Value");
    case char_::EscapeUnicodeState::LeftBrace:
      return f.write_str("LeftBrace");
    case char_::EscapeUnicodeState::Type:
      return f.write_str("Type");
    case char_::EscapeUnicodeState::Backslash:
      break;
  }
  return f.write_str("Backslash");
}

Result Debug<char_::CaseMappingIter>::fmt(const char_::CaseMappingIter& it, Formatter& f) {
  const char32_t* c = it.chars();
  // The tag says how many leading elements of chars() belong to the mapping, so no others are
  // printed.
  switch (it.tag()) {
    case char_::CaseMappingIter::Tag::Three:
      return f.debug_tuple("Three").field(c[0]).field(c[1]).field(c[2]).finish();
    case char_::CaseMappingIter::Tag::Two:
      return f.debug_tuple("Two").field(c[0]).field(c[1]).finish();
    case char_::CaseMappingIter::Tag::One:
      return f.debug_tuple("One").field(c[0]).finish();
    case char_::CaseMappingIter::Tag::Zero:
      break;
  }
  return f.write_str("Zero");
}

Result Display<char_::DecodeUtf16Error>::fmt(const char_::DecodeUtf16Error& e, Formatter& f) {
  // Lowercase hexadecimal without a prefix: 0xD800 prints as d800.
  return f.write_fmt(KELM_FORMAT_ARGS("unpaired surrogate found: {:x}", e.code));
}

}  // namespace kelm::core::fmt
