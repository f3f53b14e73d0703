// Substring and character searching against a naive search: find/rfind,
// all matches forwards and backwards, split and rsplit, splits and raw
// searcher steps taken from both ends in an order the input chooses, empty
// needles included.
#include <vector>

#include "alloc/src/string_utf.hpp"
#include "common.hpp"
#include "core/src/str/split.hpp"

using kelm::Option;
using kelm::Str;
using kelm::usize;
using kelm::core::str::pattern::CharSearcher;
using kelm::core::str::pattern::SearchStep;
using kelm::core::str::pattern::StrSearcher;
using kelm::fuzz::hex;
using kelm::fuzz::str;
using kelm::fuzz::to_std;

namespace {

// True where a character starts or at the end of `h`. A byte of the form 10xxxxxx only continues a
// character, so in "\xC3\xA9" offsets 0 and 2 are boundaries and 1 is not.
bool boundary(const std::string& h, size_t i) { return i >= h.size() || (static_cast<unsigned char>(h[i]) & 0xC0) != 0x80; }

// Non-overlapping matches, leftmost first; an empty needle matches at every
// character boundary.
std::vector<size_t> naive_forward(const std::string& h, const std::string& n) {
  // The loop bound lets `i` reach `h.size()` for an empty needle, so the end of the text counts as
  // a match too: "\xC3\xA9" gives {0, 2}, with offset 1 dropped by `boundary`.
  std::vector<size_t> out;
  for (size_t i = 0; i + n.size() <= h.size();) {
    if (h.compare(i, n.size(), n) == 0 && boundary(h, i)) {
      out.push_back(i);
      // Skipping the whole needle keeps matches from overlapping: "aa" in "aaa" gives {0}. An
      // empty needle must still move by one, or the loop would not end.
      i += n.empty() ? 1 : n.size();
    } else {
      ++i;
    }
  }
  return out;
}
std::vector<size_t> naive_backward(const std::string& h, const std::string& n) {
  // Matches are chosen from the right and come out in descending order. They can differ from the
  // forward ones: "aa" in "aaa" gives {1} here but {0} there.
  std::vector<size_t> out;
  for (size_t end = h.size(); end >= n.size();) {
    size_t i = end - n.size();
    if (h.compare(i, n.size(), n) == 0 && boundary(h, i)) {
      out.push_back(i);
      if (n.empty()) {
        // With an empty needle the loop condition holds for every `end`, and decrementing the
        // unsigned 0 would wrap, so the loop has to leave here.
        if (end == 0) break;
        --end;
      } else {
        end = i;
      }
    } else {
      if (end == 0) break;
      --end;
    }
  }
  return out;
}
// `starts` must ascend without overlaps, or `m - at` would wrap. There is always one piece more
// than there are matches: "abab" with matches of "b" at {1, 3} gives "a", "a", "".
std::vector<std::string> pieces_between(const std::string& h, const std::vector<size_t>& starts, size_t n) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t m : starts) {
    out.push_back(h.substr(at, m - at));
    at = m + n;
  }
  out.push_back(h.substr(at));
  return out;
}

