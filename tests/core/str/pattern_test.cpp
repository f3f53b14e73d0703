/*
 * Checks the substring and character searchers, and the splitting, trimming, slicing, Debug and
 * character iterators built around them, against fixed tables and slow reference searches. The
 * helpers drain a searcher or an iterator into a plain vector, so a whole run can be compared in
 * one assertion. Random tests build a haystack and a needle from a fixed seed, run the real
 * search, and compare it with `naive_forward`, `naive_backward` or `std::string::find`. All
 * offsets are byte offsets, and the iterators are stateful, so the order of the `next` and
 * `next_back` calls in a test is part of what it checks.
 */
#include "core/src/str/pattern.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/str/split.hpp"
#include "support/panic.hpp"

using namespace kelm;
using core::str::pattern::CharSearcher;
using core::str::pattern::Match;
using core::str::pattern::SearchStep;
using core::str::pattern::StrSearcher;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
std::string s(Str x) { return std::string(x.data(), x.len()); }
Str str(const std::string& x) { return Str::from_utf8_unchecked(x.data(), x.size()); }

/// Non-overlapping matches, leftmost first.
std::vector<usize> naive_forward(const std::string& h, const std::string& n) {
  // An empty needle is recorded at every byte offset and also at the end, so "ab" gives 0, 1, 2.
  // Those are character boundaries only for ASCII text, which is all the callers pass with an
  // empty needle.
  std::vector<usize> out;
  usize i = 0;
  while (i + n.size() <= h.size()) {
    if (h.compare(i, n.size(), n) == 0) {
      out.push_back(i);
      i += n.empty() ? 1 : n.size();
    } else {
      ++i;
    }
  }
  return out;
}
/// Non-overlapping matches, rightmost first.
std::vector<usize> naive_backward(const std::string& h, const std::string& n) {
  // The result can differ from the reversed forward list when candidates overlap: "aa" in "aaa" is
  // found at 0 from the front but at 1 from the back.
  std::vector<usize> out;
  usize end = h.size();
  while (end >= n.size()) {
    usize i = end - n.size();
    if (h.compare(i, n.size(), n) == 0) {
      out.push_back(i);
      // An empty needle stops after its first hit, at the end of the haystack, so this reference
      // is only usable for needles of at least one byte. Stopping at zero also ends the scan once
      // a match has used up the front.
      if (i == 0 || n.empty()) break;
      end = i;
    } else {
      if (end == 0) break;
      --end;
    }
  }
  return out;
}

// Takes the searcher by value, so each call drains its own object from the start state. Only the
// start of a match is kept; its length is not compared here.
template <class S>
std::vector<usize> forward(S searcher) {
  std::vector<usize> out;
  for (auto m = searcher.next_match(); m.is_some(); m = searcher.next_match()) out.push_back(m->start);
  return out;
}
// Offsets come out in the order the back end finds them, so expected lists run from high to low.
template <class S>
std::vector<usize> backward(S searcher) {
  std::vector<usize> out;
  for (auto m = searcher.next_match_back(); m.is_some(); m = searcher.next_match_back()) out.push_back(m->start);
  return out;
}
/// Matches through the stepping interface; the steps also tile the haystack.
std::vector<usize> stepped(StrSearcher searcher, usize hlen) {
  std::vector<usize> out;
  usize pos = 0;
  for (;;) {
    SearchStep st = searcher.next();
    if (st.tag == SearchStep::Tag::Done) break;
    // Each step, match or reject, has to begin where the previous one ended. A gap or an overlap
    // shows up here even when the reported matches are right.
    EXPECT_EQ(st.start, pos);
    pos = st.end;
    if (st.tag == SearchStep::Tag::Match) out.push_back(st.start);
  }
  // The last step has to end at the haystack's length, so a searcher that gives up early is
  // caught.
  EXPECT_EQ(pos, hlen);
  return out;
}

std::string random_text(std::mt19937& rng, usize len, const char* alphabet) {
  usize k = std::strlen(alphabet);
  std::string out;
  // A letter repeated in the alphabet is drawn more often: "aab" yields 'a' about two times in
  // three, which makes long runs and near misses common. The alphabet must not be empty, since its
  // length is the divisor.
  for (usize i = 0; i < len; ++i) out += alphabet[rng() % k];
  return out;
}
}  // namespace

