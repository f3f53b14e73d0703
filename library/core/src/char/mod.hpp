// Characters (`char32_t`, a Unicode scalar value): UTF-8 and UTF-16 widths
// and encoding, property tests, case mapping iterators and the three escape
// iterators that every `Debug` of text is built on.
//
// The module is `kelm::core::char_` because `char` is a keyword.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <bit>

#include "core/src/fmt/impls.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"
#include "core/src/primitive.hpp"
#include "core/src/unicode/mod.hpp"

namespace kelm::core::char_ {

inline constexpr char32_t MAX = 0x10FFFF;
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

/// Whether `v` is a scalar value (not a surrogate, not above U+10FFFF).
constexpr bool is_scalar(u32 v) { return v < 0xD800 || (v > 0xDFFF && v <= 0x10FFFF); }
/// `v` as a character, or nothing when it is not a scalar value.
constexpr Option<char32_t> from_u32(u32 v) {
  if (is_scalar(v)) return static_cast<char32_t>(v);
  return None;
}
/// The hexadecimal digit `num` (0 to 15) as a lower-case character.
constexpr char32_t from_digit_lower(u32 num) { return num < 10 ? U'0' + num : U'a' + (num - 10); }

/// Bytes of the UTF-8 encoding: 1 below 0x80, 2 below 0x800, 3 below 0x10000, else 4.
constexpr usize len_utf8(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
/// Units of the UTF-16 encoding: 1 or 2.
constexpr usize len_utf16(char32_t c) { return c < 0x10000 ? 1 : 2; }
/// Writes the UTF-8 encoding of `c` to `out` (room for 4 bytes) and returns its length.
constexpr usize encode_utf8(char32_t c, u8* out) {
  u32 v = static_cast<u32>(c);
  if (v < 0x80) {
    out[0] = static_cast<u8>(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = static_cast<u8>(0xC0 | (v >> 6));
    out[1] = static_cast<u8>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = static_cast<u8>(0xE0 | (v >> 12));
    out[1] = static_cast<u8>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<u8>(0x80 | (v & 0x3F));
    return 3;
  }
  out[0] = static_cast<u8>(0xF0 | (v >> 18));
  out[1] = static_cast<u8>(0x80 | ((v >> 12) & 0x3F));
  out[2] = static_cast<u8>(0x80 | ((v >> 6) & 0x3F));
  out[3] = static_cast<u8>(0x80 | (v & 0x3F));
  return 4;
}
/// Writes the UTF-16 encoding of `c` to `out` (room for 2 units) and returns its length.
constexpr usize encode_utf16(char32_t c, u16* out) {
  if (c < 0x10000) {
    out[0] = static_cast<u16>(c);
    return 1;
  }
  u32 v = static_cast<u32>(c) - 0x10000;
  out[0] = static_cast<u16>(0xD800 + (v >> 10));
  out[1] = static_cast<u16>(0xDC00 + (v & 0x3FF));
  return 2;
}

// ---------------------------------------------------------------- properties

constexpr bool is_ascii(char32_t c) { return c < 0x80; }
/// U+0009 to U+000D, U+0020, or above U+007F in White_Space.
inline bool is_whitespace(char32_t c) {
  if (c == U' ' || (c >= U'\t' && c <= U'\r')) return true;
  return c > 0x7F && unicode::is_white_space(c);
}
inline bool is_alphabetic(char32_t c) {
  if ((c | 0x20) >= U'a' && (c | 0x20) <= U'z') return true;
  return c > 0x7F && unicode::is_alphabetic(c);
}
inline bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return unicode::is_lowercase(c);
}
inline bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return unicode::is_uppercase(c);
}
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return unicode::is_numeric(c);
}
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
constexpr bool is_control(char32_t c) { return unicode::unicode_data::cc::lookup(c); }
inline bool is_grapheme_extended(char32_t c) { return c > 0x2FF && unicode::is_grapheme_extended(c); }

// ---------------------------------------------------------------- escapes

enum class EscapeUnicodeState : u8 { Done, RightBrace, Value, LeftBrace, Type, Backslash };

