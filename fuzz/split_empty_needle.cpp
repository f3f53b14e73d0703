// Splitting on the empty needle from both ends in an order the input
// chooses: every character is a piece of its own between an empty first
// and last piece, each exactly once (the boundary where the ends meet is a
// match once).
#include <vector>

#include "common.hpp"
#include "core/src/str/split.hpp"

using kelm::Option;
using kelm::Str;
using kelm::fuzz::hex;
using kelm::fuzz::to_std;

namespace {

template <class Split>
std::vector<std::string> two_ended(Split it, uint64_t ends, bool reversed, const std::string& what) {
  std::vector<std::string> front, back;
  for (int i = 0;; ++i) {
    bool from_back = (ends >> (i % 64)) & 1;
    Option<Str> p = from_back ? it.next_back() : it.next();
    if (p.is_none()) break;
    (from_back != reversed ? back : front).push_back(to_std(*p));
    KELM_FUZZ_CHECK(i < 1000, "no end\n" + what);
  }
  KELM_FUZZ_CHECK(it.next().is_none() && it.next_back().is_none(), "pieces after the end\n" + what);
  front.insert(front.end(), back.rbegin(), back.rend());
  return front;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint64_t ends = in.take<uint64_t>();
  static const char* units[] = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::vector<std::string> chars;
  std::string h;
  for (unsigned char c : in.bytes(200)) {
    chars.push_back(units[c % 5]);
    h += chars.back();
  }
  const std::string what = hex(h) + " ends " + std::to_string(ends);
  const Str s = kelm::fuzz::str(h);

  std::vector<std::string> want{""};
  want.insert(want.end(), chars.begin(), chars.end());
  want.push_back("");
  KELM_FUZZ_CHECK(two_ended(s.split(""), ends, false, what) == want, "split\n" + what);
  // rsplit yields from the back first: its pieces, put in text order.
  std::vector<std::string> r = two_ended(s.rsplit(""), ends, true, what);
  std::vector<std::string> r_text(r.rbegin(), r.rend());
  KELM_FUZZ_CHECK(r == want || r_text == want, "rsplit\n" + what);
  want.pop_back();
  KELM_FUZZ_CHECK(two_ended(s.split_terminator(""), ends, false, what) == want, "split_terminator\n" + what);
  return 0;
}