TEST(TwoWay, FactorisationOfKnownNeedles) {
  // `period` is the distance at which a needle repeats itself: "abab" fits onto itself after 2
  // bytes, "acba" after 3 through its outer letters, "aaa" after 1, while "abcd" and "aaab" only
  // do so after their full 4.
  struct Case {
    const char* needle;
    usize crit_pos;
    usize period;
    bool long_period;
  } cases[] = {
      {"abcd", 3, 4, true}, {"aaab", 3, 4, true}, {"abab", 1, 2, false}, {"acba", 1, 3, false}, {"aaa", 0, 1, false},
  };
  for (auto& c : cases) {
    StrSearcher st(Str("xxxxxxxx"), str(c.needle));
    // Reads the two-way state directly, which requires a non-empty needle: an empty one uses the
    // searcher's other state.
    auto& tw = st.searcher.two_way;
    EXPECT_EQ(tw.crit_pos, c.crit_pos) << c.needle;
    EXPECT_EQ(tw.long_period(), c.long_period) << c.needle;
    if (c.long_period) {
      EXPECT_EQ(tw.period, c.period) << c.needle;
      // The largest usize marks the long-period case, in which no matched prefix is remembered. In
      // the short-period case the forward memory starts at 0 and the backward memory at the
      // needle's length, both meaning that nothing is known yet.
      EXPECT_EQ(tw.memory, static_cast<usize>(-1));
    } else {
      EXPECT_EQ(tw.period, c.period) << c.needle;
      EXPECT_EQ(tw.memory, 0u);
      EXPECT_EQ(tw.memory_back, std::strlen(c.needle));
    }
  }
}

TEST(TwoWay, FixedSearches) {
  // Matches do not overlap: after the one at 0 the search resumes at 3, where only two bytes are
  // left.
  EXPECT_EQ(forward(StrSearcher(Str("aaaaa"), Str("aaa"))), (std::vector<usize>{0}));
  // The candidate at 0 reads "abac" and fails on its last byte, so the searcher must shift without
  // skipping the true match at 4.
  EXPECT_EQ(forward(StrSearcher(Str("abacabab"), Str("abab"))), (std::vector<usize>{4}));
  EXPECT_TRUE(Str("").contains(""));
  EXPECT_TRUE(Str("abc").contains(""));
  EXPECT_FALSE(Str("ab").contains("abc"));
  EXPECT_TRUE(Str("xxabcdxx").contains("abcd"));
  for (const char* needle : {"abcd", "aaab", "abab", "acba"}) {
    std::string n = needle;
    // Places the needle at each of the 37 possible offsets, 0 to 36. The filler 'z' occurs in none
    // of the needles, so there is exactly one match and both directions must report it.
    for (usize at = 0; at + 4 <= 40; ++at) {
      std::string h(40, 'z');
      h.replace(at, 4, n);
      EXPECT_EQ(str(h).find(str(n)), Option<usize>(at)) << needle << " at " << at;
      EXPECT_EQ(str(h).rfind(str(n)), Option<usize>(at)) << needle << " at " << at;
    }
  }
}

// Random haystacks over small alphabets, with periodic and long-period
// needles (often drawn from the haystack itself, so that matches and
// overlapping candidates are frequent).
TEST(TwoWay, AgreesWithNaiveSearchOnRandomText) {
  std::mt19937 rng(99);
  const char* alphabets[] = {"ab", "abc", "aab", "abcd"};
  for (int round = 0; round < 20000; ++round) {
    const char* alpha = alphabets[round % 4];
    std::string h = random_text(rng, rng() % 80, alpha);
    std::string n;
    // Kind 0 cuts the needle from the haystack, kind 1 repeats a short unit, and the rest is
    // unrelated text of up to 7 letters, possibly empty. An empty haystack with kind 0 falls
    // through to the last case, which keeps the modulo by its size away from zero.
    int kind = static_cast<int>(rng() % 3);
    if (kind == 0 && !h.empty()) {
      usize a = rng() % h.size();
      // `substr` clamps at the end, so a cut near the end gives fewer letters than drawn, but at
      // least one.
      n = h.substr(a, 1 + rng() % 12);
    } else if (kind == 1) {
      // The unit has 1 to 3 letters and is appended whole. The length limit is drawn again on
      // every pass, so the number of repeats varies, and the needle ends up with at least 2
      // letters.
      std::string unit = random_text(rng, 1 + rng() % 3, alpha);
      while (n.size() < 2 + rng() % 10) n += unit;
    } else {
      n = random_text(rng, rng() % 8, alpha);
    }
    ASSERT_EQ(forward(StrSearcher(str(h), str(n))), naive_forward(h, n)) << "h=" << h << " n=" << n;
    // Empty needles are left out because the backward reference reports only the final position
    // for them.
    if (!n.empty()) {
      ASSERT_EQ(backward(StrSearcher(str(h), str(n))), naive_backward(h, n)) << "h=" << h << " n=" << n;
    }
    ASSERT_EQ(stepped(StrSearcher(str(h), str(n)), h.size()), naive_forward(h, n)) << "h=" << h << " n=" << n;
  }
}

