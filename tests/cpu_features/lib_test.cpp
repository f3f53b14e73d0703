// The feature names and numbering, the cache, and detection on this
// machine against the compiler's own detection and the kernel's flags.
#include "cpu_features/src/lib.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cpu_features/src/detect.hpp"
#include "support/panic.hpp"

using namespace kelm;
using namespace kelm::cpu_features;

namespace {

// Str carries its own length, so the copy does not rely on a terminating zero.
std::string text(Str s) { return std::string(s.data(), s.len()); }

TEST(Feature, NumberingAndNames) {
  // The numbers are pinned because they are bit positions in the detected set and in the cache
  // words. Inserting a feature in the middle would shift those after it, which rows such as rtm at
  // 48 would reveal.
  struct Case {
    Feature f;
    u8 number;
    const char* name;
  } cases[] = {{Feature::aes, 0, "aes"},           {Feature::tsc, 4, "tsc"},
               {Feature::sse4_1, 10, "sse4.1"},    {Feature::sse4_2, 11, "sse4.2"},
               {Feature::avx512f, 16, "avx512f"},  {Feature::avx512vpopcntdq, 25, "avx512vpopcntdq"},
               {Feature::avx512vp2intersect, 33, "avx512vp2intersect"},
               {Feature::lzcnt, 38, "lzcnt"},      {Feature::cmpxchg16b, 46, "cmpxchg16b"},
               {Feature::rtm, 48, "rtm"},          {Feature::_last, 49, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(u8(c.f), c.number);
    // _last marks the end of the numbering and has no name; to_str panics on it, as the next test
    // shows.
    if (c.name) {
      EXPECT_EQ(text(to_str(c.f)), c.name);
    }
  }
  // One byte matches the conversions between Feature and u8 used in these tests.
  static_assert(sizeof(Feature) == 1);
}

TEST(Feature, LastHasNoName) {
  const auto caught = test::catch_panic([] { to_str(Feature::_last); });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "internal error: entered unreachable code");
  // The reported file is this one and not the library's, so to_str attributes the panic to its
  // caller.
  EXPECT_EQ(caught->file, __FILE__);
}

TEST(Features, IteratesEveryFeatureInOrderWithItsState) {
  auto it = features();
  // Both bounds are exact: 49 is the value of _last, hence the number of features numbered from 0.
  EXPECT_EQ(it.size_hint().lower, 49u);
  EXPECT_EQ(*it.size_hint().upper, 49u);
  u8 n = 0;
  // n runs alongside the iterator, so the loop verifies the order as well as the contents. The
  // detected state must be what check_for gives for the same number.
  for (FeatureState s : features()) {
    EXPECT_EQ(text(s.name), text(to_str(Feature(n))));
    EXPECT_EQ(s.detected, check_for(Feature(n))) << text(s.name);
    ++n;
  }
  EXPECT_EQ(n, u8(Feature::_last));
  // Taking from both ends must shrink the same remaining range: 48 (rtm) leaves from the back and
  // 0 (aes) from the front, so 47 of 49 remain.
  auto back = features();
  EXPECT_EQ(text((*back.next_back()).name), "rtm");
  EXPECT_EQ(text((*back.next()).name), "aes");
  EXPECT_EQ(back.size_hint().lower, 47u);
}

// The cache: the first test fills both words; later tests answer from the
// words alone, which a fabricated word shows.
TEST(Cache, FirstTestFillsBothWordsAndLaterTestsReadThem) {
  // The words are shared by the whole process and may have been filled by an earlier test. Zero
  // lacks INITIALIZED_BIT, which makes the next check_for run the detection.
  cache::CACHE[0].store_raw(0);
  cache::CACHE[1].store_raw(0);
  // This call must come before the words are loaded below, as it is what fills them.
  const bool sse2 = check_for(Feature::sse2);
  const u64 detected = detect::detect_features().bits();
  // The first word holds features 0 to 62 next to its mark. With 49 features none reaches the
  // second word, which therefore contains the mark alone, yet it must be filled too so that a test
  // of bit 63 finds it initialized.
  EXPECT_EQ(cache::CACHE[0].load(), cache::INITIALIZED_BIT | (detected & cache::MASK));
  EXPECT_EQ(cache::CACHE[1].load(), cache::INITIALIZED_BIT);
  EXPECT_EQ(sse2, (detected >> u32(Feature::sse2) & 1) != 0);

  // A word that claims only aes: no detection runs, so sse2 reads as absent.
  cache::CACHE[0].store_raw(cache::INITIALIZED_BIT | (usize(1) << u32(Feature::aes)));
  // aes reads as present whatever this machine supports, because the answer comes from the word
  // just stored.
  EXPECT_TRUE(check_for(Feature::aes));
  EXPECT_FALSE(check_for(Feature::sse2));
  // Bits 63 and up live in the second word.
  EXPECT_FALSE(cache::test(63));
  // Position in the second word is the bit number minus 63: the 1 stored here is bit 63, while bit
  // 64 would need a 2.
  cache::CACHE[1].store_raw(cache::INITIALIZED_BIT | 1);
  EXPECT_TRUE(cache::test(63));
  EXPECT_FALSE(cache::test(64));

  // The invented words must not outlive this test, since the ThisMachine tests may run in the same
  // process and read the same cache. Clearing them first also shows that detect_and_initialize
  // gives the full result from an empty cache.
  cache::CACHE[0].store_raw(0);
  cache::CACHE[1].store_raw(0);
  EXPECT_EQ(cache::detect_and_initialize().bits(), detected);
}

// This machine, against the compiler's detection (which also checks the
// saved register state) for every feature it knows.
TEST(ThisMachine, AgreesWithTheCompilersDetection) {
  // Prepares the processor data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  // The builtin takes a string literal and refuses an unknown name at compile time. Hence each row
  // spells out its own call, and the names that not every compiler accepts stand behind the #if.
  // Some names differ from the ones here: "pclmul", "bmi" and "rdrnd".
  struct Case {
    Feature f;
    bool compiler;
  } cases[] = {
      {Feature::mmx, bool(__builtin_cpu_supports("mmx"))},
      {Feature::sse, bool(__builtin_cpu_supports("sse"))},
      {Feature::sse2, bool(__builtin_cpu_supports("sse2"))},
      {Feature::sse3, bool(__builtin_cpu_supports("sse3"))},
      {Feature::ssse3, bool(__builtin_cpu_supports("ssse3"))},
      {Feature::sse4_1, bool(__builtin_cpu_supports("sse4.1"))},
      {Feature::sse4_2, bool(__builtin_cpu_supports("sse4.2"))},
      {Feature::sse4a, bool(__builtin_cpu_supports("sse4a"))},
      {Feature::popcnt, bool(__builtin_cpu_supports("popcnt"))},
      {Feature::aes, bool(__builtin_cpu_supports("aes"))},
      {Feature::pclmulqdq, bool(__builtin_cpu_supports("pclmul"))},
      {Feature::avx, bool(__builtin_cpu_supports("avx"))},
      {Feature::avx2, bool(__builtin_cpu_supports("avx2"))},
      {Feature::fma, bool(__builtin_cpu_supports("fma"))},
      {Feature::bmi1, bool(__builtin_cpu_supports("bmi"))},
      {Feature::bmi2, bool(__builtin_cpu_supports("bmi2"))},
      {Feature::avx512f, bool(__builtin_cpu_supports("avx512f"))},
      {Feature::avx512vl, bool(__builtin_cpu_supports("avx512vl"))},
      {Feature::avx512bw, bool(__builtin_cpu_supports("avx512bw"))},
      {Feature::avx512dq, bool(__builtin_cpu_supports("avx512dq"))},
      {Feature::avx512cd, bool(__builtin_cpu_supports("avx512cd"))},
      {Feature::avx512er, bool(__builtin_cpu_supports("avx512er"))},
      {Feature::avx512pf, bool(__builtin_cpu_supports("avx512pf"))},
      {Feature::avx512vbmi, bool(__builtin_cpu_supports("avx512vbmi"))},
      {Feature::avx512ifma, bool(__builtin_cpu_supports("avx512ifma"))},
      {Feature::avx512vpopcntdq, bool(__builtin_cpu_supports("avx512vpopcntdq"))},
      {Feature::avx512vbmi2, bool(__builtin_cpu_supports("avx512vbmi2"))},
      {Feature::avx512vnni, bool(__builtin_cpu_supports("avx512vnni"))},
      {Feature::avx512bitalg, bool(__builtin_cpu_supports("avx512bitalg"))},
      {Feature::avx512bf16, bool(__builtin_cpu_supports("avx512bf16"))},
      {Feature::avx512vp2intersect, bool(__builtin_cpu_supports("avx512vp2intersect"))},
#if !defined(__clang__)
      {Feature::sha, bool(__builtin_cpu_supports("sha"))},
      {Feature::adx, bool(__builtin_cpu_supports("adx"))},
      {Feature::rdrand, bool(__builtin_cpu_supports("rdrnd"))},
      {Feature::rdseed, bool(__builtin_cpu_supports("rdseed"))},
      {Feature::f16c, bool(__builtin_cpu_supports("f16c"))},
      {Feature::lzcnt, bool(__builtin_cpu_supports("lzcnt"))},
      {Feature::cmpxchg16b, bool(__builtin_cpu_supports("cmpxchg16b"))},
      {Feature::rtm, bool(__builtin_cpu_supports("rtm"))},
      {Feature::tbm, bool(__builtin_cpu_supports("tbm"))},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(check_for(c.f), c.compiler) << text(to_str(c.f));
}

// ... and against the flags the kernel reports.  The kernel lists gfni,
// vaes and vpclmulqdq without AVX-512; here they count only with AVX-512
// state, which the kernel shows as avx512f.  The XSAVE family counts only
// with AVX state, which it shows as avx.  The kernel withdraws rdseed on
// processors whose RDSEED is known to be faulty while CPUID still lists it,
// so for rdseed only the kernel's yes is binding.
TEST(ThisMachine, AgreesWithTheKernelsFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  // A failed open needs no check of its own: getline then fails at once, flags stays empty and the
  // test is skipped below. /proc/cpuinfo repeats the flags for each logical processor, and the
  // first such line stands for the machine, hence the break.
  while (std::getline(cpuinfo, line))
    if (line.rfind("flags", 0) == 0) {
      // From "flags : fpu vme" this takes what follows the colon and splits it at white space into
      // "fpu" and "vme".
      std::istringstream words(line.substr(line.find(':') + 1));
      for (std::string w; words >> w;) flags.insert(w);
      break;
    }
  // Without a flags line, as on another system or architecture, there is nothing to compare, and
  // an empty set would make each supported feature look wrong.
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  const auto flag = [&](const char* name) { return flags.count(name) != 0; };
  const bool avx512_state = flag("avx512f"), avx_state = flag("avx");
  // The kernel has its own spelling for several features: pni is sse3, abm is lzcnt, cx16 is
  // cmpxchg16b and sha_ni is sha. Later AVX-512 additions have an underscore (avx512_vnni),
  // earlier ones do not (avx512vbmi). In the rdseed row a missing kernel flag makes the expected
  // value check_for's own answer, so the row then passes either way; with the flag present,
  // check_for must say yes.
  struct Case {
    Feature f;
    bool kernel;
  } cases[] = {
      {Feature::aes, flag("aes")},
      {Feature::pclmulqdq, flag("pclmulqdq")},
      {Feature::rdrand, flag("rdrand")},
      {Feature::rdseed, flag("rdseed") || check_for(Feature::rdseed)},
      {Feature::tsc, flag("tsc")},
      {Feature::mmx, flag("mmx")},
      {Feature::sse, flag("sse")},
      {Feature::sse2, flag("sse2")},
      {Feature::sse3, flag("pni")},
      {Feature::ssse3, flag("ssse3")},
      {Feature::sse4_1, flag("sse4_1")},
      {Feature::sse4_2, flag("sse4_2")},
      {Feature::sse4a, flag("sse4a")},
      {Feature::sha, flag("sha_ni")},
      {Feature::avx, flag("avx")},
      {Feature::avx2, flag("avx2")},
      {Feature::avx512f, flag("avx512f")},
      {Feature::avx512cd, flag("avx512cd")},
      {Feature::avx512er, flag("avx512er")},
      {Feature::avx512pf, flag("avx512pf")},
      {Feature::avx512bw, flag("avx512bw")},
      {Feature::avx512dq, flag("avx512dq")},
      {Feature::avx512vl, flag("avx512vl")},
      {Feature::avx512ifma, flag("avx512ifma")},
      {Feature::avx512vbmi, flag("avx512vbmi")},
      {Feature::avx512vpopcntdq, flag("avx512_vpopcntdq")},
      {Feature::avx512vbmi2, flag("avx512_vbmi2")},
      {Feature::avx512gfni, flag("gfni") && avx512_state},
      {Feature::avx512vaes, flag("vaes") && avx512_state},
      {Feature::avx512vpclmulqdq, flag("vpclmulqdq") && avx512_state},
      {Feature::avx512vnni, flag("avx512_vnni")},
      {Feature::avx512bitalg, flag("avx512_bitalg")},
      {Feature::avx512bf16, flag("avx512_bf16")},
      {Feature::avx512vp2intersect, flag("avx512_vp2intersect")},
      {Feature::f16c, flag("f16c")},
      {Feature::fma, flag("fma")},
      {Feature::bmi1, flag("bmi1")},
      {Feature::bmi2, flag("bmi2")},
      {Feature::lzcnt, flag("abm")},
      {Feature::tbm, flag("tbm")},
      {Feature::popcnt, flag("popcnt")},
      {Feature::fxsr, flag("fxsr")},
      {Feature::xsave, flag("xsave") && avx_state},
      {Feature::xsaveopt, flag("xsaveopt") && avx_state},
      {Feature::xsaves, flag("xsaves") && avx_state},
      {Feature::xsavec, flag("xsavec") && avx_state},
      {Feature::cmpxchg16b, flag("cx16")},
      {Feature::adx, flag("adx")},
      {Feature::rtm, flag("rtm")},
  };
  // With 49 rows required, a newly numbered feature does not compile here until it gets a row.
  static_assert(sizeof(cases) / sizeof(cases[0]) == usize(Feature::_last));
  // check_for answers from the process-wide cache, so this covers caching and detection together.
  for (const Case& c : cases) EXPECT_EQ(check_for(c.f), c.kernel) << text(to_str(c.f));
}

}  // namespace
