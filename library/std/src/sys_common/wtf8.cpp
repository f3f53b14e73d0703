/*
 * Encodes code points into the buffer and formats WTF-8 text. Both formatters walk the bytes
 * alike: `next_surrogate` finds the next surrogate, the stretch before it holds none and so can be
 * viewed as a `Str` by `run`, and the walk resumes three bytes on.
 */
#include "std/src/sys_common/wtf8.hpp"

#include "core/src/char/mod.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/panicking.hpp"
#include "core/src/str/validations.hpp"

namespace kelm::std::sys_common::wtf8 {

namespace {

using Bytes = ::kelm::core::slice::Slice<const u8>;

/// The position of the next surrogate (ED followed by a byte above 9F) at or
/// after `from`, or the length when there is none.
usize next_surrogate(Bytes b, usize from) {
  // ED is never a continuation byte, so a match cannot start inside another character. ED 9F BF
  // (U+D7FF) is the last ordinary character with this lead byte. The bound keeps all three bytes
  // in range.
  for (usize i = from; i + 2 < b.len(); ++i)
    if (b.as_ptr()[i] == 0xED && b.as_ptr()[i + 1] > 0x9F) return i;
  return b.len();
}

Str run(Bytes b, usize from, usize to) { return Str::from_utf8_unchecked(b.as_ptr() + from, to - from); }

::kelm::core::fmt::Result write_escaped(Str s, ::kelm::core::fmt::Formatter& f) {
  const u8* p = s.as_ptr();
  const u8* end = p + s.len();
  while (p < end) {
    // Advances `p` past a whole character without being given `end`, so `s` must not stop in the
    // middle of one.
    char32_t c = ::kelm::core::str::validations::next_code_point(&p);
    auto esc = ::kelm::core::char_::escape_debug(c);
    for (auto e = esc.next(); e.is_some(); e = esc.next()) KELM_TRY(f.write_char(*e));
  }
  return Ok();
}

}  // namespace

void Wtf8Buf::push_code_point_unchecked(u32 cp) {
  u8 buf[4];
  usize n;
  if (cp < 0x80) {
    buf[0] = static_cast<u8>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<u8>(0xC0 | (cp >> 6));
    buf[1] = static_cast<u8>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    // Surrogates take this branch unchecked: 0xD800 becomes ED A0 80, the form `next_surrogate`
    // looks for.
    buf[0] = static_cast<u8>(0xE0 | (cp >> 12));
    buf[1] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<u8>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<u8>(0xF0 | (cp >> 18));
    buf[1] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<u8>(0x80 | (cp & 0x3F));
    n = 4;
  }
  bytes_.extend_from_slice(Bytes(buf, n));
}

void slice_error_fail(Wtf8 s, usize begin, usize end, Location loc) {
  if (begin > end) ::kelm::core::panicking::panic("assertion failed: begin <= end", loc);
  ::kelm::core::panicking::panic_fmt(
      KELM_FORMAT_ARGS("index {} and/or {} in `{:?}` do not lie on character boundary", begin, end, s), loc);
}

}  // namespace kelm::std::sys_common::wtf8

namespace kelm::core::fmt {

using ::kelm::std::sys_common::wtf8::Wtf8;

Result Display<Wtf8>::fmt(const Wtf8& s, Formatter& f) {
  auto b = s.as_bytes();
  usize pos = 0;
  usize sur = ::kelm::std::sys_common::wtf8::next_surrogate(b, 0);
  // Only text without surrogates can go to `pad` as a single `Str`.
  if (sur == b.len()) return f.pad(::kelm::std::sys_common::wtf8::run(b, 0, b.len()));
  while (sur != b.len()) {
    KELM_TRY(f.write_str(::kelm::std::sys_common::wtf8::run(b, pos, sur)));
    KELM_TRY(f.write_char(char_::REPLACEMENT_CHARACTER));
    pos = sur + 3;
    sur = ::kelm::std::sys_common::wtf8::next_surrogate(b, pos);
  }
  return f.write_str(::kelm::std::sys_common::wtf8::run(b, pos, b.len()));
}

Result Debug<Wtf8>::fmt(const Wtf8& s, Formatter& f) {
  auto b = s.as_bytes();
  KELM_TRY(f.write_char(U'"'));
  usize pos = 0;
  for (;;) {
    usize sur = ::kelm::std::sys_common::wtf8::next_surrogate(b, pos);
    KELM_TRY(::kelm::std::sys_common::wtf8::write_escaped(::kelm::std::sys_common::wtf8::run(b, pos, sur), f));
    if (sur == b.len()) break;
    u32 cp = 0xD800 | ((static_cast<u32>(b.as_ptr()[sur + 1]) & 0x1F) << 6) | (b.as_ptr()[sur + 2] & 0x3F);
    KELM_TRY(f.write_fmt(KELM_FORMAT_ARGS("\\u{{{:x}}}", cp)));
    pos = sur + 3;
  }
  return f.write_char(U'"');
}

}  // namespace kelm::core::fmt
