// Searchers over text: a single character (jumping with memchr on the last
// byte of its encoding), a substring (Two-Way: constant space, no
// allocation), the empty needle, character predicates and sets of
// characters.
//
// Every searcher yields steps (`next`: a match, a rejected stretch, or done)
// and, faster, whole matches (`next_match`).  The double-ended ones
// (characters, predicates, sets, substrings) also search from the back.
// Matches of a substring never overlap.
//
// The step protocol.  A searcher keeps two cursors, `front` (moved by
// `next`/`next_match`) and `back` (moved by `next_back`/`next_match_back`),
// front <= back always.  Each step reports a range [a, b) on character
// boundaries: from the front, a is the old front and b the new one; from
// the back, b is the old back and a the new one.  So the steps from both
// ends together tile the haystack without overlapping: a rejection never
// covers a stretch already stepped over from the other end, and a match
// (the empty needle's included, where the cursors meet) is reported by one
// end only.  Once the cursors meet, both ends give `Done`.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <utility>

#include "core/src/slice/memchr.hpp"
#include "core/src/str/iter.hpp"

namespace kelm::core::str::pattern {

using iter::CharIndices;

/// A match as a half-open byte range of the haystack.
struct Match {
  usize start;
  usize end;
  bool operator==(const Match&) const = default;
};

struct SearchStep {
  enum class Tag : u8 { Match, Reject, Done };
  Tag tag;
  usize start;
  usize end;
  static constexpr SearchStep match(usize a, usize b) { return {Tag::Match, a, b}; }
  static constexpr SearchStep reject(usize a, usize b) { return {Tag::Reject, a, b}; }
  static constexpr SearchStep done() { return {Tag::Done, 0, 0}; }
  bool operator==(const SearchStep&) const = default;
};

// ---------------------------------------------------------------- character

class CharSearcher {
 public:
  CharSearcher(Str text, char32_t c)
      : haystack(text), finger(0), finger_back(text.len()), needle(c), utf8_size(0), utf8_encoded{} {
    utf8_size = static_cast<u8>(char_::encode_utf8(needle, utf8_encoded));
  }
  Str get_haystack() const { return haystack; }

  /// One character forward: a match if it is the needle, else a rejection.
  SearchStep next();
  SearchStep next_back();
  Option<Match> next_match() {
    for (;;) {
      if (finger >= finger_back) return None;
      const u8* base = haystack.as_ptr();
      Slice<const u8> window(base + finger, finger_back - finger);
      u8 last_byte = utf8_encoded[utf8_size - 1];
      Option<usize> found = slice::memchr::memchr(last_byte, window);
      if (found.is_none()) {
        finger = finger_back;
        return None;
      }
      finger += *found + 1;
      if (finger >= utf8_size) {
        usize start = finger - utf8_size;
        if (::std::memcmp(base + start, utf8_encoded, utf8_size) == 0) return Match{start, finger};
      }
    }
  }
  Option<Match> next_match_back() {
    for (;;) {
      if (finger >= finger_back) return None;
      const u8* base = haystack.as_ptr();
      Slice<const u8> window(base + finger, finger_back - finger);
      u8 last_byte = utf8_encoded[utf8_size - 1];
      Option<usize> found = slice::memchr::memrchr(last_byte, window);
      if (found.is_none()) {
        finger_back = finger;
        return None;
      }
      usize index = finger + *found;
      usize shift = utf8_size - 1u;
      if (index >= shift) {
        usize start = index - shift;
        if (::std::memcmp(base + start, utf8_encoded, utf8_size) == 0) {
          finger_back = start;
          return Match{start, start + utf8_size};
        }
      }
      finger_back = index;
    }
  }

  Str haystack;
  usize finger;
  usize finger_back;
  char32_t needle;
  u8 utf8_size;
  u8 utf8_encoded[4];
};

// ---------------------------------------------------------------- predicates

/// Steps over characters with a test; the shared machinery of predicate and
/// character-set searchers.
template <class Test>
inline SearchStep char_step(CharIndices& it, Test&& test) {
  usize before = it.as_str().len();
  Option<CharIndices::Item> c = it.next();
  if (c.is_none()) return SearchStep::done();
  usize start = c->first;
  usize end = start + (before - it.as_str().len());
  return test(c->second) ? SearchStep::match(start, end) : SearchStep::reject(start, end);
}
template <class Test>
inline SearchStep char_step_back(CharIndices& it, Test&& test) {
  Option<CharIndices::Item> c = it.next_back();
  if (c.is_none()) return SearchStep::done();
  usize start = c->first;
  usize end = start + char_::len_utf8(c->second);
  return test(c->second) ? SearchStep::match(start, end) : SearchStep::reject(start, end);
}

using CharPredicate = bool (*)(char32_t);

/// Matches every character for which the predicate holds.
class CharPredicateSearcher {
 public:
  CharPredicateSearcher(Str text, CharPredicate p) : haystack(text), char_indices(text), pred(p) {}
  Str get_haystack() const { return haystack; }
  SearchStep next() { return char_step(char_indices, pred); }
  SearchStep next_back() { return char_step_back(char_indices, pred); }
  Option<Match> next_match() {
    for (;;) {
      SearchStep s = next();
      if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
      if (s.tag == SearchStep::Tag::Done) return None;
    }
  }
  Option<Match> next_match_back() {
    for (;;) {
      SearchStep s = next_back();
      if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
      if (s.tag == SearchStep::Tag::Done) return None;
    }
  }