// Valid text from the input: the raw bytes made valid, or (denser in
// matches) each byte one unit of a small alphabet.
std::string text(const std::string& raw, bool small) {
  if (!small) return to_std(kelm::String::from_utf8_lossy(kelm::Slice<const kelm::u8>(
                                reinterpret_cast<const kelm::u8*>(raw.data()), raw.size()))
                                .get());
  // "a" stands twice to make repeats, and so overlapping candidates, more frequent. The units are
  // 1, 2 and 4 bytes long, so offsets in bytes and in characters differ.
  static const char* units[] = {"a", "b", "a", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::string out;
  for (unsigned char c : raw) out += units[c % 5];
  return out;
}

template <class Split>
std::vector<std::string> collect(Split it, bool back) {
  std::vector<std::string> out;
  for (;;) {
    Option<Str> p = back ? it.next_back() : it.next();
    if (p.is_none()) return out;
    out.push_back(to_std(*p));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint64_t ends = in.take<uint64_t>();  // bit i: step i from the back
  const bool small = flags & 1;
  // The length counts raw input bytes (0 to 3 with flag 2, otherwise 0 to 15), not bytes of the
  // resulting text: three raw bytes can become a 12-byte needle. A length of 0 gives the empty
  // needle.
  const std::string n = text(in.bytes(flags & 2 ? in.byte() % 4 : in.byte() % 16), small);
  const std::string h = text(in.rest(), small);
  const std::string what = "haystack " + hex(h) + "\nneedle " + hex(n);
  const Str hs = str(h), ns = str(n);

  const std::vector<size_t> fw = naive_forward(h, n), bw = naive_backward(h, n);
  Option<usize> f = hs.find(ns), r = hs.rfind(ns);
  KELM_FUZZ_CHECK(f.is_some() == !fw.empty() && (fw.empty() || *f == fw.front()), what);
  // `bw` descends, so its front is the rightmost match. `fw.back()` would not do: for "aa" in
  // "aaa" it is 0, while `rfind` must give 1.
  KELM_FUZZ_CHECK(r.is_some() == !bw.empty() && (bw.empty() || *r == bw.front()), what);
  KELM_FUZZ_CHECK(hs.contains(ns) == !fw.empty(), what);

  {
    std::vector<size_t> got;
    StrSearcher s(hs, ns);
    for (auto m = s.next_match(); m.is_some(); m = s.next_match()) {
      KELM_FUZZ_CHECK(m->end - m->start == n.size(), what);
      got.push_back(m->start);
    }
    KELM_FUZZ_CHECK(got == fw, "forward matches\n" + what);
    got.clear();
    StrSearcher b(hs, ns);
    for (auto m = b.next_match_back(); m.is_some(); m = b.next_match_back()) got.push_back(m->start);
    KELM_FUZZ_CHECK(got == bw, "backward matches\n" + what);
  }

  KELM_FUZZ_CHECK(collect(hs.split(ns), false) == pieces_between(h, fw, n.size()), "split\n" + what);
  {
    // `pieces_between` needs ascending starts, so `bw` is reversed first and the pieces are
    // reversed afterwards. Both calls below must follow the backward matches, not the forward ones
    // read in reverse.
    std::vector<size_t> asc(bw.rbegin(), bw.rend());
    std::vector<std::string> want = pieces_between(h, asc, n.size());
    std::vector<std::string> want_back(want.rbegin(), want.rend());
    KELM_FUZZ_CHECK(collect(hs.rsplit(ns), false) == want_back, "rsplit\n" + what);
    KELM_FUZZ_CHECK(collect(hs.split(ns), true) == want_back, "split from the back\n" + what);
  }

  // A split taken from both ends: the pieces in text order, joined by the
  // needle, give the haystack back, and no piece holds a whole match.
  {
    // Mixed directions may settle on matches found in neither `fw` nor `bw`, so the pieces are
    // checked by their properties instead of against a list.
    auto it = hs.split(ns);
    std::vector<std::string> front, back;
    for (int i = 0;; ++i) {
      bool from_back = (ends >> (i % 64)) & 1;
      Option<Str> p = from_back ? it.next_back() : it.next();
      if (p.is_none()) break;
      (from_back ? back : front).push_back(to_std(*p));
      // An empty needle gives the most pieces, one for each character plus two, so this limit is
      // reached only by a split that does not end.
      KELM_FUZZ_CHECK(i <= int(h.size()) + 2, "too many pieces\n" + what);
    }
    KELM_FUZZ_CHECK(it.next().is_none() && it.next_back().is_none(), what);
    // Pieces from the back were collected last first; reversing them puts the whole list in text
    // order.
    front.insert(front.end(), back.rbegin(), back.rend());
    std::string joined;
    for (size_t i = 0; i < front.size(); ++i) joined += (i ? n : "") + front[i];
    KELM_FUZZ_CHECK(joined == h, "two-ended split does not tile\n" + what);
    if (n.empty()) {
      // "a\xC3\xA9" has two characters and splits into four pieces: "", "a", "\xC3\xA9", "".
      KELM_FUZZ_CHECK(front.size() == hs.chars().count() + 2, "two-ended split on the empty needle\n" + what);
    } else {
      for (auto& p : front) KELM_FUZZ_CHECK(p.find(n) == std::string::npos, "piece holds a match\n" + what);
    }
  }

  // Raw steps from both ends tile the haystack; matches are the needle.
  {
    StrSearcher s(hs, ns);
    // [front, back) is the part of the haystack that no step has covered yet. Each step must start
    // at the cursor of its own end and move it inwards.
    size_t front = 0, back = h.size();
    for (int i = 0;; ++i) {
      // The offset of 7 makes the order of ends here differ from the one the split above used for
      // the same input.
      bool from_back = (ends >> ((i + 7) % 64)) & 1;
      SearchStep st = from_back ? s.next_back() : s.next();
      if (st.tag == SearchStep::Tag::Done) break;
      // An empty needle can match at `h.size() + 1` places with a rejection for each character
      // between, at most `2 * h.size() + 1` steps in all.
      KELM_FUZZ_CHECK(i <= 2 * int(h.size()) + 2, "too many steps\n" + what);
      if (from_back) {
        KELM_FUZZ_CHECK(st.end == back && st.start <= st.end, "backward step\n" + what);
        back = st.start;
      } else {
        KELM_FUZZ_CHECK(st.start == front && st.start <= st.end, "forward step\n" + what);
        front = st.end;
      }
      KELM_FUZZ_CHECK(front <= back, "steps overlap\n" + what);
      KELM_FUZZ_CHECK(boundary(h, st.start) && boundary(h, st.end), "step off a boundary\n" + what);
      if (st.tag == SearchStep::Tag::Match) KELM_FUZZ_CHECK(h.substr(st.start, st.end - st.start) == n, what);
    }
    KELM_FUZZ_CHECK(front == back, "steps leave a gap\n" + what);
  }

  // The first character of the needle as a character pattern.
  if (!n.empty()) {
    char32_t c = *ns.chars().next();
    size_t clen = ns.chars().next().is_some() ? kelm::core::char_::len_utf8(c) : 0;
    // `cn` is the UTF-8 text of `c`, so the naive string search also serves as the reference for
    // the character search. For the needle "\xC3\xA9a" it is the two bytes "\xC3\xA9".
    std::string cn = n.substr(0, clen);
    std::vector<size_t> cfw = naive_forward(h, cn), cbw = naive_backward(h, cn);
    Option<usize> cf = hs.find(c), cr = hs.rfind(c);
    KELM_FUZZ_CHECK(cf.is_some() == !cfw.empty() && (cfw.empty() || *cf == cfw.front()), "char\n" + what);
    KELM_FUZZ_CHECK(cr.is_some() == !cbw.empty() && (cbw.empty() || *cr == cbw.front()), "char\n" + what);
    std::vector<size_t> got;
    CharSearcher cs(hs, c);
    for (auto m = cs.next_match(); m.is_some(); m = cs.next_match()) got.push_back(m->start);
    KELM_FUZZ_CHECK(got == cfw, "char matches\n" + what);
    KELM_FUZZ_CHECK(collect(hs.split(c), false) == pieces_between(h, cfw, cn.size()), "char split\n" + what);
  }
  return 0;
}
