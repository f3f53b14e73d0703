// Feature detection on fabricated processors: the gating rules (leaf
// limits, the operating system's saved state, the vendor) and the bit of
// every plain CPUID feature.
#include "cpu_features/src/detect.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "cpu_features/src/lib.hpp"

using namespace kelm;
using namespace kelm::cpu_features;
using detect::CpuidResult;

namespace {

// A processor given as a table of CPUID answers; it records what the
// detection asked, and fails the test on XGETBV when OSXSAVE is clear (a
// real processor would fault).
class FakeCpu final : public detect::Cpu {
 public:
  // Answers keyed by leaf and sub-leaf. Tests edit the entries directly to clear a bit or lower a
  // limit.
  std::map<std::pair<u32, u32>, CpuidResult> leaves;
  u64 xcr0 = 0;
  // Being a set, it counts a repeated query once; tests use it to prove that a leaf beyond the
  // reported limit was not even requested.
  std::set<std::pair<u32, u32>> asked;
  bool xgetbv_called = false;

  // A leaf missing from the table answers with zero registers. The lookup uses find, not
  // operator[], so that asking does not add an entry.
  CpuidResult cpuid(u32 leaf, u32 sub_leaf) override {
    asked.insert({leaf, sub_leaf});
    auto it = leaves.find({leaf, sub_leaf});
    return it == leaves.end() ? CpuidResult{} : it->second;
  }
  u64 xgetbv(u32 xcr) override {
    EXPECT_EQ(xcr, 0u);
    // Bit 27 of ECX in leaf 1 is OSXSAVE. If leaf 1 is missing, operator[] creates it with zeros,
    // which fails the check just as a clear bit does.
    EXPECT_TRUE((leaves[{1, 0}].ecx >> 27 & 1) != 0) << "XGETBV without OSXSAVE";
    xgetbv_called = true;
    return xcr0;
  }

