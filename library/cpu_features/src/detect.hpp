// Feature detection from the processor's identification registers.
//
// The decision logic reads the processor only through `Cpu`, so that it can
// be run on fabricated register values; `HardwareCpu` executes the real
// CPUID and XGETBV instructions.
#pragma once

#include "core/src/primitive.hpp"
#include "cpu_features/src/cache.hpp"

namespace kelm::cpu_features::detect {

/// The four registers one CPUID query returns.
struct CpuidResult {
  u32 eax = 0;
  u32 ebx = 0;
  u32 ecx = 0;
  u32 edx = 0;
};

/// The two identification instructions.
class Cpu {
 public:
  /// CPUID with EAX = `leaf` and ECX = `sub_leaf`.
  virtual CpuidResult cpuid(u32 leaf, u32 sub_leaf) = 0;
  /// XGETBV of extended control register `xcr`; only valid when CPUID
  /// reports OSXSAVE.
  virtual u64 xgetbv(u32 xcr) = 0;

 protected:
  ~Cpu() = default;
};

/// The processor this code runs on.
class HardwareCpu final : public Cpu {
 public:
  CpuidResult cpuid(u32 leaf, u32 sub_leaf) override;
  u64 xgetbv(u32 xcr) override;
};

/// The features of `cpu`: CPUID bits, the register-state features gated on
/// what XCR0 says the operating system saves, and the AMD-only features for
/// AMD and Hygon processors.
cache::Initializer detect_features(Cpu& cpu);
/// The features of this processor.
cache::Initializer detect_features();

}  // namespace kelm::cpu_features::detect
