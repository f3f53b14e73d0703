// Run-time detection of x86 instruction-set extensions.
//
//   if (kelm::cpu_features::check_for(kelm::cpu_features::Feature::avx2)) ...
//
// The answer combines what the processor reports (CPUID) with what the
// operating system saves on a context switch (XCR0): a vector extension
// whose registers the system does not preserve counts as absent.  It is
// computed once per process and cached.  The numbering of `Feature` is part
// of the interface: compiled code turns a feature name into its number.
#pragma once

#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"
#include "core/src/primitive.hpp"
#include "core/src/str/mod.hpp"
#include "cpu_features/src/cache.hpp"

namespace kelm::cpu_features {

enum class Feature : u8 {
  aes,
  pclmulqdq,
  rdrand,
  rdseed,
  tsc,
  mmx,
  sse,
  sse2,
  sse3,
  ssse3,
  sse4_1,
  sse4_2,
  sse4a,
  sha,
  avx,
  avx2,
  avx512f,
  avx512cd,
  avx512er,
  avx512pf,
  avx512bw,
  avx512dq,
  avx512vl,
  avx512ifma,
  avx512vbmi,
  avx512vpopcntdq,
  avx512vbmi2,
  avx512gfni,
  avx512vaes,
  avx512vpclmulqdq,
  avx512vnni,
  avx512bitalg,
  avx512bf16,
  avx512vp2intersect,
  f16c,
  fma,
  bmi1,
  bmi2,
  lzcnt,
  tbm,
  popcnt,
  fxsr,
  xsave,
  xsaveopt,
  xsaves,
  xsavec,
  cmpxchg16b,
  adx,
  rtm,
  _last,  // the count of features, not a feature
};

/// The feature's name ("sse4.1" for `sse4_1`); panics with "internal error:
/// entered unreachable code" for `_last`.
Str to_str(Feature feature, Location loc = Location::caller());

/// Whether the processor and the operating system support `feature`.  The
/// first call in a process runs the detection; later calls read the cache.
inline bool check_for(Feature feature) { return cache::test(u32(feature)); }

/// One entry of `features()`.
struct FeatureState {
  Str name;
  bool detected;
};

/// Every feature from `aes` up to (not including) `_last`, in numbering
/// order, with its name and whether it is detected.
class Features : public core::iter::RangeFor<Features> {
 public:
  Features() = default;

  Option<FeatureState> next() {
    if (front_ == back_) return None;
    return state(front_++);
  }
  Option<FeatureState> next_back() {
    if (front_ == back_) return None;
    return state(--back_);
  }
  core::iter::SizeHint size_hint() const { return {usize(back_ - front_), Some(usize(back_ - front_))}; }

 private:
  static FeatureState state(u8 n) { return FeatureState{to_str(Feature(n)), check_for(Feature(n))}; }
  u8 front_ = 0;
  u8 back_ = u8(Feature::_last);
};

inline Features features() { return Features(); }

}  // namespace kelm::cpu_features
