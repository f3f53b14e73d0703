/*
 * Builds strings from UTF-8 or UTF-16 input: the strict conversions return an error at the first
 * bad sequence, while the lossy one substitutes a marker and borrows the input when nothing needs
 * replacing.
 */
#include "alloc/src/string_utf.hpp"

#include "core/src/char/decode.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/lossy.hpp"

namespace kelm::alloc::string {

Result<String, FromUtf8Error> String::from_utf8(Vec<u8> bytes) {
  auto r = core::str::converts::run_utf8_validation(bytes.as_ptr(), bytes.len());
  if (r.is_err()) return Err(FromUtf8Error(::std::move(bytes), r.error()));
  return Ok(String(::std::move(bytes)));
}

borrow::Cow<Str> String::from_utf8_lossy(Slice<const u8> bytes) {
  auto chunks = core::str::lossy::Utf8Lossy::from_bytes(bytes).chunks();
  Option<core::str::lossy::Utf8LossyChunk> first = chunks.next();
  if (first.is_none()) return borrow::Cow<Str>::Borrowed(Str());
  // A first valid run as long as the input means nothing was broken, so the result borrows `bytes`
  // and must not outlive them.
  if (first->valid.len() == bytes.len()) return borrow::Cow<Str>::Borrowed(first->valid);
  static constexpr Str REPLACEMENT = "\xEF\xBF\xBD";
  // Only a starting size: 61 FF 62 is 3 bytes but becomes 5, as FF turns into the three-byte
  // replacement.
  String out = with_capacity(bytes.len());
  for (Option<core::str::lossy::Utf8LossyChunk> c = ::std::move(first); c.is_some(); c = chunks.next()) {
    out.push_str(c->valid);
    if (!c->broken.is_empty()) out.push_str(REPLACEMENT);
  }
  return borrow::Cow<Str>::Owned(::std::move(out));
}

Result<String, FromUtf16Error> String::from_utf16(Slice<const u16> units) {
  String out = with_capacity(units.len());
  core::char_::DecodeUtf16 it(units);
  for (auto c = it.next(); c.is_some(); c = it.next()) {
    if (c->is_err()) return Err(FromUtf16Error{});
    out.push(c->value());
  }
  return Ok(::std::move(out));
}

}  // namespace kelm::alloc::string
