// Iterators over the characters and bytes of text, its UTF-16 encoding and
// its escapes.  Each borrows the text it walks.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <utility>

#include "core/src/char/mod.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/str/mod.hpp"
#include "core/src/str/validations.hpp"

namespace kelm::core::str::iter {

using core::iter::SizeHint;

/// The characters of a text, from either end.
class Chars : public core::iter::RangeFor<Chars> {
 public:
  using Item = char32_t;
  // The unread text lies between the two pointers: the front end moves ptr_ up, the back end moves
  // end_ down, and the walk finishes where they meet.
  explicit Chars(Str s) : ptr_(s.as_ptr()), end_(s.as_ptr() + s.len()) {}
  Option<char32_t> next() {
    // The decoder is given no end pointer, so this test alone stops it at the end; before that it
    // relies on the text holding whole characters.
    if (ptr_ == end_) return None;
    return validations::next_code_point(&ptr_);
  }
  Option<char32_t> next_back() {
    if (ptr_ == end_) return None;
    return validations::next_code_point_reverse(&end_);
  }
  /// Between a quarter of the remaining bytes (rounded up) and all of them.
  SizeHint size_hint() const {
    // A character takes 1 to 4 bytes, so 5 bytes left hold at least (5 + 3) / 4 = 2 characters and
    // at most 5.
    usize n = static_cast<usize>(end_ - ptr_);
    return {(n + 3) / 4, n};
  }
  /// The text not yet produced.
  Str as_str() const { return Str::from_utf8_unchecked(ptr_, static_cast<usize>(end_ - ptr_)); }
  usize count() const { return as_str().char_count(); }

 private:
  const u8* ptr_;
  const u8* end_;
};

/// Characters with their byte offsets.
class CharIndices : public core::iter::RangeFor<CharIndices> {
 public:
  using Item = ::std::pair<usize, char32_t>;
  explicit CharIndices(Str s) : front_offset(0), iter(s) {}
  Option<Item> next() {
    // The width of the character is found as the drop in unread length: taking "é" from "éa" goes
    // from 3 bytes to 1, so front_offset grows by 2.
    usize before = iter.as_str().len();
    Option<char32_t> c = iter.next();
    if (c.is_none()) return None;
    usize index = front_offset;
    front_offset += before - iter.as_str().len();
    return Item(index, *c);
  }
  // What is left after the step ends just where the taken character began, so its index is
  // front_offset plus that length: "aé" leaves 1 byte and yields index 1.
  Option<Item> next_back() {
    Option<char32_t> c = iter.next_back();
    if (c.is_none()) return None;
    return Item(front_offset + iter.as_str().len(), *c);
  }
  SizeHint size_hint() const { return iter.size_hint(); }
  /// The byte offset of the next character from the front.
  usize offset() const { return front_offset; }
  Str as_str() const { return iter.as_str(); }

  // Counts bytes taken from the front only; steps from the back leave it alone.
  usize front_offset;
  Chars iter;
};

/// The bytes of a text.
class Bytes : public core::iter::RangeFor<Bytes> {
 public:
  using Item = u8;
  explicit Bytes(Str s) : ptr_(s.as_ptr()), end_(s.as_ptr() + s.len()) {}
  Option<u8> next() {
    if (ptr_ == end_) return None;
    return *ptr_++;
  }
  Option<u8> next_back() {
    if (ptr_ == end_) return None;
    // end_ points one past the last unread byte, so it steps down before the read.
    return *--end_;
  }
  usize len() const { return static_cast<usize>(end_ - ptr_); }
  SizeHint size_hint() const { return {len(), len()}; }
  Slice<const u8> as_slice() const { return Slice<const u8>(ptr_, len()); }

