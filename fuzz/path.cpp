// Path components against a plain splitter ("/" the only separator, runs
// of separators as one, "." dropped except as the first component of a
// relative path, ".." always kept, a trailing separator adding nothing),
// from the front, from the back and from both ends in an order the input
// chooses; a path rebuilt by pushing its components has the same
// components; the file name is the last normal component.
#include <vector>

#include "common.hpp"
#include "std/src/path.hpp"

namespace kp = kelm::std::path;
using kelm::fuzz::hex;

namespace {

std::string text(kelm::std::ffi::OsStr s) {
  return std::string(reinterpret_cast<const char*>(s.as_bytes().as_ptr()), s.len());
}

// Each component as its text ("/" for the root, "." and ".." as they are).
std::vector<std::string> reference(const std::string& p) {
  std::vector<std::string> out;
  if (!p.empty() && p[0] == '/') out.push_back("/");
  size_t i = 0;
  bool first = true;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) {
      std::string c = p.substr(i, j - i);
      // "." counts only at the very start of a relative path.
      if (c != "." || (first && i == 0)) out.push_back(c);
      first = false;
    }
    i = j;
  }
  return out;
}

std::vector<std::string> components(kp::Path p) {
  std::vector<std::string> out;
  for (kp::Component c : p.components()) out.push_back(text(c.as_os_str()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint64_t ends = in.take<uint64_t>();
  // Paths are bytes: any content, with separators and dots made common.
  std::string raw = in.rest();
  for (char& c : raw) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u % 4 == 0) c = '/';
    else if (u % 4 == 1) c = '.';
  }
  const kp::Path path(kelm::std::ffi::OsStr::from_bytes(
      kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(raw.data()), raw.size())));
  const std::vector<std::string> want = reference(raw);
  const std::string what = "path " + hex(raw);

  KELM_FUZZ_CHECK(components(path) == want, "forward\n" + what);
  {
    std::vector<std::string> back;
    auto it = path.components();
    for (auto c = it.next_back(); c.is_some(); c = it.next_back()) back.push_back(text(c->as_os_str()));
    std::vector<std::string> fwd(back.rbegin(), back.rend());
    KELM_FUZZ_CHECK(fwd == want, "backward\n" + what);
  }
  {
    std::vector<std::string> front, back;
    auto it = path.components();
    for (int i = 0;; ++i) {
      bool from_back = (ends >> (i % 64)) & 1;
      auto c = from_back ? it.next_back() : it.next();
      if (c.is_none()) break;
      (from_back ? back : front).push_back(text(c->as_os_str()));
      KELM_FUZZ_CHECK(i <= int(raw.size()) + 2, "no end\n" + what);
    }
    front.insert(front.end(), back.rbegin(), back.rend());
    KELM_FUZZ_CHECK(front == want, "from both ends\n" + what);
  }
  {
    kp::PathBuf rebuilt = kp::PathBuf::from(kelm::Str(""));
    for (kp::Component c : path.components()) rebuilt.push(c.as_path());
    KELM_FUZZ_CHECK(components(rebuilt.as_path()) == want, "rebuilt\n" + what);
    KELM_FUZZ_CHECK(rebuilt.as_path() == path, "rebuilt path unequal\n" + what);
  }
  {
    auto name = path.file_name();
    bool has = !want.empty() && want.back() != "/" && want.back() != "." && want.back() != "..";
    KELM_FUZZ_CHECK(name.is_some() == has, "file_name\n" + what);
    if (has) KELM_FUZZ_CHECK(text(*name) == want.back(), "file_name\n" + what);
  }
  return 0;
}