/// Backslash, 'u', '{', the lower-case hexadecimal digits without leading
/// zeros, '}'.
class EscapeUnicode : public iter::RangeFor<EscapeUnicode> {
 public:
  using Item = char32_t;
  explicit constexpr EscapeUnicode(char32_t ch)
      : c(ch),
        state(EscapeUnicodeState::Backslash),
        // The index of the highest non-zero nibble (0 for NUL).
        hex_digit_idx(static_cast<usize>(31 - ::std::countl_zero(static_cast<u32>(c) | 1)) / 4) {}

  constexpr Option<char32_t> next() {
    switch (state) {
      case EscapeUnicodeState::Backslash:
        state = EscapeUnicodeState::Type;
        return U'\\';
      case EscapeUnicodeState::Type:
        state = EscapeUnicodeState::LeftBrace;
        return U'u';
      case EscapeUnicodeState::LeftBrace:
        state = EscapeUnicodeState::Value;
        return U'{';
      case EscapeUnicodeState::Value: {
        u32 digit = (static_cast<u32>(c) >> (4 * hex_digit_idx)) & 0xF;
        if (hex_digit_idx == 0)
          state = EscapeUnicodeState::RightBrace;
        else
          --hex_digit_idx;
        return from_digit_lower(digit);
      }
      case EscapeUnicodeState::RightBrace:
        state = EscapeUnicodeState::Done;
        return U'}';
      case EscapeUnicodeState::Done:
        break;
    }
    return None;
  }
  /// The exact number of characters left.
  constexpr usize len() const {
    switch (state) {
      case EscapeUnicodeState::Done:
        return 0;
      case EscapeUnicodeState::RightBrace:
        return 1;
      case EscapeUnicodeState::Value:
        return hex_digit_idx + 2;
      case EscapeUnicodeState::LeftBrace:
        return hex_digit_idx + 3;
      case EscapeUnicodeState::Type:
        return hex_digit_idx + 4;
      case EscapeUnicodeState::Backslash:
        break;
    }
    return hex_digit_idx + 5;
  }
  constexpr iter::SizeHint size_hint() const { return {len(), len()}; }

  char32_t c;
  EscapeUnicodeState state;
  usize hex_digit_idx;
};

using iter::SizeHint;

/// The state of `EscapeDefault` and `EscapeDebug`.
struct EscapeDefaultState {
  enum class Tag : u8 { Done, Char, Backslash, Unicode };
  Tag tag;
  char32_t c;
  EscapeUnicode unicode;
};

/// An escape of one character: nothing, the character itself, a backslash
/// and the character, or the `\u{..}` form.
class EscapeDefault : public iter::RangeFor<EscapeDefault> {
 public:
  using Item = char32_t;
  static constexpr EscapeDefault plain(char32_t c) { return EscapeDefault(EscapeDefaultState::Tag::Char, c); }
  static constexpr EscapeDefault backslash(char32_t c) {
    return EscapeDefault(EscapeDefaultState::Tag::Backslash, c);
  }
  static constexpr EscapeDefault unicode(char32_t c) { return EscapeDefault(EscapeDefaultState::Tag::Unicode, c); }

  constexpr Option<char32_t> next() {
    switch (state.tag) {
      case EscapeDefaultState::Tag::Backslash:
        state.tag = EscapeDefaultState::Tag::Char;
        return U'\\';
      case EscapeDefaultState::Tag::Char:
        state.tag = EscapeDefaultState::Tag::Done;
        return state.c;
      case EscapeDefaultState::Tag::Unicode:
        return state.unicode.next();
      case EscapeDefaultState::Tag::Done:
        break;
    }
    return None;
  }
  constexpr usize len() const {
    switch (state.tag) {
      case EscapeDefaultState::Tag::Done:
        return 0;
      case EscapeDefaultState::Tag::Char:
        return 1;
      case EscapeDefaultState::Tag::Backslash:
        return 2;
      case EscapeDefaultState::Tag::Unicode:
        break;
    }
    return state.unicode.len();
  }
  constexpr SizeHint size_hint() const { return {len(), len()}; }

  EscapeDefaultState state;

 private:
  constexpr EscapeDefault(EscapeDefaultState::Tag tag, char32_t c) : state{tag, c, EscapeUnicode(c)} {}
};

