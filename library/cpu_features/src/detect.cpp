/*
 * Turns raw CPUID and XCR0 words into a feature set. Detection first learns which leaves exist,
 * reads the words it needs, then maps single bits to `Feature` numbers, so that an absent leaf 7
 * counts as all zeros. Features that depend on saved registers are added inside nested checks,
 * with AVX-512 inside AVX. The overload without arguments runs the same logic on the real
 * processor.
 */
#include "cpu_features/src/detect.hpp"

#include <cstring>

#include "cpu_features/src/lib.hpp"

namespace kelm::cpu_features::detect {

// CPUID takes its inputs in EAX and ECX and overwrites all four registers, so each of them has to
// be bound as an output.
CpuidResult HardwareCpu::cpuid(u32 leaf, u32 sub_leaf) {
  CpuidResult r;
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(sub_leaf));
  return r;
}

// XGETBV returns its value split over EDX:EAX. The high half is widened before the shift, because
// shifting a 32-bit value by 32 is undefined.
u64 HardwareCpu::xgetbv(u32 xcr) {
  u32 lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
  return (u64(hi) << 32) | lo;
}

namespace {

constexpr bool bit(u64 word, u32 n) { return (word >> n & 1) != 0; }

// XCR0 state components.
constexpr u64 XCR0_SSE = 1 << 1;
constexpr u64 XCR0_AVX = 1 << 2;
constexpr u64 XCR0_OPMASK = 1 << 5;
constexpr u64 XCR0_ZMM_HI256 = 1 << 6;
constexpr u64 XCR0_HI16_ZMM = 1 << 7;

}  // namespace

cache::Initializer detect_features(Cpu& cpu) {
  cache::Initializer set;
  // A clear bit changes nothing, so the order of the calls below does not matter.
  const auto enable = [&set](u64 word, u32 n, Feature f) {
    if (bit(word, n)) set.set(u32(f));
  };

  const CpuidResult leaf0 = cpu.cpuid(0, 0);
  const u32 max_basic_leaf = leaf0.eax;
  // Leaf 1 does not exist here, so there is nothing to test and the set stays empty.
  if (max_basic_leaf == 0) return set;
  // The vendor text is spelled by EBX, EDX, ECX in that order.
  char vendor[12];
  ::std::memcpy(vendor, &leaf0.ebx, 4);
  ::std::memcpy(vendor + 4, &leaf0.edx, 4);
  ::std::memcpy(vendor + 8, &leaf0.ecx, 4);

  const CpuidResult leaf1 = cpu.cpuid(1, 0);
  const u32 ecx1 = leaf1.ecx, edx1 = leaf1.edx;
  // Starts as zeros: when the highest leaf is below 7, every leaf 7 test below fails.
  CpuidResult leaf7;
  if (max_basic_leaf >= 7) leaf7 = cpu.cpuid(7, 0);
  const u32 ebx7 = leaf7.ebx, ecx7 = leaf7.ecx, edx7 = leaf7.edx;
  u32 ecx_ext1 = 0;
  // Extended leaves have a maximum of their own. If it reads 0, the word stays 0 and lzcnt, sse4a
  // and tbm are left out.
  if (cpu.cpuid(0x80000000, 0).eax != 0) ecx_ext1 = cpu.cpuid(0x80000001, 0).ecx;

  enable(ecx1, 0, Feature::sse3);
  enable(ecx1, 1, Feature::pclmulqdq);
  enable(ecx1, 9, Feature::ssse3);
  enable(ecx1, 13, Feature::cmpxchg16b);
  enable(ecx1, 19, Feature::sse4_1);
  enable(ecx1, 20, Feature::sse4_2);
  enable(ecx1, 23, Feature::popcnt);
  enable(ecx1, 25, Feature::aes);
  enable(ecx1, 29, Feature::f16c);
  enable(ecx1, 30, Feature::rdrand);
  enable(edx1, 4, Feature::tsc);
  enable(edx1, 23, Feature::mmx);
  enable(edx1, 24, Feature::fxsr);
  enable(edx1, 25, Feature::sse);
  enable(edx1, 26, Feature::sse2);
  enable(ebx7, 3, Feature::bmi1);
  enable(ebx7, 8, Feature::bmi2);
  enable(ebx7, 11, Feature::rtm);
  enable(ebx7, 18, Feature::rdseed);
  enable(ebx7, 19, Feature::adx);
  enable(ebx7, 29, Feature::sha);
  enable(ecx_ext1, 5, Feature::lzcnt);

  // Register-state features count only when the operating system saves
  // the registers: XSAVE present and enabled (OSXSAVE), then XCR0.
  if (bit(ecx1, 26) && bit(ecx1, 27)) {
    // Needs the OSXSAVE test above: without that bit XGETBV raises an invalid-opcode fault.
    const u64 xcr0 = cpu.xgetbv(0);
    // Both states are required. An `xcr0` of 0x7 passes here but fails the AVX-512 test below;
    // 0xe7 passes both.
    if ((xcr0 & (XCR0_SSE | XCR0_AVX)) == (XCR0_SSE | XCR0_AVX)) {
      enable(ecx1, 26, Feature::xsave);
      if (max_basic_leaf >= 13) {
        const u32 eax13 = cpu.cpuid(13, 1).eax;
        enable(eax13, 0, Feature::xsaveopt);
        enable(eax13, 1, Feature::xsavec);
        enable(eax13, 3, Feature::xsaves);
      }
      enable(ecx1, 12, Feature::fma);
      enable(ecx1, 28, Feature::avx);
      enable(ebx7, 5, Feature::avx2);

      constexpr u64 AVX512_STATE = XCR0_OPMASK | XCR0_ZMM_HI256 | XCR0_HI16_ZMM;
      if ((xcr0 & AVX512_STATE) == AVX512_STATE) {
        enable(ebx7, 16, Feature::avx512f);
        enable(ebx7, 17, Feature::avx512dq);
        enable(ebx7, 21, Feature::avx512ifma);
        enable(ebx7, 26, Feature::avx512pf);
        enable(ebx7, 27, Feature::avx512er);
        enable(ebx7, 28, Feature::avx512cd);
        enable(ebx7, 30, Feature::avx512bw);
        enable(ebx7, 31, Feature::avx512vl);
        enable(ecx7, 1, Feature::avx512vbmi);
        enable(ecx7, 6, Feature::avx512vbmi2);
        enable(ecx7, 8, Feature::avx512gfni);
        enable(ecx7, 9, Feature::avx512vaes);
        enable(ecx7, 10, Feature::avx512vpclmulqdq);
        enable(ecx7, 11, Feature::avx512vnni);
        enable(ecx7, 12, Feature::avx512bitalg);
        enable(ecx7, 14, Feature::avx512vpopcntdq);
        // Sub-leaf 1 of leaf 7 exists only where leaf 7 does.
        if (max_basic_leaf >= 7) enable(cpu.cpuid(7, 1).eax, 5, Feature::avx512bf16);
        enable(edx7, 8, Feature::avx512vp2intersect);
      }
    }
  }

  // Compares exactly 12 bytes, since `vendor` has no terminating zero.
  if (::std::memcmp(vendor, "AuthenticAMD", 12) == 0 || ::std::memcmp(vendor, "HygonGenuine", 12) == 0) {
    enable(ecx_ext1, 6, Feature::sse4a);
    enable(ecx_ext1, 21, Feature::tbm);
  }
  return set;
}

cache::Initializer detect_features() {
  HardwareCpu cpu;
  return detect_features(cpu);
}

}  // namespace kelm::cpu_features::detect
