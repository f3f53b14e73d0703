// The resolver on ELF programs built at test time by both compilers, at
// DWARF 4 and 5, without and with optimisation (inlining), compared with
// llvm-symbolizer at every instruction address: function names, files,
// lines and inlined chains.
#include <dlfcn.h>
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
  size_t total = 0, mismatched = 0, symtab_named = 0;
  for (const Build& b : builds) {
    const std::string out = dir / b.name;
    bool ok;
    oracle::run(std::string(b.command) + " '" + src + "' -o '" + out + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << b.name;
    const oracle::Agreement a = oracle::compare(out, dir);
    total += a.addresses;
    mismatched += a.mismatches;
    symtab_named += a.symtab_named;
    EXPECT_GT(a.addresses, 100u) << b.name;
    std::string samples;
    for (const std::string& s : a.samples) samples += "\n" + s;
    EXPECT_EQ(a.mismatches, 0u) << b.name << samples;
  }
  std::printf("ELF agreement: %zu addresses, %zu mismatches, %zu outermost names from the symbol table\n", total, mismatched, symtab_named);
}

// The library itself: real optimised code with deep inlining, every 16th
// instruction.
TEST(SymbolizeElf, AgreesWithSymbolizerOnTheLibrary) {
  oracle::ScratchDir dir;
  Dl_info info;
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&kelm::backtrace::symbolize::native_libraries), &info), 0);
  const oracle::Agreement a = oracle::compare(info.dli_fname, dir, 4);
  std::string samples;
  for (const std::string& s : a.samples) samples += "\n" + s;
  EXPECT_GT(a.addresses, 1000u);
  // The library changes under other work; what remains here are aliases
  // whose twin the symbol table happens to name, so a small share passes.
  EXPECT_LE(a.mismatches * 200, a.addresses) << samples;
  std::printf("library agreement: %zu addresses, %zu mismatches, %zu outermost names from the symbol table\n", a.addresses,
              a.mismatches, a.symtab_named);
}

}  // namespace
