// Splitting text at the matches of a pattern, and the searching members of
// `Str` built on the searchers.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/ascii.hpp"
#include "core/src/str/pattern.hpp"

namespace kelm::core::str::iter {

/// The state shared by the split iterators: the range still to be split,
/// the searcher, and whether an empty final piece is produced.
template <class S>
class SplitInternal {
 public:
  // Members are initialised in the order they are declared, so end takes the haystack length from
  // the searcher parameter before matcher moves it away. Keep end declared ahead of matcher.
  SplitInternal(S searcher, bool trailing_empty)
      : start(0),
        end(searcher.get_haystack().len()),
        matcher(static_cast<S&&>(searcher)),
        allow_trailing_empty(trailing_empty),
        finished(false) {}

  // Takes pieces from the front: each match closes the piece that began at start, and start then
  // jumps past the match. For "a,b" split at the comma, the match 1..2 gives bytes 0..1 and sets
  // start to 2; the next call finds no match and get_end gives 2..3.
  Option<Str> next() {
    if (finished) return None;
    Str h = matcher.get_haystack();
    Option<pattern::Match> m = matcher.next_match();
    if (m.is_some()) {
      // The slice is unchecked, so the searcher must report matches in order, inside start..end
      // and never overlapping one already taken from the other end.
      Str piece = h.slice_unchecked(start, m->start);
      start = m->end;
      return piece;
    }
    return get_end();
  }
  // Mirror of next: a match closes the piece on its right, and end moves down to where the match
  // starts. Both directions narrow the same start..end range, so calls to them may be mixed.
  Option<Str> next_back() {
    if (finished) return None;
    // Runs at most once per iterator. The flag is set before the recursive call, so that call
    // takes the ordinary path below. For "a\n" it yields the empty piece 2..2, which is dropped,
    // and the code below goes on to return "a".
    if (!allow_trailing_empty) {
      // Drop one empty trailing piece.
      allow_trailing_empty = true;
      Option<Str> elt = next_back();
      if (elt.is_some() && !elt->is_empty()) return elt;
      // The dropped empty piece was also the last one, as with an empty text, so nothing is left
      // to return.
      if (finished) return None;
    }
    Str h = matcher.get_haystack();
    Option<pattern::Match> m = matcher.next_match_back();
    if (m.is_some()) {
      Str piece = h.slice_unchecked(m->end, end);
      end = m->start;
      return piece;
    }
    // With no match left, what remains between the two ends is the last piece. It is returned even
    // when empty, because the flag is true by now.
    finished = true;
    return h.slice_unchecked(start, end);
  }
  /// At least one piece remains while unfinished (when an empty final piece
  /// counts); no useful upper bound (an empty needle splits every character off).
  core::iter::SizeHint size_hint() const { return {finished || !allow_trailing_empty ? 0u : 1u, None}; }
  /// The rest of the text, unsplit, ending the iteration.
  Option<Str> remainder() {
    if (finished) return None;
    finished = true;
    // Only start and end bound the rest; the searcher is neither consulted nor advanced.
    return matcher.get_haystack().slice_unchecked(start, end);
  }

  // Byte offset of the first text not yet returned; only next moves it.
  usize start;
  // Byte offset just past the text not yet returned; only next_back moves it.
  usize end;
  S matcher;
  // While false, an empty final piece is still to be suppressed. next_back sets it once the back
  // is settled, since an empty piece found later lies before a match and has to be returned.
  bool allow_trailing_empty;
  // Set when the last piece is handed out; from then on both directions return None.
  bool finished;