/// The `Debug` escape of one character (a tuple wrapping an `EscapeDefault`).
class EscapeDebug : public iter::RangeFor<EscapeDebug> {
 public:
  using Item = char32_t;
  explicit constexpr EscapeDebug(EscapeDefault escape) : inner(escape) {}
  constexpr Option<char32_t> next() { return inner.next(); }
  constexpr usize len() const { return inner.len(); }
  constexpr SizeHint size_hint() const { return inner.size_hint(); }
  EscapeDefault inner;
};

constexpr EscapeUnicode escape_unicode(char32_t c) { return EscapeUnicode(c); }

/// Tab, carriage return and line feed as \t \r \n; both quotes and the
/// backslash behind a backslash; U+0020 to U+007E as themselves; all else \u{..}.
constexpr EscapeDefault escape_default(char32_t c) {
  switch (c) {
    case U'\t':
      return EscapeDefault::backslash(U't');
    case U'\r':
      return EscapeDefault::backslash(U'r');
    case U'\n':
      return EscapeDefault::backslash(U'n');
    case U'\\':
    case U'\'':
    case U'"':
      return EscapeDefault::backslash(c);
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) return EscapeDefault::plain(c);
  return EscapeDefault::unicode(c);
}

/// As `escape_debug`, with the grapheme-extender test only when asked for
/// (string escapes apply it to their first character alone).
inline EscapeDebug escape_debug_ext(char32_t c, bool escape_grapheme_extended) {
  switch (c) {
    case U'\t':
      return EscapeDebug(EscapeDefault::backslash(U't'));
    case U'\r':
      return EscapeDebug(EscapeDefault::backslash(U'r'));
    case U'\n':
      return EscapeDebug(EscapeDefault::backslash(U'n'));
    case U'\\':
    case U'\'':
    case U'"':
      return EscapeDebug(EscapeDefault::backslash(c));
    default:
      break;
  }
  if (escape_grapheme_extended && is_grapheme_extended(c)) return EscapeDebug(EscapeDefault::unicode(c));
  if (unicode::printable::is_printable(c)) return EscapeDebug(EscapeDefault::plain(c));
  return EscapeDebug(EscapeDefault::unicode(c));
}
/// The escape `Debug` uses: as `escape_default` for the named characters,
/// \u{..} for grapheme extenders and non-printable characters, all other
/// characters (printable non-ASCII included) as themselves.
inline EscapeDebug escape_debug(char32_t c) { return escape_debug_ext(c, true); }

// ---------------------------------------------------------------- case mapping

/// The remaining one to three characters of a case mapping.
class CaseMappingIter : public iter::RangeFor<CaseMappingIter> {
 public:
  enum class Tag : u8 { Zero, One, Two, Three };
  /// `One(a)` when b and c are NUL, `Two(a, b)` when only c is, else `Three(a, b, c)`.
  static constexpr CaseMappingIter make(const char32_t (&chars)[3]) {
    if (chars[2] == 0) {
      if (chars[1] == 0) return CaseMappingIter(Tag::One, chars[0], 0, 0);
      return CaseMappingIter(Tag::Two, chars[0], chars[1], 0);
    }
    return CaseMappingIter(Tag::Three, chars[0], chars[1], chars[2]);
  }
  constexpr Option<char32_t> next() {
    if (tag_ == Tag::Zero) return None;
    char32_t out = chars_[0];
    chars_[0] = chars_[1];
    chars_[1] = chars_[2];
    tag_ = static_cast<Tag>(static_cast<u8>(tag_) - 1);
    return out;
  }
  constexpr usize len() const { return static_cast<u8>(tag_); }
  constexpr SizeHint size_hint() const { return {len(), len()}; }
  constexpr Tag tag() const { return tag_; }
  /// The remaining characters, in order.
  constexpr const char32_t* chars() const { return chars_; }

 private:
  constexpr CaseMappingIter(Tag t, char32_t a, char32_t b, char32_t c) : tag_(t), chars_{a, b, c} {}
  Tag tag_;
  char32_t chars_[3];
};

class ToLowercase : public iter::RangeFor<ToLowercase> {
 public:
  using Item = char32_t;
  explicit constexpr ToLowercase(CaseMappingIter it) : inner(it) {}
  constexpr Option<char32_t> next() { return inner.next(); }
  constexpr SizeHint size_hint() const { return inner.size_hint(); }
  CaseMappingIter inner;
};
class ToUppercase : public iter::RangeFor<ToUppercase> {
 public:
  using Item = char32_t;
  explicit constexpr ToUppercase(CaseMappingIter it) : inner(it) {}
  constexpr Option<char32_t> next() { return inner.next(); }
  constexpr SizeHint size_hint() const { return inner.size_hint(); }
  CaseMappingIter inner;
};