  // CPUID leaf 0 gives the vendor text in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". The
  // text must have at least 12 characters. EAX is left alone, so the highest leaf can be set
  // before or after this call.
  void vendor(const char* text) {
    CpuidResult& r = leaves[{0, 0}];
    std::memcpy(&r.ebx, text, 4);
    std::memcpy(&r.edx, text + 4, 4);
    std::memcpy(&r.ecx, text + 8, 4);
  }
  /// Every feature bit set in every leaf, with `max_leaf` basic leaves.
  static FakeCpu everything(u32 max_leaf, u64 xcr0, const char* vendor_text = "GenuineIntel") {
    FakeCpu cpu;
    cpu.vendor(vendor_text);
    // This changes the reported limit and nothing else: the leaves filled below stay in the table
    // even when they lie above it. Detection that ignored the limit would therefore find set bits
    // and fail the tests.
    cpu.leaves[{0, 0}].eax = max_leaf;
    for (auto leaf : {std::pair<u32, u32>{1, 0}, {7, 0}, {7, 1}, {13, 1}, {0x80000001, 0}})
      cpu.leaves[leaf] = CpuidResult{~0u, ~0u, ~0u, ~0u};
    // The extended leaves have their own limit, reported in EAX of 0x80000000; it must reach
    // 0x80000001 for lzcnt, sse4a and tbm to be looked at.
    cpu.leaves[{0x80000000, 0}].eax = 0x80000008;
    cpu.xcr0 = xcr0;
    return cpu;
  }
};

// Bits of XCR0, the register state that the operating system saves. 0x6 is bit 1 (SSE) and bit 2
// (AVX); 0xE7 adds bit 0 (x87) and bits 5 to 7, the three parts of the AVX-512 state.
constexpr u64 XCR0_SSE_AVX = 0x6, XCR0_ALL = 0xE7;

// A feature's number is its bit position in the set.
bool has(const cache::Initializer& set, Feature f) { return set.test(u32(f)); }

// A sample that touches EBX, ECX and EDX of sub-leaf 0, and with avx512bf16 also sub-leaf 1.
const Feature LEAF7[] = {Feature::bmi1, Feature::bmi2, Feature::rtm, Feature::rdseed, Feature::adx, Feature::sha,
                         Feature::avx2, Feature::avx512f, Feature::avx512vl, Feature::avx512vbmi,
                         Feature::avx512bf16, Feature::avx512vp2intersect};
// Besides the vector extensions this holds the XSAVE family, which detection also ties to the
// saved AVX state.
const Feature AVX_STATE[] = {Feature::avx, Feature::avx2, Feature::fma, Feature::xsave, Feature::xsaveopt,
                             Feature::xsavec, Feature::xsaves};
const Feature AVX512[] = {Feature::avx512f, Feature::avx512cd, Feature::avx512er, Feature::avx512pf,
                          Feature::avx512bw, Feature::avx512dq, Feature::avx512vl, Feature::avx512ifma,
                          Feature::avx512vbmi, Feature::avx512vpopcntdq, Feature::avx512vbmi2,
                          Feature::avx512gfni, Feature::avx512vaes, Feature::avx512vpclmulqdq,
                          Feature::avx512vnni, Feature::avx512bitalg, Feature::avx512bf16,
                          Feature::avx512vp2intersect};

TEST(DetectFeatures, EverythingReportedAndEnabledIsDetected) {
  // The vendor matters: sse4a and tbm would be missing with the default "GenuineIntel". A limit of
  // 13 is needed for xsaveopt, xsavec and xsaves.
  FakeCpu cpu = FakeCpu::everything(13, XCR0_ALL, "AuthenticAMD");
  const auto set = detect::detect_features(cpu);
  for (u8 n = 0; n < u8(Feature::_last); ++n) EXPECT_TRUE(set.test(n)) << to_str(Feature(n)).data();
  // Nothing may be set at or above _last, where no feature has its number.
  EXPECT_EQ(set.bits() >> u32(Feature::_last), 0u);
}

TEST(DetectFeatures, NoBasicLeavesMeansNothing) {
  FakeCpu cpu = FakeCpu::everything(0, XCR0_ALL);
  EXPECT_EQ(detect::detect_features(cpu).bits(), 0u);
  // A single query shows that detection stopped at once, without going on to the extended leaves.
  EXPECT_EQ(cpu.asked.size(), 1u);
}

TEST(DetectFeatures, LeafSevenFeaturesNeedTheLeaf) {
  FakeCpu cpu = FakeCpu::everything(6, XCR0_ALL);
  const auto set = detect::detect_features(cpu);
  for (Feature f : LEAF7) EXPECT_FALSE(has(set, f)) << to_str(f).data();
  // The absence of the query matters too: Intel processors may answer a basic leaf above the limit
  // with the data of another leaf.
  EXPECT_EQ(cpu.asked.count({7, 0}), 0u);
  EXPECT_EQ(cpu.asked.count({7, 1}), 0u);
  EXPECT_TRUE(has(set, Feature::avx));  // leaf 1 still counts
  // Below 13 the XSAVE variants of leaf 13 are absent too.
  EXPECT_FALSE(has(set, Feature::xsaveopt));
  EXPECT_EQ(cpu.asked.count({13, 1}), 0u);
}

TEST(DetectFeatures, RegisterStateFeaturesNeedTheOperatingSystem) {
  // The avx and avx512 columns are the expected outcome for the whole AVX_STATE and AVX512 lists.
  // 0x3 lacks bit 2 and 0x5 lacks bit 1, so both shut out everything. 0x67 has bits 5 and 6 but
  // not 7, so AVX stays and AVX-512 goes.
  struct Case {
    const char* what;
    bool osxsave;
    u64 xcr0;
    bool avx, avx512;
  } cases[] = {
      {"OSXSAVE clear", false, XCR0_ALL, false, false},
      {"no AVX state", true, 0x3, false, false},
      {"no SSE state", true, 0x5, false, false},
      {"SSE and AVX state", true, XCR0_SSE_AVX, true, false},
      {"AVX-512 state partly", true, 0x67, true, false},
      {"all state", true, XCR0_ALL, true, true},
  };
  for (const Case& c : cases) {
    FakeCpu cpu = FakeCpu::everything(13, c.xcr0);
    // XCR0 still claims full state in this case, so the cleared bit alone must keep the features
    // out.
    if (!c.osxsave) cpu.leaves[{1, 0}].ecx &= ~(u32(1) << 27);
    const auto set = detect::detect_features(cpu);
    EXPECT_EQ(cpu.xgetbv_called, c.osxsave) << c.what;
    for (Feature f : AVX_STATE) EXPECT_EQ(has(set, f), c.avx) << c.what << ": " << to_str(f).data();
    for (Feature f : AVX512) EXPECT_EQ(has(set, f), c.avx512) << c.what << ": " << to_str(f).data();
    // Plain CPUID features do not depend on the saved state.
    EXPECT_TRUE(has(set, Feature::sse2) && has(set, Feature::f16c) && has(set, Feature::bmi2)) << c.what;
  }
}

TEST(DetectFeatures, Sse4aAndTbmOnlyForAmdAndHygon) {
  // "AuthenticAMX" differs from the real name in its last letter, which catches a comparison that
  // leaves out part of the third register.
  for (const char* vendor : {"AuthenticAMD", "HygonGenuine", "GenuineIntel", "CentaurHauls", "AuthenticAMX"}) {
    FakeCpu cpu = FakeCpu::everything(13, XCR0_ALL, vendor);
    const auto set = detect::detect_features(cpu);
    const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0 || std::strcmp(vendor, "HygonGenuine") == 0;
    EXPECT_EQ(has(set, Feature::sse4a), amd) << vendor;
    EXPECT_EQ(has(set, Feature::tbm), amd) << vendor;
    // lzcnt sits in the same register as sse4a and tbm, so its presence shows that the leaf was
    // read and that the vendor made the difference.
    EXPECT_TRUE(has(set, Feature::lzcnt)) << vendor;
  }
}

TEST(DetectFeatures, NoExtendedLeavesMeansNoExtendedFeatures) {
  FakeCpu cpu = FakeCpu::everything(13, XCR0_ALL, "AuthenticAMD");
  // Leaf 0x80000001 keeps its set bits in the table; the limit alone must hide them.
  cpu.leaves[{0x80000000, 0}].eax = 0;
  const auto set = detect::detect_features(cpu);
  EXPECT_FALSE(has(set, Feature::lzcnt) || has(set, Feature::sse4a) || has(set, Feature::tbm));
  EXPECT_EQ(cpu.asked.count({0x80000001, 0}), 0u);
}

// Each feature from exactly one bit: with that bit alone (plus what the
// gating needs), the feature is the only one detected.
TEST(DetectFeatures, EachFeatureComesFromItsOwnBit) {
  // The order must match the regs array in the loop below, because a Reg value is used as its
  // index.
  enum Reg { EAX, EBX, ECX, EDX };
  struct Source {
    Feature feature;
    u32 leaf, sub_leaf;
    Reg reg;
    u32 bit;
  } sources[] = {
      {Feature::sse3, 1, 0, ECX, 0},        {Feature::pclmulqdq, 1, 0, ECX, 1},
      {Feature::ssse3, 1, 0, ECX, 9},       {Feature::fma, 1, 0, ECX, 12},
      {Feature::cmpxchg16b, 1, 0, ECX, 13}, {Feature::sse4_1, 1, 0, ECX, 19},
      {Feature::sse4_2, 1, 0, ECX, 20},     {Feature::popcnt, 1, 0, ECX, 23},
      {Feature::aes, 1, 0, ECX, 25},        {Feature::avx, 1, 0, ECX, 28},
      {Feature::f16c, 1, 0, ECX, 29},       {Feature::rdrand, 1, 0, ECX, 30},
      {Feature::tsc, 1, 0, EDX, 4},         {Feature::mmx, 1, 0, EDX, 23},
      {Feature::fxsr, 1, 0, EDX, 24},       {Feature::sse, 1, 0, EDX, 25},
      {Feature::sse2, 1, 0, EDX, 26},       {Feature::bmi1, 7, 0, EBX, 3},
      {Feature::avx2, 7, 0, EBX, 5},        {Feature::bmi2, 7, 0, EBX, 8},
      {Feature::rtm, 7, 0, EBX, 11},        {Feature::avx512f, 7, 0, EBX, 16},
      {Feature::avx512dq, 7, 0, EBX, 17},   {Feature::rdseed, 7, 0, EBX, 18},
      {Feature::adx, 7, 0, EBX, 19},        {Feature::avx512ifma, 7, 0, EBX, 21},
      {Feature::avx512pf, 7, 0, EBX, 26},   {Feature::avx512er, 7, 0, EBX, 27},
      {Feature::avx512cd, 7, 0, EBX, 28},   {Feature::sha, 7, 0, EBX, 29},
      {Feature::avx512bw, 7, 0, EBX, 30},   {Feature::avx512vl, 7, 0, EBX, 31},
      {Feature::avx512vbmi, 7, 0, ECX, 1},  {Feature::avx512vbmi2, 7, 0, ECX, 6},
      {Feature::avx512gfni, 7, 0, ECX, 8},  {Feature::avx512vaes, 7, 0, ECX, 9},
      {Feature::avx512vpclmulqdq, 7, 0, ECX, 10}, {Feature::avx512vnni, 7, 0, ECX, 11},
      {Feature::avx512bitalg, 7, 0, ECX, 12},     {Feature::avx512vpopcntdq, 7, 0, ECX, 14},
      {Feature::avx512vp2intersect, 7, 0, EDX, 8}, {Feature::avx512bf16, 7, 1, EAX, 5},
      {Feature::xsaveopt, 13, 1, EAX, 0},   {Feature::xsavec, 13, 1, EAX, 1},
      {Feature::xsaves, 13, 1, EAX, 3},     {Feature::lzcnt, 0x80000001, 0, ECX, 5},
      {Feature::sse4a, 0x80000001, 0, ECX, 6}, {Feature::tbm, 0x80000001, 0, ECX, 21},
  };
  constexpr u32 XSAVE = 1u << 26, OSXSAVE = 1u << 27;
  for (const Source& s : sources) {
    // Starts from an empty processor and opens the gates one by one: the vendor for sse4a and tbm,
    // 13 for leaves 7 and 13, 0x80000001 for the extended leaf, and the full saved state.
    FakeCpu cpu;
    cpu.vendor("AuthenticAMD");
    cpu.leaves[{0, 0}].eax = 13;
    cpu.leaves[{0x80000000, 0}].eax = 0x80000001;
    cpu.xcr0 = XCR0_ALL;
    // XSAVE and OSXSAVE open the register-state checks; XSAVE adds xsave.
    cpu.leaves[{1, 0}].ecx = XSAVE | OSXSAVE;
    CpuidResult& r = cpu.leaves[{s.leaf, s.sub_leaf}];
    // The bit is or-ed in because ECX of leaf 1 already carries XSAVE and OSXSAVE; a plain
    // assignment would close the register-state gate for features such as avx.
    u32* regs[] = {&r.eax, &r.ebx, &r.ecx, &r.edx};
    *regs[s.reg] |= u32(1) << s.bit;
    const auto set = detect::detect_features(cpu);
    // Exact equality also shows that features do not depend on each other. For avx2 (leaf 7, EBX
    // bit 5) the result is avx2 and xsave, although the avx bit is clear.
    EXPECT_EQ(set.bits(), (u64(1) << u32(s.feature)) | (u64(1) << u32(Feature::xsave))) << to_str(s.feature).data();
  }
  // xsave alone, and nothing at all without the AVX state.
  FakeCpu cpu;
  cpu.leaves[{0, 0}].eax = 1;
  cpu.leaves[{1, 0}].ecx = XSAVE | OSXSAVE;
  cpu.xcr0 = XCR0_SSE_AVX;
  EXPECT_EQ(detect::detect_features(cpu).bits(), u64(1) << u32(Feature::xsave));
  // The CPUID bits stay as they were; dropping the AVX state alone takes xsave away.
  cpu.xcr0 = 0x3;
  EXPECT_EQ(detect::detect_features(cpu).bits(), 0u);
}

}  // namespace
