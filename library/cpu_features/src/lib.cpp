/*
 * Maps a feature number to its printed name through a table indexed by the enumerator's value.
 */
#include "cpu_features/src/lib.hpp"

#include "core/src/macros.hpp"

namespace kelm::cpu_features {

Str to_str(Feature feature, Location loc) {
  static constexpr Str NAMES[] = {
      "aes",        "pclmulqdq",       "rdrand",      "rdseed",      "tsc",
      "mmx",        "sse",             "sse2",        "sse3",        "ssse3",
      "sse4.1",     "sse4.2",          "sse4a",       "sha",         "avx",
      "avx2",       "avx512f",         "avx512cd",    "avx512er",    "avx512pf",
      "avx512bw",   "avx512dq",        "avx512vl",    "avx512ifma",  "avx512vbmi",
      "avx512vpopcntdq", "avx512vbmi2", "avx512gfni", "avx512vaes",  "avx512vpclmulqdq",
      "avx512vnni", "avx512bitalg",    "avx512bf16",  "avx512vp2intersect", "f16c",
      "fma",        "bmi1",            "bmi2",        "lzcnt",       "tbm",
      "popcnt",     "fxsr",            "xsave",       "xsaveopt",    "xsaves",
      "xsavec",     "cmpxchg16b",      "adx",         "rtm",
  };
  // Catches a feature added without a name, but not a wrong order: entry n must name enumerator n,
  // as entry 10, "sse4.1", does for `sse4_1`.
  static_assert(sizeof(NAMES) / sizeof(NAMES[0]) == usize(Feature::_last));
  // Keeps `_last`, or a larger number cast to `Feature`, from reading past the table.
  if (u8(feature) >= u8(Feature::_last)) core::panicking::panic("internal error: entered unreachable code", loc);
  return NAMES[u8(feature)];
}

}  // namespace kelm::cpu_features
