/*
 * Splits bytes into runs of valid UTF-8, each with the ill-formed bytes, if any, that ended it,
 * and prints such a view in two ways. The splitter scans from the front until a sequence fails,
 * hands out the run before it and keeps only the remainder as its state. Both printers pull chunks
 * until none is left: Display replaces each broken part with one U+FFFD, Debug quotes the text and
 * writes broken bytes in hexadecimal.
 */
#include "core/src/str/lossy.hpp"

#include "core/src/char/mod.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/str/validations.hpp"

namespace kelm::core::str::lossy {

Option<Utf8LossyChunk> Utf8LossyChunksIter::next() {
  if (source.is_empty()) return None;
  const u8* s = source.as_ptr();
  const usize len = source.len();
  // Bytes past the end read as 0, which is never a continuation byte.
  auto safe_get = [&](usize i) -> u8 { return i < len ? s[i] : 0; };
  usize i = 0;
  while (i < len) {
    const usize start = i;
    const u8 byte = s[i];
    ++i;
    if (byte < 0x80) continue;
    usize broken_len = 0;
    switch (validations::utf8_char_width(byte)) {
      case 2:
        if ((safe_get(i) & 0xC0) != 0x80) {
          broken_len = 1;
          break;
        }
        ++i;
        break;
      case 3: {
        u8 b = safe_get(i);
        // The lead byte narrows the second byte: after 0xE0 anything below 0xA0 would be an
        // overlong form, and after 0xED anything above 0x9F a surrogate.
        bool ok = byte == 0xE0   ? (b >= 0xA0 && b <= 0xBF)
                  : byte <= 0xEC ? (b >= 0x80 && b <= 0xBF)
                  : byte == 0xED ? (b >= 0x80 && b <= 0x9F)
                                 : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
          // The rejected second byte is not consumed and starts the next scan, so ED A0 80 comes
          // out as three broken parts of one byte.
          broken_len = 1;
          break;
        }
        ++i;
        if ((safe_get(i) & 0xC0) != 0x80) {
          broken_len = 2;
          break;
        }
        ++i;
        break;
      }
      case 4: {
        u8 b = safe_get(i);
        // Below 0x90 after 0xF0 is overlong; above 0x8F after 0xF4 exceeds U+10FFFF.
        bool ok = byte == 0xF0   ? (b >= 0x90 && b <= 0xBF)
                  : byte <= 0xF3 ? (b >= 0x80 && b <= 0xBF)
                                 : (b >= 0x80 && b <= 0x8F);
        if (!ok) {
          broken_len = 1;
          break;
        }
        ++i;
        if ((safe_get(i) & 0xC0) != 0x80) {
          broken_len = 2;
          break;
        }
        ++i;
        if ((safe_get(i) & 0xC0) != 0x80) {
          broken_len = 3;
          break;
        }
        ++i;
        break;
      }
      default:
        broken_len = 1;
        break;
    }
    if (broken_len != 0) {
      // For `ab`, 0xFF, `c` this gives the run `ab` and one broken byte, and leaves `c` for the
      // next call.
      Utf8LossyChunk chunk{Str::from_utf8_unchecked(s, start), Slice<const u8>(s + start, broken_len)};
      source = Slice<const u8>(s + start + broken_len, len - start - broken_len);
      return chunk;
    }
  }
  Utf8LossyChunk chunk{Str::from_utf8_unchecked(s, len), Slice<const u8>(s + len, 0)};
  source = Slice<const u8>(s + len, 0);
  return chunk;
}

}  // namespace kelm::core::str::lossy

namespace kelm::core::fmt {

Result Display<str::lossy::Utf8Lossy>::fmt(const str::lossy::Utf8Lossy& l, Formatter& f) {
  // Empty input yields no chunk, so without this the loop would write nothing and any width would
  // be lost.
  if (l.bytes().is_empty()) return f.pad("");
  auto it = l.chunks();
  for (Option<str::lossy::Utf8LossyChunk> c = it.next(); c.is_some(); c = it.next()) {
    if (c->valid.len() == l.bytes().len()) return f.pad(c->valid);
    KELM_TRY(f.write_str(c->valid));
    if (!c->broken.is_empty()) KELM_TRY(f.write_char(char_::REPLACEMENT_CHARACTER));
  }
  return Ok();
}

Result Debug<str::lossy::Utf8Lossy>::fmt(const str::lossy::Utf8Lossy& l, Formatter& f) {
  KELM_TRY(f.write_char(U'"'));
  auto it = l.chunks();
  for (Option<str::lossy::Utf8LossyChunk> c = it.next(); c.is_some(); c = it.next()) {
    Str valid = c->valid;
    const u8* p = valid.as_ptr();
    const u8* end = p + valid.len();
    usize from = 0;
    while (p < end) {
      usize at = static_cast<usize>(p - valid.as_ptr());
      char32_t ch = str::validations::next_code_point(&p);
      char_::EscapeDebug esc = char_::escape_debug(ch);
      // A length other than 1 means the character is not written as itself: the pending run goes
      // out first, then the escape, and the next run starts after it.
      if (esc.len() != 1) {
        KELM_TRY(f.write_str(valid.slice_unchecked(from, at)));
        for (Option<char32_t> e = esc.next(); e.is_some(); e = esc.next()) KELM_TRY(f.write_char(*e));
        from = static_cast<usize>(p - valid.as_ptr());
      }
    }
    KELM_TRY(f.write_str(valid.slice_unchecked(from, valid.len())));
    for (u8 b : c->broken) KELM_TRY(f.write_fmt(KELM_FORMAT_ARGS("\\x{:02x}", b)));
  }
  return f.write_char(U'"');
}

}  // namespace kelm::core::fmt