inline ToLowercase to_lowercase(char32_t c) {
  return ToLowercase(CaseMappingIter::make(unicode::unicode_data::conversions::to_lower(c).chars));
}
inline ToUppercase to_uppercase(char32_t c) {
  return ToUppercase(CaseMappingIter::make(unicode::unicode_data::conversions::to_upper(c).chars));
}
constexpr char32_t to_ascii_lowercase(char32_t c) { return c >= U'A' && c <= U'Z' ? c | 0x20 : c; }
constexpr char32_t to_ascii_uppercase(char32_t c) { return c >= U'a' && c <= U'z' ? c & ~char32_t{0x20} : c; }

}  // namespace kelm::core::char_

namespace kelm::core::fmt {

/// The remaining characters of an iterator, written one by one.
template <class It>
Result write_remaining_chars(It it, Formatter& f) {
  for (Option<char32_t> c = it.next(); c.is_some(); c = it.next()) KELM_TRY(f.write_char(*c));
  return Ok();
}

template <>
struct Display<char_::EscapeUnicode> {
  static Result fmt(const char_::EscapeUnicode& e, Formatter& f) { return write_remaining_chars(e, f); }
};
template <>
struct Display<char_::EscapeDefault> {
  static Result fmt(const char_::EscapeDefault& e, Formatter& f) { return write_remaining_chars(e, f); }
};
template <>
struct Display<char_::EscapeDebug> {
  static Result fmt(const char_::EscapeDebug& e, Formatter& f) { return write_remaining_chars(e, f); }
};
template <>
struct Display<char_::ToLowercase> {
  static Result fmt(const char_::ToLowercase& e, Formatter& f) { return write_remaining_chars(e, f); }
};
template <>
struct Display<char_::ToUppercase> {
  static Result fmt(const char_::ToUppercase& e, Formatter& f) { return write_remaining_chars(e, f); }
};

template <>
struct Debug<char_::EscapeUnicodeState> {
  static Result fmt(const char_::EscapeUnicodeState& s, Formatter& f);
};
template <>
struct Debug<char_::EscapeUnicode> {
  static Result fmt(const char_::EscapeUnicode& e, Formatter& f) {
    return f.debug_struct("EscapeUnicode")
        .field("c", e.c)
        .field("state", e.state)
        .field("hex_digit_idx", e.hex_digit_idx)
        .finish();
  }
};
template <>
struct Debug<char_::EscapeDefaultState> {
  static Result fmt(const char_::EscapeDefaultState& s, Formatter& f) {
    switch (s.tag) {
      case char_::EscapeDefaultState::Tag::Done:
        return f.write_str("Done");
      case char_::EscapeDefaultState::Tag::Char:
        return f.debug_tuple("Char").field(s.c).finish();
      case char_::EscapeDefaultState::Tag::Backslash:
        return f.debug_tuple("Backslash").field(s.c).finish();
      case char_::EscapeDefaultState::Tag::Unicode:
        break;
    }
    return f.debug_tuple("Unicode").field(s.unicode).finish();
  }
};
template <>
struct Debug<char_::EscapeDefault> {
  static Result fmt(const char_::EscapeDefault& e, Formatter& f) {
    return f.debug_struct("EscapeDefault").field("state", e.state).finish();
  }
};
template <>
struct Debug<char_::EscapeDebug> {
  static Result fmt(const char_::EscapeDebug& e, Formatter& f) {
    return f.debug_tuple("EscapeDebug").field(e.inner).finish();
  }
};
template <>
struct Debug<char_::CaseMappingIter> {
  static Result fmt(const char_::CaseMappingIter& it, Formatter& f);
};
template <>
struct Debug<char_::ToLowercase> {
  static Result fmt(const char_::ToLowercase& e, Formatter& f) {
    return f.debug_tuple("ToLowercase").field(e.inner).finish();
  }
};
template <>
struct Debug<char_::ToUppercase> {
  static Result fmt(const char_::ToUppercase& e, Formatter& f) {
    return f.debug_tuple("ToUppercase").field(e.inner).finish();
  }
};

}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
