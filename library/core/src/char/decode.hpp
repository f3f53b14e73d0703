// UTF-16 decoding into characters, with each unpaired surrogate reported
// as a `DecodeUtf16Error`.
#pragma once

#include "core/src/char/mod.hpp"
#include "core/src/result.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::char_ {

/// A surrogate unit without its partner.
struct DecodeUtf16Error {
  u16 code;
  u16 unpaired_surrogate() const { return code; }
  bool operator==(const DecodeUtf16Error&) const = default;
  /// "unpaired surrogate found"
  static Str description() { return "unpaired surrogate found"; }
};

/// Decodes a slice of UTF-16 units: a character per unit or surrogate pair,
/// an error per unpaired surrogate (decoding resumes after it; a leading
/// surrogate followed by a non-trailing unit reports the leading one and
/// decodes the other unit next).
class DecodeUtf16 : public iter::RangeFor<DecodeUtf16> {
 public:
  using Item = result::Result<char32_t, DecodeUtf16Error>;
  explicit DecodeUtf16(Slice<const u16> units) : units_(units), pos_(0) {}

  Option<Item> next() {
    if (pos_ >= units_.len()) return None;
    u16 u = units_.as_ptr()[pos_++];
    if (u < 0xD800 || u > 0xDFFF) return Item(result::Ok(static_cast<char32_t>(u)));
    if (u >= 0xDC00 || pos_ >= units_.len()) return Item(result::Err(DecodeUtf16Error{u}));
    u16 u2 = units_.as_ptr()[pos_];
    if ((u2 & 0xFC00) != 0xDC00) return Item(result::Err(DecodeUtf16Error{u}));
    ++pos_;
    u32 c = (((static_cast<u32>(u) - 0xD800) << 10) | (static_cast<u32>(u2) - 0xDC00)) + 0x10000;
    return Item(result::Ok(static_cast<char32_t>(c)));
  }
  /// Between half the remaining units (all pairs) and all of them.
  SizeHint size_hint() const {
    usize rest = units_.len() - pos_;
    return {(rest + 1) / 2, rest};
  }

 private:
  Slice<const u16> units_;
  usize pos_;
};

inline DecodeUtf16 decode_utf16(Slice<const u16> units) { return DecodeUtf16(units); }

}  // namespace kelm::core::char_

namespace kelm::core::fmt {
template <>
struct Display<char_::DecodeUtf16Error> {
  static Result fmt(const char_::DecodeUtf16Error& e, Formatter& f);
};
template <>
struct Debug<char_::DecodeUtf16Error> {
  static Result fmt(const char_::DecodeUtf16Error& e, Formatter& f) {
    return f.debug_struct("DecodeUtf16Error").field("code", e.code).finish();
  }
};
}  // namespace kelm::core::fmt
