// The resolver on ELF programs built at test time by both compilers, at
// DWARF 4 and 5, without and with optimisation (inlining), compared with
// llvm-symbolizer at every instruction address: function names, files,
// lines and inlined chains.
#include <gtest/gtest.h>

#include "oracle.hpp"

namespace oracle = kelm::test::oracle;

namespace {

struct Build {
  const char* name;
  const char* command;  // compiles $SRC into $OUT
};

TEST(SymbolizeElf, AgreesWithSymbolizerAtEveryInstruction) {
  const Build builds[] = {
      {"gcc-dwarf4-O0", "g++ -g -gdwarf-4 -O0"},      {"gcc-dwarf4-O2", "g++ -g -gdwarf-4 -O2"},
      {"gcc-dwarf5-O0", "g++ -g -gdwarf-5 -O0"},      {"gcc-dwarf5-O2", "g++ -g -gdwarf-5 -O2"},
      {"clang-dwarf4-O0", "clang++-14 -g -gdwarf-4 -O0"}, {"clang-dwarf4-O2", "clang++-14 -g -gdwarf-4 -O2"},
      {"clang-dwarf5-O0", "clang++-14 -g -gdwarf-5 -O0"}, {"clang-dwarf5-O2", "clang++-14 -g -gdwarf-5 -O2"},
      // Compressed debug sections, and a DWARF 2 unit.
      {"gcc-dwarf5-O2-zlib", "g++ -g -gdwarf-5 -O2 -gz=zlib"},
      {"gcc-dwarf2-O1", "g++ -g -gdwarf-2 -O1"},
  };
  oracle::ScratchDir dir;
  const std::string src = std::string(KELM_TEST_DIR) + "/programs/inlined.cc";
  size_t total = 0, mismatched = 0;
  for (const Build& b : builds) {
    const std::string out = dir / b.name;
    bool ok;
    oracle::run(std::string(b.command) + " '" + src + "' -o '" + out + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << b.name;
    const oracle::Agreement a = oracle::compare(out, dir);
    total += a.addresses;
    mismatched += a.mismatches;
    EXPECT_GT(a.addresses, 100u) << b.name;
    std::string samples;
    for (const std::string& s : a.samples) samples += "\n" + s;
    EXPECT_EQ(a.mismatches, 0u) << b.name << samples;
  }
  std::printf("ELF agreement: %zu addresses, %zu mismatches\n", total, mismatched);
}

}  // namespace