 private:
  // The piece after the last match. With the flag false and start equal to end, as for "a\n" once
  // the match 1..2 is taken, it gives None instead of an empty piece.
  Option<Str> get_end() {
    if (!finished && (allow_trailing_empty || end > start)) {
      finished = true;
      return matcher.get_haystack().slice_unchecked(start, end);
    }
    return None;
  }
};

/// The pieces between the matches, in order.
template <class S>
class Split : public core::iter::RangeFor<Split<S>> {
 public:
  using Item = Str;
  // The true keeps an empty final piece: "a," split at the comma gives "a" and "".
  explicit Split(S matcher) : inner(static_cast<S&&>(matcher), true) {}
  core::iter::SizeHint size_hint() const { return inner.size_hint(); }
  Option<Str> next() { return inner.next(); }
  Option<Str> next_back() { return inner.next_back(); }
  SplitInternal<S> inner;
};

/// The pieces between the matches, from the back.
template <class S>
class RSplit : public core::iter::RangeFor<RSplit<S>> {
 public:
  using Item = Str;
  explicit RSplit(S matcher) : inner(static_cast<S&&>(matcher), true) {}
  core::iter::SizeHint size_hint() const { return inner.size_hint(); }
  // The two directions are swapped over the same state, so "a,b" gives "b" first and then "a".
  Option<Str> next() { return inner.next_back(); }
  Option<Str> next_back() { return inner.next(); }
  SplitInternal<S> inner;
};

/// As `Split`, without an empty final piece.
template <class S>
class SplitTerminator : public core::iter::RangeFor<SplitTerminator<S>> {
 public:
  using Item = Str;
  // The false suppresses an empty final piece: "a;b;" gives "a" and "b", and an empty text gives
  // no piece at all.
  explicit SplitTerminator(S matcher) : inner(static_cast<S&&>(matcher), false) {}
  core::iter::SizeHint size_hint() const { return inner.size_hint(); }
  Option<Str> next() { return inner.next(); }
  Option<Str> next_back() { return inner.next_back(); }
  SplitInternal<S> inner;
};

/// Lines ended by "\n" or "\r\n"; the ending is not part of the line.
class Lines : public core::iter::RangeFor<Lines> {
 public:
  using Item = Str;
  // The text is split at '\n' alone; a '\r' left at the end of a piece is removed afterwards by
  // strip_cr.
  explicit Lines(Str s) : inner(pattern::CharSearcher(s, U'\n')) {}
  Option<Str> next() { return strip_cr(inner.next()); }
  Option<Str> next_back() { return strip_cr(inner.next_back()); }
  core::iter::SizeHint size_hint() const { return inner.size_hint(); }
  SplitTerminator<pattern::CharSearcher> inner;

 private:
  // Removes at most one '\r', so "a\r\r\n" gives "a\r". The length test guards the index on empty
  // lines, and cutting a single ASCII byte keeps the slice on a character boundary.
  static Option<Str> strip_cr(Option<Str> line) {
    if (line.is_some() && line->len() > 0 && line->data()[line->len() - 1] == '\r')
      return line->slice_unchecked(0, line->len() - 1);
    return line;
  }
};

/// The same as `Lines` (kept for older callers).
class LinesAny : public core::iter::RangeFor<LinesAny> {
 public:
  using Item = Str;
  explicit LinesAny(Str s) : inner(s) {}
  core::iter::SizeHint size_hint() const { return inner.size_hint(); }
  Option<Str> next() { return inner.next(); }
  Option<Str> next_back() { return inner.next_back(); }
  Lines inner;
};

/// Pieces separated by Unicode white space; empty pieces are skipped.
class SplitWhitespace : public core::iter::RangeFor<SplitWhitespace> {
 public:
  using Item = Str;
  // Each white space character is a match of its own, so a run of them leaves empty pieces for
  // next and next_back to skip.
  explicit SplitWhitespace(Str s) : inner(pattern::CharPredicateSearcher(s, &char_::is_whitespace)) {}
  Option<Str> next() {
    // For " a  b" the inner pieces are "", "a", "" and "b", of which two are returned. The loop
    // ends because None is passed through.
    for (;;) {
      Option<Str> p = inner.next();
      if (p.is_none() || !p->is_empty()) return p;
    }
  }
  Option<Str> next_back() {
    for (;;) {
      Option<Str> p = inner.next_back();
      if (p.is_none() || !p->is_empty()) return p;
    }
  }
  /// Empty pieces are skipped, so nothing is certain to remain.
  core::iter::SizeHint size_hint() const { return {0, None}; }
  Split<pattern::CharPredicateSearcher> inner;
};

namespace detail {
// The range test has to come before the cast, which keeps only the low byte: U+0120 would
// otherwise become 0x20 and count as a space.
inline bool is_ascii_whitespace_char(char32_t c) { return c < 0x80 && ascii::is_ascii_whitespace(static_cast<u8>(c)); }
}  // namespace detail

/// Pieces separated by ASCII white space; empty pieces are skipped.
class SplitAsciiWhitespace : public core::iter::RangeFor<SplitAsciiWhitespace> {
 public:
  using Item = Str;
  // Separators beyond ASCII, such as U+00A0, stay inside the pieces.
  explicit SplitAsciiWhitespace(Str s) : inner(pattern::CharPredicateSearcher(s, &detail::is_ascii_whitespace_char)) {}
  Option<Str> next() {
    for (;;) {
      Option<Str> p = inner.next();
      if (p.is_none() || !p->is_empty()) return p;
    }
  }
  Option<Str> next_back() {
    for (;;) {
      Option<Str> p = inner.next_back();
      if (p.is_none() || !p->is_empty()) return p;
    }
  }
  /// Empty pieces are skipped, so nothing is certain to remain.
  core::iter::SizeHint size_hint() const { return {0, None}; }
  Split<pattern::CharPredicateSearcher> inner;
};

}  // namespace kelm::core::str::iter

