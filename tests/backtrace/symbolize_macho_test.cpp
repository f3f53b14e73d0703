// The Mach-O road of the resolver on fixtures made at test time with the
// LLVM tools: a thin executable with and without its .dSYM bundle, a bundle
// of another build (different UUID), 32- and 64-bit fat files, a dynamic
// library, a fat file without an x86-64 slice, and the in-memory header's
// segments.  Compared with llvm-symbolizer at every instruction address.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "oracle.hpp"

namespace oracle = kelm::test::oracle;
namespace sym = kelm::backtrace::symbolize;
using oracle::run;

namespace {

// The platform's table names carry a leading underscore that the
// symbolizer drops.
std::string drop_underscore(std::string n) { return !n.empty() && n[0] == '_' ? n.substr(1) : n; }

class MachoFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new oracle::ScratchDir();
    const std::string d = dir->path;
    const std::string src = std::string(KELM_TEST_DIR) + "/programs/macho_sample.cc";
    const std::string cc = "clang-14 -target x86_64-apple-macos10.13 -g -gdwarf-4 -ffreestanding -fno-exceptions -nostdinc++ -c ";
    const std::string ld = "ld64.lld-14 -arch x86_64 -platform_version macos 10.13 10.13 ";
    const std::string script =
        "set -e; cd '" + d + "'; mkdir -p thin bare other fat fat64 dylib arm; ln -sf $(command -v llvm-lipo-14) lipo;"
        + cc + "-O2 '" + src + "' -o f.o;" + cc + "-O1 '" + src + "' -o g.o;" +
        "clang-14 -target arm64-apple-macos11 -g -gdwarf-4 -ffreestanding -fno-exceptions -nostdinc++ -O2 -c '" + src + "' -o a.o;" +
        ld + "-e _entry f.o -o thin/exe; dsymutil-14 thin/exe -o thin/exe.dSYM;" +
        "cp thin/exe bare/exe;" +
        // A bundle of another build, named as if it were this image's.
        ld + "-e _entry g.o -o g.exe; dsymutil-14 g.exe -o other/exe.dSYM; cp thin/exe other/exe;" +
        "ld64.lld-14 -arch arm64 -platform_version macos 11.0 11.0 -e _entry a.o -o a.exe;" +
        "llvm-lipo-14 -create thin/exe a.exe -output fat/exe; PATH='" + d + "':$PATH dsymutil-14 fat/exe -o fat/exe.dSYM;" +
        "llvm-lipo-14 -create a.exe -output arm/exe;" +
        ld + "-dylib -undefined dynamic_lookup -install_name @rpath/libf.dylib f.o -o dylib/libf.dylib;" +
        "dsymutil-14 dylib/libf.dylib -o dylib/libf.dylib.dSYM;" +
        // No tool writes the 64-bit fat header: the arm64 slice first, the
        // x86-64 one second, at page-aligned offsets.
        "python3 - <<'PY'\n"
        "import struct\n"
        "d='" + d + "'\n"
        "slices=[(0x0100000c,0,open(d+'/a.exe','rb').read()),(0x01000007,3,open(d+'/thin/exe','rb').read())]\n"
        "out=bytearray(struct.pack('>II',0xcafebabf,len(slices)))\n"
        "off=4096\n"
        "ents=[]\n"
        "for cpu,sub,b in slices:\n"
        "  ents.append((cpu,sub,off,len(b)))\n"
        "  off=(off+len(b)+4095)//4096*4096\n"
        "for cpu,sub,o,n in ents: out+=struct.pack('>IIQQII',cpu,sub,o,n,12,0)\n"
        "for (cpu,sub,o,n),(_,_,b) in zip(ents,slices):\n"
        "  out+=b'\\0'*(o-len(out)); out+=b\n"
        "open(d+'/fat64/exe','wb').write(out)\n"
        "PY\n"
        "cp -r thin/exe.dSYM fat64/exe.dSYM";
    bool ok;
    const std::string out = run("bash -c \"$(cat <<'SCRIPT'\n" + script + "\nSCRIPT\n)\" 2>&1", &ok);
    built = ok;
    if (!ok) log = new std::string(out);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(built) << (log ? *log : ""); }

  static std::string path(const std::string& rel) { return dir->path + "/" + rel; }
  static oracle::ScratchDir* dir;
  static bool built;
  static std::string* log;
};
oracle::ScratchDir* MachoFixtures::dir = nullptr;
bool MachoFixtures::built = false;
std::string* MachoFixtures::log = nullptr;

std::string describe(const oracle::Agreement& a) {
  std::string s = std::to_string(a.addresses) + " addresses, " + std::to_string(a.mismatches) + " mismatches";
  for (const std::string& m : a.samples) s += "\n" + m;
  return s;
}

