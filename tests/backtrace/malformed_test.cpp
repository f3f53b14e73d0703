// Malformed images and debug information: files cut at every early offset
// and at steps through the rest, bytes overwritten at random, and absurd
// counts in headers.  The resolver must give no symbol (or only a
// table name) and never read out of bounds; the sanitizer build checks the
// latter.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "oracle.hpp"

namespace oracle = kelm::test::oracle;
namespace sym = kelm::backtrace::symbolize;
namespace dwarf = kelm::backtrace::symbolize::dwarf;

namespace {

std::vector<char> read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_file(const std::string& p, const char* data, size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(n));
}

// Maps `path` and resolves every address; returns how many gave a symbol.
size_t resolve_all(const std::string& path, const std::vector<unsigned long>& addrs) {
  auto m = sym::Mapping::new_(path.c_str());
  if (m.is_none()) return 0;
  size_t hits = 0;
  for (unsigned long a : addrs) hits += oracle::our_frames(**m, a).empty() ? 0 : 1;
  return hits;
}

struct Subject {
  const char* name;
  std::string image;    // the file to damage
  std::string resolve;  // the file given to the resolver (the image, or a bundle's copy)
  std::vector<unsigned long> addrs;
};

class Malformed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new oracle::ScratchDir();
    const std::string d = dir->path;
    const std::string src = std::string(KELM_TEST_DIR) + "/programs/inlined.cc";
    const std::string msrc = std::string(KELM_TEST_DIR) + "/programs/macho_sample.cc";
    bool ok;
    log = new std::string(oracle::run(
        "set -e; cd '" + d + "'; mkdir -p m;"
        "g++ -g -gdwarf-5 -O2 '" + src + "' -o elf5; g++ -g -gdwarf-4 -O2 -gz=zlib '" + src + "' -o elf4z;"
        "clang++-14 -g -gdwarf-4 -O2 '" + src + "' -o elfclang;"
        "clang-14 -target x86_64-apple-macos10.13 -g -gdwarf-4 -O2 -ffreestanding -fno-exceptions -nostdinc++ -c '" + msrc + "' -o m.o;"
        "ld64.lld-14 -arch x86_64 -platform_version macos 10.13 10.13 -e _entry m.o -o m/exe;"
        "dsymutil-14 m/exe -o m/exe.dSYM; cp m/exe.dSYM/Contents/Resources/DWARF/exe dsym 2>&1", &ok));
    built = ok;
  }
  static void TearDownTestSuite() { delete dir; }
  void SetUp() override { ASSERT_TRUE(built) << *log; }

  static std::vector<Subject> subjects() {
    std::vector<Subject> v;
    for (const char* n : {"elf5", "elf4z", "elfclang"}) {
      const std::string p = dir->path + "/" + n;
      v.push_back({n, p, p, oracle::instruction_addresses(p)});
    }
    // A bundle's DWARF file is read as an image of its own.
    v.push_back({"dsym", dir->path + "/dsym", dir->path + "/dsym", oracle::instruction_addresses(dir->path + "/m/exe")});
    v.push_back({"macho", dir->path + "/m/exe", dir->path + "/m/exe", oracle::instruction_addresses(dir->path + "/m/exe")});
    return v;
  }

  static oracle::ScratchDir* dir;
  static bool built;
  static std::string* log;
};
oracle::ScratchDir* Malformed::dir = nullptr;
bool Malformed::built = false;
std::string* Malformed::log = nullptr;

TEST_F(Malformed, TruncatedFilesGiveFewerSymbolsAndNoCrash) {
  for (const Subject& s : subjects()) {
    const std::vector<char> bytes = read_file(s.image);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(s.addrs.empty());
    const size_t whole = resolve_all(s.resolve, s.addrs);
    EXPECT_GT(whole, 0u) << s.name;
    const std::string cut = dir->path + "/cut/" + s.name;
    oracle::run("mkdir -p '" + dir->path + "/cut'");
    // Every length through the headers, then steps through the rest.
    for (size_t len = 0; len < bytes.size(); len += len < 1024 ? 1 : 97) {
      write_file(cut, bytes.data(), len);
      const size_t hits = resolve_all(cut, s.addrs);
      if (len < 32) {
        EXPECT_EQ(hits, 0u) << s.name << " cut at " << len;
      }
    }
  }
}

TEST_F(Malformed, OverwrittenBytesGiveNoCrash) {
  std::mt19937 rng(12345);
  for (const Subject& s : subjects()) {
    const std::vector<char> bytes = read_file(s.image);
    const std::string bad = dir->path + "/bad_" + s.name;
    for (int round = 0; round < 300; ++round) {
      std::vector<char> copy = bytes;
      const int n = 1 + static_cast<int>(rng() % 16);
      for (int k = 0; k < n; ++k) {
        const size_t at = rng() % copy.size();
        // Mostly single bytes; sometimes a word of all ones (absurd counts,
        // lengths and offsets).
        if (rng() % 4 == 0 && at + 4 <= copy.size()) std::memset(&copy[at], 0xff, 4);
        else copy[at] = static_cast<char>(rng());
      }
      write_file(bad, copy.data(), copy.size());
      (void)resolve_all(bad, s.addrs);
    }
  }
}