// `find` and `contains` of text needles take a scan by first and last byte
// that hands over to the two-way searcher after many false candidates:
// long haystacks over small alphabets reach the hand-over at every offset.
TEST(FindStr, AgreesWithStdFindAcrossTheHandOverToTwoWay) {
  std::mt19937 rng(5);
  const char* alphabets[] = {"ab", "aab", "abcd", "abcabd"};
  for (int round = 0; round < 4000; ++round) {
    const char* alpha = alphabets[round % 4];
    // Every eighth round draws up to 2999 letters, the others up to 99. Since 8 is a multiple of
    // 4, the long rounds all use the alphabet "ab".
    std::string h = random_text(rng, rng() % (round % 8 == 0 ? 3000 : 100), alpha);
    std::string n;
    if (rng() % 2 && !h.empty()) {
      n = h.substr(rng() % h.size(), 1 + rng() % 40);
    } else {
      n = random_text(rng, rng() % 24, alpha);
    }
    // For an empty needle `std::string::find` returns 0, even in an empty haystack, so `find` is
    // held to the same answer.
    const usize want = h.find(n);
    const Option<usize> got = str(h).find(str(n));
    ASSERT_EQ(got, want == std::string::npos ? Option<usize>(None) : Option<usize>(want)) << "h=" << h << " n=" << n;
    ASSERT_EQ(str(h).contains(str(n)), want != std::string::npos);
  }
  // Every start is a candidate and every candidate fails until the end.
  for (usize len : {2, 3, 9, 17, 40}) {
    std::string n(len, 'a');
    // From length 3 up the 'b' lies inside the needle, so its first and last bytes are both 'a'
    // and match everywhere in the run. At length 2 the needle is "ab" and the 'b' is the last byte
    // itself.
    n[len / 2] = 'b';
    std::string h(5000, 'a');
    EXPECT_FALSE(str(h).contains(str(n))) << len;
    h += n;
    // The only 'b' of the haystack lies at 5000 + len / 2, which fixes the match start at 5000.
    EXPECT_EQ(str(h).find(str(n)), Option<usize>(5000)) << len;
  }
}

TEST(EmptyNeedle, MatchesAtEveryCharacterBoundary) {
  // The two-byte character covers offsets 1 and 2, so 2 is not a boundary and is not reported. The
  // literal is split before "b" because a hex escape takes every hex digit that follows it.
  EXPECT_EQ(forward(StrSearcher(Str("a\xC3\xA9" "b"), Str(""))), (std::vector<usize>{0, 1, 3, 4}));
  EXPECT_EQ(backward(StrSearcher(Str("a\xC3\xA9" "b"), Str(""))), (std::vector<usize>{4, 3, 1, 0}));
  EXPECT_EQ(forward(StrSearcher(Str(""), Str(""))), (std::vector<usize>{0}));
  StrSearcher st(Str("a"), Str(""));
  // Empty matches alternate with rejections that step over one character each, and after the end
  // every further call stays at done.
  EXPECT_EQ(st.next(), SearchStep::match(0, 0));
  EXPECT_EQ(st.next(), SearchStep::reject(0, 1));
  EXPECT_EQ(st.next(), SearchStep::match(1, 1));
  EXPECT_EQ(st.next(), SearchStep::done());
  EXPECT_EQ(st.next(), SearchStep::done());
}

