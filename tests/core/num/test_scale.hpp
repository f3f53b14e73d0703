// How many random cases the float tests run: the full count in optimised
// builds, a fiftieth under the sanitizers (which slow every step ~30x).
#pragma once

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define KELM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_TEST_SANITIZED 1
#endif
#endif

namespace kelm::test {
#ifdef KELM_TEST_SANITIZED
inline constexpr std::uint64_t CASE_DIVISOR = 50;
#else
inline constexpr std::uint64_t CASE_DIVISOR = 1;
#endif
constexpr std::uint64_t cases(std::uint64_t full) { return full / CASE_DIVISOR; }
}  // namespace kelm::test