  Str haystack;
  CharIndices char_indices;
  CharPredicate pred;
};

/// Matches every character equal to one of a set (a slice of characters).
class MultiCharEqSearcher {
 public:
  MultiCharEqSearcher(Str text, Slice<const char32_t> chars)
      : char_eq(chars), haystack(text), char_indices(text) {}
  Str get_haystack() const { return haystack; }
  SearchStep next() {
    return char_step(char_indices, [this](char32_t c) { return char_eq.contains(c); });
  }
  SearchStep next_back() {
    return char_step_back(char_indices, [this](char32_t c) { return char_eq.contains(c); });
  }
  Option<Match> next_match() {
    for (;;) {
      SearchStep s = next();
      if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
      if (s.tag == SearchStep::Tag::Done) return None;
    }
  }
  Option<Match> next_match_back() {
    for (;;) {
      SearchStep s = next_back();
      if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
      if (s.tag == SearchStep::Tag::Done) return None;
    }
  }

  Slice<const char32_t> char_eq;
  Str haystack;
  CharIndices char_indices;
};

/// A slice of characters as a pattern (a tuple wrapping the set searcher).
class CharSliceSearcher {
 public:
  CharSliceSearcher(Str haystack, Slice<const char32_t> chars) : inner(haystack, chars) {}
  Str get_haystack() const { return inner.get_haystack(); }
  SearchStep next() { return inner.next(); }
  SearchStep next_back() { return inner.next_back(); }
  Option<Match> next_match() { return inner.next_match(); }
  Option<Match> next_match_back() { return inner.next_match_back(); }
  MultiCharEqSearcher inner;
};

// ---------------------------------------------------------------- substring

/// Matches at every character boundary, forwards and backwards.
struct EmptyNeedle {
  usize position;
  usize end;
  bool is_match_fw;
  bool is_match_bw;
};

/// Two-Way state.  `memory` and `memory_back` are all ones for a needle
/// without a short exact period (no memory of a matched prefix then).
struct TwoWaySearcher {
  usize crit_pos;
  usize crit_pos_back;
  usize period;
  /// Bit (b & 63) set for every byte b of the needle (of its first period
  /// when the period is exact, which covers every byte).
  u64 byteset;
  usize position;
  usize end;
  usize memory;
  usize memory_back;

  static TwoWaySearcher make(Slice<const u8> needle, usize haystack_len);
  bool byteset_contains(u8 b) const { return (byteset >> (b & 0x3F)) & 1; }
  bool long_period() const { return memory == static_cast<usize>(-1); }

  /// The next match from `position`; with `early_reject` it instead
  /// reports each skipped stretch as soon as `position` moved.
  template <bool early_reject>
  SearchStep next(const u8* haystack, usize hlen, const u8* needle, usize n);
  template <bool early_reject>
  SearchStep next_back(const u8* haystack, const u8* needle, usize n);
};

struct StrSearcherImpl {
  enum class Tag : u8 { Empty, TwoWay };
  Tag tag;
  EmptyNeedle empty;
  TwoWaySearcher two_way;
};

class StrSearcher {
 public:
  StrSearcher(Str haystack, Str needle);
  Str get_haystack() const { return haystack; }
  SearchStep next();
  SearchStep next_back();
  Option<Match> next_match();
  Option<Match> next_match_back();

