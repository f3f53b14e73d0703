#include "core/src/num/fmt.hpp"

#include <cstring>

namespace kelm::core::num::fmt {

namespace {

// Renders `part` (of length n) at p; shared by both writers so that the
// part loop of `Formatted::write` makes direct calls.
inline void render(const Part& part, usize n, u8* p) {
  switch (part.kind) {
    case Part::Kind::Zero:
      if (n != 0) ::std::memset(p, '0', n);
      break;
    case Part::Kind::Num: {
      u16 v = part.num;
      for (usize i = n; i > 0; --i) {
        p[i - 1] = static_cast<u8>('0' + v % 10);
        v /= 10;
      }
      break;
    }
    case Part::Kind::Copy:
      if (n != 0) ::std::memcpy(p, part.bytes.as_ptr(), n);
      break;
  }
}

}  // namespace

Option<usize> Part::write(Slice<u8> out) const {
  usize n = len();
  if (out.len() < n) return None;
  render(*this, n, out.as_ptr());
  return n;
}

Option<usize> Formatted::write(Slice<u8> out) const {
  if (out.len() < sign.len()) return None;
  if (!sign.is_empty()) ::std::memcpy(out.as_ptr(), sign.data(), sign.len());
  usize written = sign.len();
  for (const Part& part : parts) {
    usize n = part.len();
    if (out.len() - written < n) return None;
    render(part, n, out.as_ptr() + written);
    written += n;
  }
  return written;
}

}  // namespace kelm::core::num::fmt