TEST(CharSearcher, OnlyTrueMatchesOfAMultiByteCharacter) {
  // U+A041 is EA 81 81; U+0441 (D1 81) and U+1041 (E1 81 81) share its last bytes.
  std::string h = "\xD1\x81\xEA\x81\x81x\xE1\x81\x81\xEA\x81\x81";
  // The characters start at 0, 2, 5, 6 and 9. The byte 0x81 also occurs at 1, 3, 7, 8 and 10, so a
  // hit on the last byte must be confirmed against the whole sequence, which holds only when it
  // ends at 4 or 11.
  EXPECT_EQ(forward(CharSearcher(str(h), 0xA041)), (std::vector<usize>{2, 9}));
  EXPECT_EQ(backward(CharSearcher(str(h), 0xA041)), (std::vector<usize>{9, 2}));
}

TEST(CharSearcher, AgreesWithNaiveSearchOnRandomText) {
  std::mt19937 rng(5);
  const char32_t needles[] = {U'a', 0xE9, 0x441, 0xA041, 0x1F600};
  // Several pieces share leading or trailing bytes with a needle. In UTF-8 a full encoded
  // character can match only at a character boundary, so a byte search is a valid reference.
  const char* pieces[] = {"a", "b", "\xC3\xA9", "\xD1\x81", "\xEA\x81\x81", "\xE1\x81\x81", "\xF0\x9F\x98\x80",
                          "\xF0\x9F\x98\x81"};
  for (int round = 0; round < 5000; ++round) {
    std::string h;
    usize n = rng() % 40;
    for (usize i = 0; i < n; ++i) h += pieces[rng() % 8];
    char32_t c = needles[rng() % 5];
    u8 enc[4];
    usize w = core::char_::encode_utf8(c, enc);
    std::string needle(reinterpret_cast<char*>(enc), w);
    ASSERT_EQ(forward(CharSearcher(str(h), c)), naive_forward(h, needle));
    ASSERT_EQ(backward(CharSearcher(str(h), c)), naive_backward(h, needle));
    // Mixed directions never overlap and find every match once.
    CharSearcher both(str(h), c);
    std::vector<usize> got;
    bool front = true;
    for (;;) {
      auto m = front ? both.next_match() : both.next_match_back();
      // One None ends the loop, whichever end gave it: a match still lying between the two cursors
      // would have been found from either side.
      if (m.is_none()) break;
      got.push_back(m->start);
      front = !front;
    }
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, naive_forward(h, needle));
  }
}

namespace {
template <class It>
std::vector<std::string> all(It it) {
  std::vector<std::string> out;
  for (Str piece : it) out.push_back(s(piece));
  return out;
}
template <class It>
std::vector<std::string> all_back(It it) {
  std::vector<std::string> out;
  for (auto p = it.next_back(); p.is_some(); p = it.next_back()) out.push_back(s(*p));
  return out;
}
using V = std::vector<std::string>;
}  // namespace

TEST(Split, PiecesTerminatorsAndBackwards) {
  // A separator at the very end leaves an empty last piece with `split`, while `split_terminator`
  // drops it. For an empty text that means one empty piece against none.
  EXPECT_EQ(all(Str("a,b,").split(U',')), (V{"a", "b", ""}));
  EXPECT_EQ(all(Str("a,b,").split_terminator(',')), (V{"a", "b"}));
  EXPECT_EQ(all_back(Str("a,b,").split_terminator(',')), (V{"b", "a"}));
  EXPECT_EQ(all(Str("").split(',')), (V{""}));
  EXPECT_EQ(all(Str("").split_terminator(',')), (V{}));
  // The lower bound counts the one piece still certain to come, and falls to 0 once it has been
  // handed out.
  auto sp = Str("a").split(',');
  EXPECT_EQ(sp.size_hint().lower, 1u);
  sp.next();
  EXPECT_EQ(sp.size_hint().lower, 0u);
  EXPECT_TRUE(sp.next().is_none());
  EXPECT_EQ(all(Str("host:80").rsplit(':')), (V{"80", "host"}));
  EXPECT_EQ(all(Str("a--b----c").split("--")), (V{"a", "b", "", "c"}));
  // The empty needle matches at 0, 1, 2 and 3, and four cuts make five pieces, with empty ones at
  // both ends.
  EXPECT_EQ(all(Str("abc").split("")), (V{"", "a", "b", "c", ""}));
  // The unary plus turns the lambda into a plain function pointer.
  EXPECT_EQ(all(Str("a1b2c").split(+[](char32_t c) { return c >= U'0' && c <= U'9'; })), (V{"a", "b", "c"}));
  const char32_t seps[] = {U',', U';'};
  EXPECT_EQ(all(Str("a;b,c").split(seps)), (V{"a", "b", "c"}));
  // The cut is at the last colon, offset 5, so the colons inside the brackets stay in the first
  // part.
  auto once = Str("[::1]:8080").rsplit_once(':');
  ASSERT_TRUE(once.is_some());
  EXPECT_EQ(s(once->before), "[::1]");
  EXPECT_EQ(s(once->after), "8080");
  EXPECT_TRUE(Str("abc").split_once("x").is_none());
}