namespace kelm::core::str {

/// The text before and after a match.
struct SplitOnce {
  // The match itself belongs to neither half.
  Str before;
  Str after;
  bool operator==(const SplitOnce&) const = default;
};

namespace pattern {
/// The text a pattern searched by `StrSearcher` stands for.
template <class P>
Str needle_text(const P& pat) {
  // Chosen at compile time: a pattern that offers as_str() is asked for its text, and the others
  // must convert to Str.
  if constexpr (requires { pat.as_str(); })
    return pat.as_str();
  else
    return Str(pat);
}
}  // namespace pattern

template <class P>
bool Str::contains(const P& pat) const {
  // Substring patterns go straight to find_str, without building a searcher; other patterns need
  // one and stop at its first match.
  if constexpr (::std::is_same_v<pattern::SearcherOf<P>, pattern::StrSearcher>)
    return pattern::find_str(*this, pattern::needle_text(pat)).is_some();
  else
    return pattern::into_searcher(pat, *this).next_match().is_some();
}
template <class P>
auto Str::find(const P& pat) const {
  // The lines after this branch are compiled even when it is taken, so find_str must return
  // exactly Option<usize> for the deduced return type to agree.
  if constexpr (::std::is_same_v<pattern::SearcherOf<P>, pattern::StrSearcher>)
    return pattern::find_str(*this, pattern::needle_text(pat));
  Option<pattern::Match> m = pattern::into_searcher(pat, *this).next_match();
  return m.is_some() ? Option<usize>(m->start) : Option<usize>(None);
}
// Searches from the back but still returns where the match starts: the last comma of "a,b,c" gives
// 3.
template <class P>
auto Str::rfind(const P& pat) const {
  Option<pattern::Match> m = pattern::into_searcher(pat, *this).next_match_back();
  return m.is_some() ? Option<usize>(m->start) : Option<usize>(None);
}
template <class P>
auto Str::split(const P& pat) const {
  return iter::Split<pattern::SearcherOf<P>>(pattern::into_searcher(pat, *this));
}
template <class P>
auto Str::rsplit(const P& pat) const {
  return iter::RSplit<pattern::SearcherOf<P>>(pattern::into_searcher(pat, *this));
}
template <class P>
auto Str::split_terminator(const P& pat) const {
  return iter::SplitTerminator<pattern::SearcherOf<P>>(pattern::into_searcher(pat, *this));
}
// Cuts at the first match only: "a=b=c" at '=' gives "a" and "b=c".
template <class P>
auto Str::split_once(const P& pat) const {
  Option<pattern::Match> m = pattern::into_searcher(pat, *this).next_match();
  if (m.is_none()) return Option<SplitOnce>(None);
  return Option<SplitOnce>(SplitOnce{slice_unchecked(0, m->start), slice_unchecked(m->end, len_)});
}
// Cuts at the last match instead: "a=b=c" at '=' gives "a=b" and "c".
template <class P>
auto Str::rsplit_once(const P& pat) const {
  Option<pattern::Match> m = pattern::into_searcher(pat, *this).next_match_back();
  if (m.is_none()) return Option<SplitOnce>(None);
  return Option<SplitOnce>(SplitOnce{slice_unchecked(0, m->start), slice_unchecked(m->end, len_)});
}
// These are defined here because returning an iterator by value needs its complete class.
inline iter::Lines Str::lines() const { return iter::Lines(*this); }
inline iter::LinesAny Str::lines_any() const { return iter::LinesAny(*this); }
inline iter::SplitWhitespace Str::split_whitespace() const { return iter::SplitWhitespace(*this); }
inline iter::SplitAsciiWhitespace Str::split_ascii_whitespace() const { return iter::SplitAsciiWhitespace(*this); }

}  // namespace kelm::core::str