  Str haystack;
  Str needle;
  StrSearcherImpl searcher;
};

/// The byte index of the first occurrence of `needle` in `haystack` (0
/// for an empty needle), or nothing.  What `contains` and `find` use for
/// text needles: candidates by the needle's first and last byte, checked in
/// place, with no set-up; a search that keeps meeting false candidates
/// goes on with the two-way searcher, so the time stays linear.
Option<usize> find_str(Str haystack, Str needle);

// ---------------------------------------------------------------- patterns

/// What each kind of pattern searches with.
template <class P>
struct Pattern;

template <>
struct Pattern<char32_t> {
  using Searcher = CharSearcher;
  static Searcher into_searcher(char32_t c, Str h) { return CharSearcher(h, c); }
};
/// An ASCII character given as `char`.
template <>
struct Pattern<char> {
  using Searcher = CharSearcher;
  static Searcher into_searcher(char c, Str h) { return CharSearcher(h, static_cast<char32_t>(static_cast<u8>(c))); }
};
template <>
struct Pattern<Str> {
  using Searcher = StrSearcher;
  static Searcher into_searcher(Str s, Str h) { return StrSearcher(h, s); }
};
template <usize N>
struct Pattern<char[N]> {
  using Searcher = StrSearcher;
  static Searcher into_searcher(const char (&s)[N], Str h) { return StrSearcher(h, Str(s)); }
};
template <>
struct Pattern<CharPredicate> {
  using Searcher = CharPredicateSearcher;
  static Searcher into_searcher(CharPredicate p, Str h) { return CharPredicateSearcher(h, p); }
};
template <>
struct Pattern<bool(char32_t)> : Pattern<CharPredicate> {};
template <>
struct Pattern<Slice<const char32_t>> {
  using Searcher = CharSliceSearcher;
  static Searcher into_searcher(Slice<const char32_t> s, Str h) { return CharSliceSearcher(h, s); }
};
template <usize N>
struct Pattern<char32_t[N]> {
  using Searcher = CharSliceSearcher;
  static Searcher into_searcher(const char32_t (&s)[N], Str h) { return CharSliceSearcher(h, Slice<const char32_t>(s)); }
};

template <class P>
using SearcherOf = typename Pattern<::std::remove_cvref_t<P>>::Searcher;

template <class P>
SearcherOf<P> into_searcher(const P& pat, Str haystack) {
  return Pattern<::std::remove_cvref_t<P>>::into_searcher(pat, haystack);
}

}  // namespace kelm::core::str::pattern

namespace kelm::core::fmt {
template <>
struct Debug<str::pattern::SearchStep> {
  static Result fmt(const str::pattern::SearchStep& s, Formatter& f) {
    switch (s.tag) {
      case str::pattern::SearchStep::Tag::Match:
        return f.debug_tuple("Match").field(s.start).field(s.end).finish();
      case str::pattern::SearchStep::Tag::Reject:
        return f.debug_tuple("Reject").field(s.start).field(s.end).finish();
      case str::pattern::SearchStep::Tag::Done:
        break;
    }
    return f.write_str("Done");
  }
};
template <>
struct Debug<str::pattern::CharSearcher> {
  static Result fmt(const str::pattern::CharSearcher& s, Formatter& f) {
    return f.debug_struct("CharSearcher")
        .field("haystack", s.haystack)
        .field("finger", s.finger)
        .field("finger_back", s.finger_back)
        .field("needle", s.needle)
        .field("utf8_size", s.utf8_size)
        .field("utf8_encoded", s.utf8_encoded)
        .finish();
  }
};
template <>
struct Debug<str::pattern::CharPredicateSearcher> {
  static Result fmt(const str::pattern::CharPredicateSearcher& s, Formatter& f) {
    return f.debug_struct("CharPredicateSearcher")
        .field("haystack", s.haystack)
        .field("char_indices", s.char_indices)
        .finish();
  }
};
template <>
struct Debug<str::pattern::MultiCharEqSearcher> {
  static Result fmt(const str::pattern::MultiCharEqSearcher& s, Formatter& f) {
    return f.debug_struct("MultiCharEqSearcher")
        .field("char_eq", s.char_eq)
        .field("haystack", s.haystack)
        .field("char_indices", s.char_indices)
        .finish();
  }
};
template <>
struct Debug<str::pattern::CharSliceSearcher> {
  static Result fmt(const str::pattern::CharSliceSearcher& s, Formatter& f) {
    return f.debug_tuple("CharSliceSearcher").field(s.inner).finish();
  }
};
template <>
struct Debug<str::pattern::EmptyNeedle> {
  static Result fmt(const str::pattern::EmptyNeedle& e, Formatter& f) {
    return f.debug_struct("EmptyNeedle")
        .field("position", e.position)
        .field("end", e.end)
        .field("is_match_fw", e.is_match_fw)
        .field("is_match_bw", e.is_match_bw)
        .finish();
  }
};
template <>
struct Debug<str::pattern::TwoWaySearcher> {
  static Result fmt(const str::pattern::TwoWaySearcher& t, Formatter& f) {
    return f.debug_struct("TwoWaySearcher")
        .field("crit_pos", t.crit_pos)
        .field("crit_pos_back", t.crit_pos_back)
        .field("period", t.period)
        .field("byteset", t.byteset)
        .field("position", t.position)
        .field("end", t.end)
        .field("memory", t.memory)
        .field("memory_back", t.memory_back)
        .finish();
  }
};
template <>
struct Debug<str::pattern::StrSearcherImpl> {
  static Result fmt(const str::pattern::StrSearcherImpl& s, Formatter& f) {
    if (s.tag == str::pattern::StrSearcherImpl::Tag::Empty) return f.debug_tuple("Empty").field(s.empty).finish();
    return f.debug_tuple("TwoWay").field(s.two_way).finish();
  }
};
template <>
struct Debug<str::pattern::StrSearcher> {
  static Result fmt(const str::pattern::StrSearcher& s, Formatter& f) {
    return f.debug_struct("StrSearcher")
        .field("haystack", s.haystack)
        .field("needle", s.needle)
        .field("searcher", s.searcher)
        .finish();
  }
};
}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