TEST_F(MachoFixtures, BundleBesideTheImageGivesFilesLinesAndInlinedFrames) {
  for (const char* image : {"thin/exe", "dylib/libf.dylib"}) {
    const oracle::Agreement a = oracle::compare(path(image), *dir, 1, drop_underscore);
    EXPECT_GT(a.addresses, 20u) << image;
    EXPECT_EQ(a.mismatches, 0u) << image << ": " << describe(a);
    std::printf("%s: %s\n", image, describe(a).c_str());
  }
  // Inlined chains are there, innermost first, ending in the real function.
  auto m = sym::Mapping::new_(path("thin/exe").c_str());
  ASSERT_TRUE(m.is_some());
  EXPECT_TRUE((*m)->has_dwarf());
  size_t deepest = 0;
  for (unsigned long addr : oracle::instruction_addresses(path("thin/exe"))) {
    const oracle::Frames fs = oracle::our_frames(**m, addr);
    if (fs.size() > deepest) deepest = fs.size();
  }
  EXPECT_GE(deepest, 3u);
}

TEST_F(MachoFixtures, WithoutAMatchingBundleOnlyTheSymbolTableNames) {
  for (const char* image : {"bare/exe", "other/exe"}) {
    auto m = sym::Mapping::new_(path(image).c_str());
    ASSERT_TRUE(m.is_some()) << image;
    EXPECT_FALSE((*m)->has_dwarf()) << image;
    size_t named = 0;
    for (unsigned long addr : oracle::instruction_addresses(path(image))) {
      const oracle::Frames fs = oracle::our_frames(**m, addr);
      ASSERT_LE(fs.size(), 1u);
      if (fs.empty()) continue;
      ++named;
      EXPECT_TRUE(fs[0].file.empty()) << image;
      EXPECT_EQ(fs[0].line, 0u) << image;
    }
    EXPECT_GT(named, 20u) << image;
    // The nearest preceding symbol, as the symbolizer finds it.
    const oracle::Agreement a = oracle::compare(path("bare/exe"), *dir, 1, drop_underscore);
    EXPECT_EQ(a.mismatches, 0u) << describe(a);
  }
}

TEST_F(MachoFixtures, FatFilesUseTheirX8664Slice) {
  auto thin = sym::Mapping::new_(path("thin/exe").c_str());
  ASSERT_TRUE(thin.is_some());
  for (const char* image : {"fat/exe", "fat64/exe"}) {
    auto m = sym::Mapping::new_(path(image).c_str());
    ASSERT_TRUE(m.is_some()) << image;
    EXPECT_TRUE((*m)->has_dwarf()) << image;
    size_t compared = 0;
    for (unsigned long addr : oracle::instruction_addresses(path("thin/exe"))) {
      EXPECT_EQ(oracle::our_frames(**m, addr), oracle::our_frames(**thin, addr)) << image << " " << addr;
      ++compared;
    }
    EXPECT_GT(compared, 20u);
  }
  EXPECT_TRUE(sym::Mapping::new_(path("arm/exe").c_str()).is_none());
}

TEST_F(MachoFixtures, HeaderSegmentsAndTheTextRelativeRule) {
  std::ifstream in(path("thin/exe"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 4096u);
  // Aligned, as a loaded image is.
  std::vector<kelm::u64> aligned((bytes.size() + 7) / 8);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  auto* header = reinterpret_cast<kelm::u8*>(aligned.data());
  const kelm::u8 name[] = "exe";
  auto lib = sym::library_from_header(header, kelm::Slice<const kelm::u8>(name, 3), 0x5000);
  ASSERT_TRUE(lib.is_some());
  ASSERT_GE(lib->segments.len(), 3u);  // __PAGEZERO, __TEXT, __LINKEDIT
  EXPECT_EQ(lib->bias, 0x5000u);
  EXPECT_EQ(lib->segments[1].stated_virtual_memory_address, 0x100000000u);

  // Move __TEXT's file offset off zero: addresses become text-relative.
  kelm::usize at = 32;
  for (kelm::u32 i = 0; i < 8; ++i) {
    kelm::u32 cmd, size;
    std::memcpy(&cmd, header + at, 4);
    std::memcpy(&size, header + at + 4, 4);
    if (cmd == 25 && std::memcmp(header + at + 8, "__TEXT", 7) == 0) {
      const kelm::u64 off = 0x10;
      std::memcpy(header + at + 40, &off, 8);
    }
    at += size;
  }
  auto moved = sym::library_from_header(header, kelm::Slice<const kelm::u8>(name, 3), 0x5000);
  ASSERT_TRUE(moved.is_some());
  EXPECT_EQ(moved->bias, 0x5000u + 0x100000000u);
  EXPECT_EQ(moved->segments[1].stated_virtual_memory_address, 0u);

  // A malformed command list (more commands than their bytes hold) skips
  // the image.
  const kelm::u32 many = 1000;
  std::memcpy(header + 16, &many, 4);
  EXPECT_TRUE(sym::library_from_header(header, kelm::Slice<const kelm::u8>(name, 3), 0).is_none());
}

}  // namespace