 private:
  const u8* ptr_;
  const u8* end_;
};

/// UTF-16 units: one per character below U+10000, else a surrogate pair
/// whose trailing unit waits in `extra`.
class EncodeUtf16 : public core::iter::RangeFor<EncodeUtf16> {
 public:
  using Item = u16;
  explicit EncodeUtf16(Str s) : chars(s), extra(0) {}
  Option<u16> next() {
    // The second half of a pair goes out before another character is decoded. Zero can mean that
    // nothing waits, because a trailing surrogate lies in 0xDC00 to 0xDFFF.
    if (extra != 0) {
      u16 out = extra;
      extra = 0;
      return out;
    }
    Option<char32_t> c = chars.next();
    if (c.is_none()) return None;
    u16 buf[2];
    // U+1F600 returns 0xD83D here and keeps 0xDE00 for the next call.
    if (char_::encode_utf16(*c, buf) == 2) extra = buf[1];
    return buf[0];
  }
  // The character bounds also bound the units: characters of 1 to 3 bytes give one unit and those
  // of 4 bytes give two, so units never outnumber bytes. Chars always fills in the upper bound,
  // which the dereference needs.
  SizeHint size_hint() const {
    SizeHint h = chars.size_hint();
    usize e = extra != 0 ? 1 : 0;
    return {h.lower + e, *h.upper + e};
  }

  Chars chars;
  u16 extra;
};

/// The characters of a text, each replaced by its escape: the machinery of
/// the three string escape iterators.  `front` holds the escape being
/// written; `rest` the characters after it.
template <class E>
class FlatEscape {
 public:
  // Takes the first character at once, since only it goes through `first`; from then on `rest`
  // starts one character in. For empty text `front` stays None and next ends straight away.
  FlatEscape(Str s, E (*first)(char32_t), E (*later)(char32_t)) : front(None), rest(s), later_(later) {
    Option<char32_t> c = rest.next();
    if (c.is_some()) front = first(*c);
  }
  Option<char32_t> next() {
    // Each round either hands out one character of the current escape or, once that is spent,
    // loads the next one and goes round again to read from it.
    for (;;) {
      if (front.is_some()) {
        Option<char32_t> c = front->next();
        if (c.is_some()) return c;
        front = None;
      }
      Option<char32_t> c = rest.next();
      if (c.is_none()) return None;
      front = later_(*c);
    }
  }
  /// Every remaining character takes 1 to 10 (`\u{10ffff}`) output characters.
  SizeHint size_hint() const {
    // Adds what is left of the current escape to the range for the unread characters: 3 bytes in
    // `rest` give at least (3 + 3) / 4 = 1 and at most 30.
    usize f = front.is_some() ? front->len() : 0;
    usize bytes = rest.as_str().len();
    return {f + (bytes + 3) / 4, f + bytes * 10};
  }

  Option<E> front;
  Chars rest;

 private:
  E (*later_)(char32_t);
};

namespace detail {
// The flag marks the start of the text, the one place where a grapheme extender is escaped.
inline char_::EscapeDebug escape_debug_first(char32_t c) { return char_::escape_debug_ext(c, true); }
inline char_::EscapeDebug escape_debug_later(char32_t c) { return char_::escape_debug_ext(c, false); }
inline char_::EscapeDefault escape_default_char(char32_t c) { return char_::escape_default(c); }
inline char_::EscapeUnicode escape_unicode_char(char32_t c) { return char_::escape_unicode(c); }
}  // namespace detail

class EscapeDebug : public core::iter::RangeFor<EscapeDebug> {
 public:
  using Item = char32_t;
  explicit EscapeDebug(Str s) : inner(s, &detail::escape_debug_first, &detail::escape_debug_later) {}
  Option<char32_t> next() { return inner.next(); }
  SizeHint size_hint() const { return inner.size_hint(); }
  FlatEscape<char_::EscapeDebug> inner;
};
class EscapeDefault : public core::iter::RangeFor<EscapeDefault> {
 public:
  using Item = char32_t;
  // The same function serves both roles, as this escape does not depend on position.
  explicit EscapeDefault(Str s) : inner(s, &detail::escape_default_char, &detail::escape_default_char) {}
  Option<char32_t> next() { return inner.next(); }
  SizeHint size_hint() const { return inner.size_hint(); }
  FlatEscape<char_::EscapeDefault> inner;
};
class EscapeUnicode : public core::iter::RangeFor<EscapeUnicode> {
 public:
  using Item = char32_t;
  explicit EscapeUnicode(Str s) : inner(s, &detail::escape_unicode_char, &detail::escape_unicode_char) {}
  Option<char32_t> next() { return inner.next(); }
  SizeHint size_hint() const { return inner.size_hint(); }
  FlatEscape<char_::EscapeUnicode> inner;
};

}  // namespace kelm::core::str::iter

