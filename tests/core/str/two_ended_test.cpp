// Searching and splitting from both ends at once: the steps of the two ends
// tile the haystack, and a match where the ends meet is reported once.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/src/str/pattern.hpp"
#include "core/src/str/split.hpp"

using namespace kelm;
using core::str::pattern::SearchStep;
using core::str::pattern::StrSearcher;

namespace {
std::string s(Str x) { return std::string(x.data(), x.len()); }
Str str(const std::string& x) { return Str::from_utf8_unchecked(x.data(), x.size()); }

// The pieces of a split driven by a pattern of ends ('f' front, 'b' back),
// listed in text order; the pattern repeats until both ends are exhausted.
template <class Split>
std::vector<std::string> two_ended(Split it, const char* ends) {
  std::vector<std::string> front, back;
  for (usize i = 0;; ++i) {
    bool from_front = ends[i % std::char_traits<char>::length(ends)] == 'f';
    Option<Str> p = from_front ? it.next() : it.next_back();
    if (p.is_none()) break;
    (from_front ? front : back).push_back(s(*p));
  }
  EXPECT_TRUE(it.next().is_none());
  EXPECT_TRUE(it.next_back().is_none());
  front.insert(front.end(), back.rbegin(), back.rend());
  return front;
}

using V = std::vector<std::string>;
}  // namespace

TEST(TwoEndedSplit, EmptyNeedleMeetsOnce) {
  EXPECT_EQ(two_ended(Str("ab").split(""), "fb"), (V{"", "a", "b", ""}));
  EXPECT_EQ(two_ended(Str("ab").split(""), "bf"), (V{"", "a", "b", ""}));
  EXPECT_EQ(two_ended(Str("").split(""), "bf"), (V{"", ""}));
  EXPECT_EQ(two_ended(Str("").split(""), "fb"), (V{"", ""}));
  EXPECT_EQ(two_ended(Str("a\xC3\xA9z").split(""), "ffb"), (V{"", "a", "\xC3\xA9", "z", ""}));
  EXPECT_EQ(two_ended(Str("abc").rsplit(""), "fbb"), (V{"", "c", "b", "a", ""}));
}

TEST(TwoEndedSearcher, BackwardRejectionStopsAtTheForwardCursor) {
  StrSearcher st(Str("aab"), Str("aa"));
  EXPECT_EQ(st.next(), SearchStep::match(0, 2));
  EXPECT_EQ(st.next_back(), SearchStep::reject(2, 3));
  EXPECT_EQ(st.next_back(), SearchStep::done());
  EXPECT_EQ(st.next(), SearchStep::done());

  StrSearcher e(Str(""), Str(""));
  EXPECT_EQ(e.next_back(), SearchStep::match(0, 0));
  EXPECT_EQ(e.next(), SearchStep::done());
  EXPECT_EQ(e.next_back(), SearchStep::done());
}

// Random steps from random ends over small alphabets: the ranges tile the
// haystack in order from each end, the two sides meet without overlapping,
// and the matches are exactly the needle (an empty match at most once per
// boundary).
TEST(TwoEndedSearcher, StepsFromBothEndsTileTheHaystack) {
  std::mt19937 rng(20261221);
  const char* alphabets[] = {"ab", "a\xC3\xA9", "abc"};
  for (int round = 0; round < 4000; ++round) {
    const char* alpha = alphabets[round % 3];
    auto text = [&](usize units) {
      std::string t;
      std::string a(alpha);
      // Alphabet units: single bytes, or the two-byte character as one.
      std::vector<std::string> parts;
      for (usize i = 0; i < a.size();) {
        usize l = (u8(a[i]) < 0x80) ? 1 : 2;
        parts.push_back(a.substr(i, l));
        i += l;
      }
      for (usize i = 0; i < units; ++i) t += parts[rng() % parts.size()];
      return t;
    };
    std::string h = text(rng() % 9), n = text(rng() % 3);
    StrSearcher st(str(h), str(n));
    usize front = 0, back = h.size();
    std::vector<usize> empty_matches;
    bool done = false;
    for (int guard = 0; guard < 100 && !done; ++guard) {
      bool fw = rng() & 1;
      SearchStep step = fw ? st.next() : st.next_back();
      if (step.tag == SearchStep::Tag::Done) {
        ASSERT_EQ(front, back) << "h=" << h << " n=" << n;
        done = true;
        break;
      }
      if (fw) {
        ASSERT_EQ(step.start, front) << "h=" << h << " n=" << n;
        front = step.end;
      } else {
        ASSERT_EQ(step.end, back) << "h=" << h << " n=" << n;
        back = step.start;
      }
      ASSERT_LE(front, back) << "h=" << h << " n=" << n << " step " << step.start << ".." << step.end;
      if (step.tag == SearchStep::Tag::Match) {
        ASSERT_EQ(h.substr(step.start, step.end - step.start), n);
        if (n.empty()) {
          for (usize m : empty_matches) ASSERT_NE(m, step.start) << "h=" << h << " repeated empty match";
          empty_matches.push_back(step.start);
        }
      }
    }
    ASSERT_TRUE(done) << "h=" << h << " n=" << n;
    EXPECT_EQ(st.next().tag, SearchStep::Tag::Done);
    EXPECT_EQ(st.next_back().tag, SearchStep::Tag::Done);
    if (n.empty()) {
      EXPECT_EQ(empty_matches.size(), str(h).chars().count() + 1) << "h=" << h;
    }
  }
}