namespace kelm::core::fmt {
template <class S>
struct Debug<str::iter::SplitInternal<S>> {
  // Prints the raw offsets and flags, not the remaining text; the searcher type needs a Debug form
  // of its own.
  static Result fmt(const str::iter::SplitInternal<S>& s, Formatter& f) {
    return f.debug_struct("SplitInternal")
        .field("start", s.start)
        .field("end", s.end)
        .field("matcher", s.matcher)
        .field("allow_trailing_empty", s.allow_trailing_empty)
        .field("finished", s.finished)
        .finish();
  }
};
template <class S>
struct Debug<str::iter::Split<S>> {
  static Result fmt(const str::iter::Split<S>& s, Formatter& f) { return f.debug_tuple("Split").field(s.inner).finish(); }
};
template <class S>
struct Debug<str::iter::RSplit<S>> {
  static Result fmt(const str::iter::RSplit<S>& s, Formatter& f) {
    return f.debug_tuple("RSplit").field(s.inner).finish();
  }
};
template <class S>
struct Debug<str::iter::SplitTerminator<S>> {
  static Result fmt(const str::iter::SplitTerminator<S>& s, Formatter& f) {
    return f.debug_tuple("SplitTerminator").field(s.inner).finish();
  }
};
template <>
struct Debug<str::iter::Lines> {
  static Result fmt(const str::iter::Lines& s, Formatter& f) { return f.debug_tuple("Lines").field(s.inner).finish(); }
};
template <>
struct Debug<str::iter::LinesAny> {
  static Result fmt(const str::iter::LinesAny& s, Formatter& f) {
    return f.debug_tuple("LinesAny").field(s.inner).finish();
  }
};
template <>
struct Debug<str::iter::SplitWhitespace> {
  static Result fmt(const str::iter::SplitWhitespace& s, Formatter& f) {
    return f.debug_struct("SplitWhitespace").field("inner", s.inner).finish();
  }
};
template <>
struct Debug<str::iter::SplitAsciiWhitespace> {
  static Result fmt(const str::iter::SplitAsciiWhitespace& s, Formatter& f) {
    return f.debug_struct("SplitAsciiWhitespace").field("inner", s.inner).finish();
  }
};
template <>
struct Debug<str::SplitOnce> {
  // The empty name makes the halves print as a plain pair.
  static Result fmt(const str::SplitOnce& s, Formatter& f) {
    return f.debug_tuple("").field(s.before).field(s.after).finish();
  }
};
}  // namespace kelm::core::fmt

#include "core/src/cycle/leave.hpp"
