#include "core/src/num/fmt.hpp"

#include <cstring>

namespace kelm::core::num::fmt {

Option<usize> Part::write(Slice<u8> out) const {
  usize n = len();
  if (out.len() < n) return None;
  u8* p = out.as_ptr();
  switch (kind) {
    case Kind::Zero:
      ::std::memset(p, '0', n);
      break;
    case Kind::Num: {
      u16 v = num;
      for (usize i = n; i > 0; --i) {
        p[i - 1] = static_cast<u8>('0' + v % 10);
        v /= 10;
      }
      break;
    }
    case Kind::Copy:
      if (n != 0) ::std::memcpy(p, bytes.as_ptr(), n);
      break;
  }
  return n;
}

Option<usize> Formatted::write(Slice<u8> out) const {
  if (out.len() < sign.len()) return None;
  if (!sign.is_empty()) ::std::memcpy(out.as_ptr(), sign.data(), sign.len());
  usize written = sign.len();
  for (const Part& part : parts) {
    Option<usize> n = part.write(out.slice_unchecked(written, out.len()));
    if (n.is_none()) return None;
    written += *n;
  }
  return written;
}

}  // namespace kelm::core::num::fmt
