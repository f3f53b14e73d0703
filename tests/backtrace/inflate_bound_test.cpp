// A compressed debug section whose header claims more than its bytes can
// inflate to is unreadable, and nothing is allocated for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "backtrace/src/symbolize/elf.hpp"
#include "oracle.hpp"
#include "support/alloc_failure.hpp"

namespace sym = kelm::backtrace::symbolize;
namespace af = kelm::test::alloc_failure;
namespace oracle = kelm::test::oracle;

namespace {
template <class T>
T get(const std::string& f, size_t at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}
// The file offset of the named section's contents, or 0.
size_t section_offset(const std::string& f, const char* want) {
  const auto shoff = get<uint64_t>(f, 0x28);
  const auto shentsize = get<uint16_t>(f, 0x3A), shnum = get<uint16_t>(f, 0x3C), shstrndx = get<uint16_t>(f, 0x3E);
  const auto strtab = get<uint64_t>(f, shoff + size_t(shstrndx) * shentsize + 0x18);
  for (size_t i = 0; i < shnum; ++i) {
    const size_t h = shoff + i * shentsize;
    if (std::strcmp(f.c_str() + strtab + get<uint32_t>(f, h), want) == 0) return get<uint64_t>(f, h + 0x18);
  }
  return 0;
}
}  // namespace

TEST(InflateBound, ClaimedSizeBeyondTheDeflateRatioIsRefused) {
  oracle::ScratchDir dir;
  bool ok;
  std::string log = oracle::run("cd '" + dir.path + "' && printf 'int main(){return 0;}' > m.c && gcc -g -gz=zlib m.c -o m 2>&1", &ok);
  ASSERT_TRUE(ok) << log;
  std::ifstream in(dir.path + "/m", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string file = ss.str();
  const size_t at = section_offset(file, ".debug_info");
  ASSERT_NE(at, 0u);
  ASSERT_EQ(get<uint32_t>(file, at), 1u) << "not a zlib-compressed section";

  auto bytes = [](const std::string& f) { return sym::Bytes(reinterpret_cast<const kelm::u8*>(f.data()), f.size()); };
  {
    auto obj = sym::elf::Object::parse(bytes(file));
    ASSERT_TRUE(obj.is_some());
    sym::Stash stash;
    auto s = obj->section(".debug_info", stash);
    ASSERT_TRUE(s.is_some());
    EXPECT_EQ(s->len(), get<uint64_t>(file, at + 8));
  }
  // Claim 3 GiB for the few hundred compressed bytes.
  const uint64_t huge = 3ull << 30;
  std::memcpy(file.data() + at + 8, &huge, 8);
  auto obj = sym::elf::Object::parse(bytes(file));
  ASSERT_TRUE(obj.is_some());
  sym::Stash stash;
  af::fail_nth(1);  // any allocation now would end the test in the out-of-memory abort
  auto s = obj->section(".debug_info", stash);
  const bool allocated = !af::armed();
  af::disarm();
  EXPECT_TRUE(s.is_none());
  EXPECT_FALSE(allocated);
}
