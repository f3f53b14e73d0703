// Every double-ended searcher stepped from both ends in an order the input
// chooses: the steps tile the haystack (a rejection never covers what the
// other end already stepped over), each step lies on character boundaries,
// matches are matches, and once the cursors meet both ends are done.
#include <vector>

#include "common.hpp"
#include "core/src/char/mod.hpp"
#include "core/src/str/pattern.hpp"

using kelm::Str;
using kelm::core::str::pattern::SearchStep;
using kelm::fuzz::hex;

namespace {

// The end of the text has to count as a boundary, because the last forward step and the first
// backward step end there.
bool boundary(const std::string& h, size_t i) { return i >= h.size() || (static_cast<unsigned char>(h[i]) & 0xC0) != 0x80; }

// Accepts one character of one byte and one of two. The match test passed along with it below must
// list the same two texts.
bool is_vowel(char32_t c) { return c == U'a' || c == U'\u00E9'; }

// Takes the searcher by value and steps it until either end reports Done. [front, back) is the
// part not yet covered; `is_match` receives the text of each reported match.
template <class S, class IsMatch>
void tile(S s, const std::string& h, uint64_t ends, IsMatch is_match, const std::string& what) {
  size_t front = 0, back = h.size();
  for (int i = 0;; ++i) {
    bool from_back = (ends >> (i % 64)) & 1;
    SearchStep st = from_back ? s.next_back() : s.next();
    if (st.tag == SearchStep::Tag::Done) break;
    // Empty matches cover nothing, so the step count can exceed the length: one at each of
    // `h.size() + 1` offsets plus a rejection per character makes `2 * h.size() + 1`.
    KELM_FUZZ_CHECK(i <= 2 * int(h.size()) + 2, "too many steps\n" + what);
    if (from_back) {
      KELM_FUZZ_CHECK(st.end == back && st.start <= st.end, "backward step does not start at the back\n" + what);
      back = st.start;
    } else {
      KELM_FUZZ_CHECK(st.start == front && st.start <= st.end, "forward step does not start at the front\n" + what);
      front = st.end;
    }
    // Catches a step that starts at its own cursor but runs on into text the other end has already
    // returned.
    KELM_FUZZ_CHECK(front <= back, "a step crosses the other end's cursor\n" + what);
    KELM_FUZZ_CHECK(boundary(h, st.start) && boundary(h, st.end), "step off a boundary\n" + what);
    if (st.tag == SearchStep::Tag::Match)
      KELM_FUZZ_CHECK(is_match(h.substr(st.start, st.end - st.start)), "a match that is none\n" + what);
  }
  // Done from one end is right only when the cursors have met; otherwise text between them was
  // never reported.
  KELM_FUZZ_CHECK(front == back, "the steps leave a gap\n" + what);
  KELM_FUZZ_CHECK(s.next().tag == SearchStep::Tag::Done && s.next_back().tag == SearchStep::Tag::Done,
                  "steps after done\n" + what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint64_t ends = in.take<uint64_t>();
  // Half of all byte values give "a", so runs such as "aaa" are frequent, where "aa" matches at
  // different places depending on the end.
  static const char* units[] = {"a", "b", "a", "\xC3\xA9"};
  auto text = [&](const std::string& raw) {
    std::string t;
    for (unsigned char c : raw) t += units[c % 4];
    return t;
  };
  // Zero to four units, so the empty needle occurs as well. It is taken before the haystack, which
  // uses up the rest of the input.
  const std::string n = text(in.bytes(in.byte() % 5));
  const std::string h = text(in.rest());
  const std::string what = "haystack " + hex(h) + "\nneedle " + hex(n) + "\nends " + std::to_string(ends);
  const Str hs = kelm::fuzz::str(h);

  tile(kelm::core::str::pattern::StrSearcher(hs, kelm::fuzz::str(n)), h, ends,
       [&](const std::string& m) { return m == n; }, what);
  tile(kelm::core::str::pattern::CharSearcher(hs, U'a'), h, ends, [](const std::string& m) { return m == "a"; }, what);
  tile(kelm::core::str::pattern::CharSearcher(hs, U'\u00E9'), h, ends,
       [](const std::string& m) { return m == "\xC3\xA9"; }, what);
  tile(kelm::core::str::pattern::CharPredicateSearcher(hs, &is_vowel), h, ends,
       [](const std::string& m) { return m == "a" || m == "\xC3\xA9"; }, what);
  // Mixes a one-byte and a two-byte character and leaves out "a", the most frequent unit, so
  // rejections are frequent too.
  static const char32_t set[] = {U'b', U'\u00E9'};
  tile(kelm::core::str::pattern::CharSliceSearcher(hs, kelm::Slice<const char32_t>(set)), h, ends,
       [](const std::string& m) { return m == "b" || m == "\xC3\xA9"; }, what);
  return 0;
}