TEST(Split, LinesAndWhitespace) {
  // A "\r\n" is removed as a whole, an empty line is kept, and the final newline does not open
  // another line.
  EXPECT_EQ(all(Str("one\ntwo\r\n\nthree\n").lines()), (V{"one", "two", "", "three"}));
  EXPECT_EQ(all_back(Str("one\r\ntwo").lines()), (V{"two", "one"}));
  EXPECT_EQ(all(Str("x\r\ny").lines_any()), (V{"x", "y"}));
  EXPECT_EQ(all(Str("  a \t b\xE3\x80\x80" "c  ").split_whitespace()), (V{"a", "b", "c"}));
  EXPECT_EQ(all_back(Str(" a  b ").split_whitespace()), (V{"b", "a"}));
  // U+3000 is white space for the Unicode split but not for the ASCII one, so here it stays inside
  // the piece.
  EXPECT_EQ(all(Str(" a\xE3\x80\x80" "b ").split_ascii_whitespace()), (V{"a\xE3\x80\x80" "b"}));
  EXPECT_EQ(all(Str("   ").split_whitespace()), (V{}));
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(s(Str("\xE3\x80\x80x\xC2\xA0").trim()), "x");
  // U+200B has no width but lacks the Unicode White_Space property, so it is kept.
  EXPECT_EQ(s(Str("\xE2\x80\x8Bx").trim()), "\xE2\x80\x8Bx");
  EXPECT_EQ(s(Str(" \t\nab c\r\n").trim_start()), "ab c\r\n");
  EXPECT_EQ(s(Str(" \t\nab c\r\n").trim_end()), " \t\nab c");
  EXPECT_EQ(s(Str(" ab ").trim_left()), "ab ");
  EXPECT_EQ(s(Str(" ab ").trim_right()), " ab");
  EXPECT_EQ(s(Str("   ").trim()), "");
}