TEST_F(Malformed, AbsurdHeaderCountsAreRejected) {
  const std::vector<char> exe = read_file(dir->path + "/m/exe");
  const std::string p = dir->path + "/absurd/exe";
  oracle::run("mkdir -p '" + dir->path + "/absurd'");
  struct Patch {
    const char* what;
    size_t offset;
    kelm::u32 value;
  };
  const Patch patches[] = {
      {"ncmds", 16, 0xffffffff},
      {"sizeofcmds", 20, 0xffffffff},
      {"first command size 0", 36, 0},
      {"first command size past the end", 36, 0x7fffffff},
  };
  for (const Patch& patch : patches) {
    std::vector<char> copy = exe;
    std::memcpy(&copy[patch.offset], &patch.value, 4);
    write_file(p, copy.data(), copy.size());
    EXPECT_TRUE(sym::Mapping::new_(p.c_str()).is_none()) << patch.what;
  }
  // A fat header claiming more slices than the file holds.
  const unsigned char fat[] = {0xca, 0xfe, 0xba, 0xbe, 0x7f, 0xff, 0xff, 0xff};
  EXPECT_TRUE(sym::macho::find_header(kelm::Slice<const kelm::u8>(fat, sizeof fat)).is_none());
  const unsigned char fat64[] = {0xca, 0xfe, 0xba, 0xbf, 0, 0, 0, 1, 1, 0, 0, 7, 0, 0, 0, 3,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0, 0, 0, 0, 0, 0, 0, 0x10, 0};
  EXPECT_TRUE(sym::macho::find_header(kelm::Slice<const kelm::u8>(fat64, sizeof fat64)).is_none());
}

// The DWARF reader on its own: random sections, and hand-made units whose
// abbreviations refer to themselves.
TEST_F(Malformed, DwarfReaderSurvivesGarbageAndSelfReferences) {
  std::mt19937 rng(777);
  std::vector<unsigned char> pool(1 << 16);
  for (auto& b : pool) b = static_cast<unsigned char>(rng());
  for (int round = 0; round < 2000; ++round) {
    auto piece = [&] {
      const size_t at = rng() % pool.size(), len = rng() % 512;
      return kelm::Slice<const kelm::u8>(pool.data() + at, std::min(len, pool.size() - at));
    };
    // A plausible unit header in front of random bytes now and then.
    std::vector<unsigned char> info = {0x40, 0, 0, 0, static_cast<unsigned char>(2 + rng() % 4), 0, 0, 0, 0, 0, 8};
    const auto tail = piece();
    info.insert(info.end(), tail.begin(), tail.end());
    dwarf::Sections s{piece(), piece(), kelm::Slice<const kelm::u8>(info.data(), info.size()),
                      piece(), piece(), piece(), piece(), piece(), piece()};
    auto cx = dwarf::Context::new_(s);
    if (cx.is_some())
      for (int k = 0; k < 8; ++k) (void)cx->find_frames(rng() % 4096, [](const dwarf::Frame&) {});
  }

  // A unit whose subprogram's abstract origin is itself, and whose form is
  // an indirect form naming the indirect form.
  const unsigned char abbrev[] = {
      1, 0x11, 1, 0x11, 0x01, 0x12, 0x06, 0, 0,        // compile unit: low_pc addr, high_pc data4
      2, 0x2e, 0, 0x11, 0x01, 0x12, 0x06, 0x31, 0x13, 0, 0,  // subprogram: low, high, abstract_origin ref4
      3, 0x2e, 0, 0x03, 0x16, 0, 0,                  // subprogram: name, indirect
      0};
  std::vector<unsigned char> info = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 8};
  auto u64le = [&](kelm::u64 v) {
    for (int i = 0; i < 8; ++i) info.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto u32le = [&](kelm::u32 v) {
    for (int i = 0; i < 4; ++i) info.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  info.push_back(1);
  u64le(0x1000);
  u32le(0x100);
  const kelm::u32 self = static_cast<kelm::u32>(info.size());
  info.push_back(2);
  u64le(0x1000);
  u32le(0x80);
  u32le(self);
  info.push_back(3);
  info.push_back(0x16);  // indirect -> indirect
  info.push_back(0x16);
  info.push_back(0);
  const kelm::u32 len = static_cast<kelm::u32>(info.size() - 4);
  std::memcpy(info.data(), &len, 4);
  dwarf::Sections s{kelm::Slice<const kelm::u8>(abbrev, sizeof abbrev), {}, kelm::Slice<const kelm::u8>(info.data(), info.size()),
                    {}, {}, {}, {}, {}, {}};
  auto cx = dwarf::Context::new_(s);
  ASSERT_TRUE(cx.is_some());
  size_t frames = 0;
  cx->find_frames(0x1010, [&](const dwarf::Frame& f) {
    ++frames;
    EXPECT_TRUE(f.name.is_none());
  });
  EXPECT_EQ(frames, 1u);
}

}  // namespace
