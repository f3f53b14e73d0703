// The legacy scheme: "_ZN", length-prefixed elements, "E"; the last element
// is usually a hash "h" plus 16 hex digits, and punctuation the linker does
// not allow is spelled as "$..$" escapes and ".." for "::".
#include "demangle/src/lib.hpp"

#include "core/src/fmt/num.hpp"

namespace kelm::demangle::legacy {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts "h" followed by one or more hex digits and nothing else; the number of digits is not
// checked.
bool is_hash(Str e) {
  if (e.len() < 2 || e.data()[0] != 'h') return false;
  for (usize i = 1; i < e.len(); ++i)
    if (!is_hex_digit(e.data()[i])) return false;
  return true;
}

// The C0 controls, DEL and the C1 controls; `unescape` refuses them so that a symbol cannot put
// control characters into the output.
bool is_control(u32 c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// The character an escape body (text between the two "$") stands for, or 0
// when it is not a valid escape.
char32_t unescape(Str body) {
  struct Named {
    const char* name;
    char32_t c;
  };
  static constexpr Named NAMED[] = {{"SP", U'@'}, {"BP", U'*'}, {"RF", U'&'}, {"LT", U'<'}, {"GT", U'>'},
                                    {"LP", U'('}, {"RP", U')'}, {"C", U','}};
  for (const Named& n : NAMED)
    if (body == Str::from_c_str(n.name)) return n.c;
  // The numeric form is "u" and at least one lower-case hex digit: "u7e" gives 7 * 16 + 14 = 126,
  // which is "~".
  if (body.len() < 2 || body.data()[0] != 'u') return 0;
  u32 v = 0;
  for (usize i = 1; i < body.len(); ++i) {
    const char c = body.data()[i];
    u32 d;
    if (c >= '0' && c <= '9') d = static_cast<u32>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<u32>(c - 'a' + 10);
    else return 0;
    if (v > 0x10FFFF) return 0;  // keeps the shift from overflowing
    v = v * 16 + d;
  }
  // Repeats the range test for the last digit, which the loop has not checked, and rejects
  // surrogates, which are not characters.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || is_control(v)) return 0;
  return static_cast<char32_t>(v);
}

// Each round consumes a "..", a ".", an escape or a plain run, so the loop always advances.
// "a..b$LT$c" becomes "a::b<c".
core::fmt::Result write_element(Str rest, core::fmt::Formatter& f) {
  const char* p = rest.data();
  const char* end = p + rest.len();
  while (p < end) {
    if (*p == '.') {
      if (p + 1 < end && p[1] == '.') {
        KELM_TRY(f.write_str("::"));
        p += 2;
      } else {
        KELM_TRY(f.write_str("."));
        p += 1;
      }
    } else if (*p == '$') {
      const char* close = p + 1;
      while (close < end && *close != '$') ++close;
      const char32_t c = close < end ? unescape(Str::from_utf8_unchecked(p + 1, static_cast<usize>(close - p - 1))) : 0;
      // An unclosed or unknown escape ends decoding: the text from its "$" on is written as it
      // stands.
      if (c == 0) return f.write_str(Str::from_utf8_unchecked(p, static_cast<usize>(end - p)));
      KELM_TRY(f.write_char(c));
      p = close + 1;
    } else {
      const char* run = p;
      while (p < end && *p != '$' && *p != '.') ++p;
      KELM_TRY(f.write_str(Str::from_utf8_unchecked(run, static_cast<usize>(p - run))));
    }
  }
  return Ok(unit);
}

}  // namespace

::kelm::core::result::Result<Parsed, Unit> demangle(Str s) {
  Str inner;
  // The prefix may come with one, no or two underscores; Mach-O symbol tables, for example, add
  // one in front.
  if (s.len() > 2 && s.starts_with("_ZN")) inner = s.slice_unchecked(3, s.len());
  else if (s.len() > 1 && s.starts_with("ZN")) inner = s.slice_unchecked(2, s.len());
  else if (s.len() > 3 && s.starts_with("__ZN")) inner = s.slice_unchecked(4, s.len());
  else return Err(unit);
  // With ASCII only, cutting the text at any byte count cannot split a character.
  if (!inner.is_ascii()) return Err(unit);

  const char* p = inner.data();
  const char* end = p + inner.len();
  usize elements = 0;
  while (true) {
    // Reached when the text ends before the closing "E", including right after a complete element.
    if (p == end) return Err(unit);
    if (*p == 'E') break;
    if (*p < '0' || *p > '9') return Err(unit);
    usize len = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      // A length too large for `usize` makes the symbol unrecognised instead of wrapping to a
      // small number.
      if (__builtin_mul_overflow(len, 10, &len) || __builtin_add_overflow(len, static_cast<usize>(*p - '0'), &len))
        return Err(unit);
      ++p;
    }
    // Compared with what is left before `p` moves, so the pointer never passes `end`. For
    // "3foo3barE" the loop counts two elements and stops at the "E".
    if (len > static_cast<usize>(end - p)) return Err(unit);
    p += len;
    ++elements;
  }
  ++p;  // the "E"
  const usize used = static_cast<usize>(p - inner.data());
  return Ok(Parsed{Demangle{inner.slice_unchecked(0, used), elements}, inner.slice_unchecked(used, inner.len())});
}

// Relies on `demangle` having accepted `inner`: the closing "E" kept in it stops the digit scan
// after the last element.
core::fmt::Result display(const Demangle& d, core::fmt::Formatter& f, bool alternate) {
  const char* p = d.inner.data();
  for (usize idx = 0; idx < d.elements; ++idx) {
    // Recognition checked the lengths, so they are read without checks here.
    usize len = 0;
    while (*p >= '0' && *p <= '9') len = len * 10 + static_cast<usize>(*p++ - '0');
    Str element = Str::from_utf8_unchecked(p, len);
    p += len;
    // Leaves before the separator is written, so no "::" trails when the hash is dropped.
    if (alternate && idx + 1 == d.elements && is_hash(element)) break;
    if (idx != 0) KELM_TRY(f.write_str("::"));
    // The underscore in front of a leading escape is not part of the name: "_$LT$T$GT$" displays
    // as "<T>".
    if (element.starts_with("_$")) element = element.slice_unchecked(1, element.len());
    KELM_TRY(write_element(element, f));
  }
  return Ok(unit);
}

}  // namespace kelm::demangle::legacy