TEST(StrIndexing, InclusiveRangeToTheLargestIndexPanics) {
  // An inclusive end is turned into an exclusive one by adding 1, which would wrap to 0 for the
  // largest usize; hence the separate panic.
  auto caught = kelm::test::catch_panic([] { (void)Str("abc").slice_inclusive(0, static_cast<usize>(-1)); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "attempted to index str up to maximum usize");
  EXPECT_EQ(s(Str("abc").slice_inclusive(1, 2)), "bc");
}

TEST(SearcherDebug, Forms) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", CharSearcher(Str("ab"), U'b'))),
            "CharSearcher { haystack: \"ab\", finger: 0, finger_back: 2, needle: 'b', utf8_size: 1, utf8_encoded: "
            "[98, 0, 0, 0] }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", StrSearcher(Str("ab"), Str("")))),
            "StrSearcher { haystack: \"ab\", needle: \"\", searcher: Empty(EmptyNeedle { position: 0, end: 2, "
            "is_match_fw: true, is_match_bw: true }) }");
  // The byteset is 2^33 + 2^34: one bit per distinct byte, at its value modulo 64, so 'a' (97)
  // gives 33 and 'b' (98) gives 34.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", StrSearcher(Str("xabab"), Str("abab")))),
            "StrSearcher { haystack: \"xabab\", needle: \"abab\", searcher: TwoWay(TwoWaySearcher { crit_pos: 1, "
            "crit_pos_back: 3, period: 2, byteset: 25769803776, position: 0, end: 5, memory: 0, memory_back: 4 }) }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", SearchStep::match(1, 2))), "Match(1, 2)");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", SearchStep::reject(0, 1))), "Reject(0, 1)");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", SearchStep::done())), "Done");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("a,b").split(','))),
            "Split(SplitInternal { start: 0, end: 3, matcher: CharSearcher { haystack: \"a,b\", finger: 0, "
            "finger_back: 3, needle: ',', utf8_size: 1, utf8_encoded: [44, 0, 0, 0] }, allow_trailing_empty: true, "
            "finished: false })");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("").split_terminator("x"))),
            "SplitTerminator(SplitInternal { start: 0, end: 0, matcher: StrSearcher { haystack: \"\", needle: "
            "\"x\", searcher: TwoWay(TwoWaySearcher { crit_pos: 0, crit_pos_back: 1, period: 1, byteset: "
            "72057594037927936, position: 0, end: 0, memory: 0, memory_back: 1 }) }, allow_trailing_empty: false, finished: "
            "false })");
  std::string lines = s(KELM_FORMAT("{:?}", Str("").lines_any()));
  // `rfind` with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the text open.
  EXPECT_EQ(lines.rfind("LinesAny(Lines(SplitTerminator(SplitInternal { ", 0), 0u) << lines;
  const char32_t set[] = {U'x'};
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("x").split(set).inner.matcher)),
            "CharSliceSearcher(MultiCharEqSearcher { char_eq: ['x'], haystack: \"x\", char_indices: CharIndices { "
            "front_offset: 0, iter: Chars(['x']) } })");
  std::string pred = s(KELM_FORMAT("{:?}", Str("a b").split_whitespace()));
  EXPECT_EQ(pred.rfind("SplitWhitespace { inner: Split(SplitInternal { start: 0, end: 3, matcher: "
                       "CharPredicateSearcher { haystack: \"a b\", char_indices: CharIndices { front_offset: 0, "
                       "iter: Chars(['a', ' ', 'b']) } }",
                       0),
            0u)
      << pred;
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("ab").chars())), "Chars(['a', 'b'])");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Str("ab").bytes())), "Bytes([97, 98])");
  auto ci = Str("\xC3\xA9z").char_indices();
  ci.next();
  EXPECT_EQ(s(KELM_FORMAT("{:?}", ci)), "CharIndices { front_offset: 2, iter: Chars(['z']) }");
  // The text has 18 characters, so right alignment to 20 adds two spaces.
  EXPECT_EQ(s(KELM_FORMAT("{:>20?}", Str("ab").encode_utf16())), "  EncodeUtf16 { .. }");
}

TEST(Chars, BothEndsAndIndices) {
  Str t("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::vector<char32_t> fw, bw;
  for (char32_t c : t.chars()) fw.push_back(c);
  auto it = t.chars();
  for (auto c = it.next_back(); c.is_some(); c = it.next_back()) bw.push_back(*c);
  EXPECT_EQ(fw, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(bw, (std::vector<char32_t>{0x1F600, 0x20AC, 0xE9, U'a'}));
  std::vector<std::pair<usize, char32_t>> idx;
  for (auto p : t.char_indices()) idx.push_back(p);
  EXPECT_EQ(idx, (std::vector<std::pair<usize, char32_t>>{{0, U'a'}, {1, 0xE9}, {3, 0x20AC}, {6, 0x1F600}}));
  auto ci = t.char_indices();
  // The back end must give offsets from the start of the text, 6 and then 3, even after the front
  // has moved.
  EXPECT_EQ(ci.next_back()->first, 6u);
  EXPECT_EQ(ci.next()->first, 0u);
  EXPECT_EQ(ci.next_back()->first, 3u);
  std::vector<u16> units;
  for (u16 u : t.encode_utf16()) units.push_back(u);
  // U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
  // 0xD83D and lower ten 0x200 give 0xDE00.
  EXPECT_EQ(units, (std::vector<u16>{0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00}));
}
