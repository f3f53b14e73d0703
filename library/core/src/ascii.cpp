#include "core/src/ascii.hpp"

#include <cstring>

namespace kelm::core::ascii {

namespace {
using V32 = u8 __attribute__((vector_size(32)));

// Toggles bit 0x20 of every byte in [lo, lo + 25].  The compare is
// unsigned: bytes below `lo` wrap around to large values.
template <u8 LO>
void toggle_case(u8* p, usize len) {
  usize i = 0;
  for (; i + 32 <= len; i += 32) {
    V32 v;
    ::std::memcpy(&v, p + i, 32);
    V32 in_range = reinterpret_cast<V32>((v - LO) < 26);
    v ^= in_range & 0x20;
    ::std::memcpy(p + i, &v, 32);
  }
  for (; i < len; ++i) {
    if (static_cast<u8>(p[i] - LO) < 26) p[i] ^= 0x20;
  }
}
}  // namespace

void make_ascii_lowercase(u8* p, usize len) { toggle_case<'A'>(p, len); }
void make_ascii_uppercase(u8* p, usize len) { toggle_case<'a'>(p, len); }

}  // namespace kelm::core::ascii