namespace kelm::core::str {
// Str is declared with these iterators only forward-declared; returning them by value needs the
// complete classes, so the bodies stand here and callers must include this header.
inline iter::Chars Str::chars() const { return iter::Chars(*this); }
inline iter::CharIndices Str::char_indices() const { return iter::CharIndices(*this); }
inline iter::Bytes Str::bytes() const { return iter::Bytes(*this); }
inline iter::EncodeUtf16 Str::encode_utf16() const { return iter::EncodeUtf16(*this); }
inline iter::EscapeDebug Str::escape_debug() const { return iter::EscapeDebug(*this); }
inline iter::EscapeDefault Str::escape_default() const { return iter::EscapeDefault(*this); }
inline iter::EscapeUnicode Str::escape_unicode() const { return iter::EscapeUnicode(*this); }
}  // namespace kelm::core::str

namespace kelm::core::fmt {

/// "Chars(" and the remaining characters as a list, then ")".
template <>
struct Debug<str::iter::Chars> {
  static Result fmt(const str::iter::Chars& c, Formatter& f) {
    KELM_TRY(f.write_str("Chars("));
    builders::DebugList list = f.debug_list();
    // Walks a copy, because next would change the iterator being printed, which is const here.
    str::iter::Chars it = c;
    for (Option<char32_t> ch = it.next(); ch.is_some(); ch = it.next()) list.entry(*ch);
    KELM_TRY(list.finish());
    return f.write_str(")");
  }
};
template <>
struct Debug<str::iter::CharIndices> {
  static Result fmt(const str::iter::CharIndices& c, Formatter& f) {
    return f.debug_struct("CharIndices").field("front_offset", c.front_offset).field("iter", c.iter).finish();
  }
};
template <>
struct Debug<str::iter::Bytes> {
  static Result fmt(const str::iter::Bytes& b, Formatter& f) {
    Slice<const u8> rest = b.as_slice();
    return f.debug_tuple("Bytes").field(rest).finish();
  }
};
template <>
struct Debug<str::iter::EncodeUtf16> {
  static Result fmt(const str::iter::EncodeUtf16&, Formatter& f) { return f.pad("EncodeUtf16 { .. }"); }
};
template <class E>
struct Debug<str::iter::FlatEscape<E>> {
  static Result fmt(const str::iter::FlatEscape<E>& e, Formatter& f) {
    return f.debug_struct("FlatEscape").field("front", e.front).field("rest", e.rest).finish();
  }
};

// Takes the iterator by value: draining the copy leaves the caller's escape where it was, so it
// can be printed again.
template <class It>
Result write_escaped_text(It it, Formatter& f) {
  for (Option<char32_t> c = it.next(); c.is_some(); c = it.next()) KELM_TRY(f.write_char(*c));
  return Ok();
}

// For each escape class, Display writes the text still to come, while Debug shows the state in
// `inner` through the FlatEscape specialisation above.
#define KELM_STR_ESCAPE_FMT(Name)                                                       \
  template <>                                                                           \
  struct Display<str::iter::Name> {                                                     \
    static Result fmt(const str::iter::Name& e, Formatter& f) { return write_escaped_text(e, f); } \
  };                                                                                    \
  template <>                                                                           \
  struct Debug<str::iter::Name> {                                                       \
    static Result fmt(const str::iter::Name& e, Formatter& f) {                         \
      return f.debug_struct(#Name).field("inner", e.inner).finish();                    \
    }                                                                                   \
  };
KELM_STR_ESCAPE_FMT(EscapeDebug)
KELM_STR_ESCAPE_FMT(EscapeDefault)
KELM_STR_ESCAPE_FMT(EscapeUnicode)
#undef KELM_STR_ESCAPE_FMT

}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
