// The one validator through which raw bytes become text.
#pragma once

#include "core/src/slice/mod.hpp"
#include "core/src/str/error.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::str::converts {

/// Checks that `len` bytes at `v` are UTF-8; reads each byte at most a
/// couple of times and never allocates.
result::Result<Unit, Utf8Error> run_utf8_validation(const u8* v, usize len);

namespace detail {
/// Whether the 8 to 16 bytes at `v` are ASCII: two overlapping words.
inline bool short_ascii(const u8* v, usize len) {
  u64 a, b;
  __builtin_memcpy(&a, v, 8);
  __builtin_memcpy(&b, v + len - 8, 8);
  return ((a | b) & 0x8080808080808080ULL) == 0;
}
}  // namespace detail

/// `bytes` as text, or where it stops being UTF-8.  The text is the same memory.
inline result::Result<Str, Utf8Error> from_utf8(Slice<const u8> bytes) {
  // Short ASCII text, the most common input, is settled without a call.
  if (bytes.len() - 8 <= 8 && detail::short_ascii(bytes.as_ptr(), bytes.len())) [[likely]]
    return result::Ok(Str::from_utf8_unchecked(bytes.as_ptr(), bytes.len()));
  KELM_TRY(run_utf8_validation(bytes.as_ptr(), bytes.len()));
  return result::Ok(Str::from_utf8_unchecked(bytes.as_ptr(), bytes.len()));
}
/// As `from_utf8`, keeping the bytes writable.
inline result::Result<StrMut, Utf8Error> from_utf8_mut(Slice<u8> bytes) {
  KELM_TRY(run_utf8_validation(bytes.as_ptr(), bytes.len()));
  return result::Ok(StrMut::from_utf8_unchecked_mut(bytes.as_ptr(), bytes.len()));
}

}  // namespace kelm::core::str::converts

namespace kelm::core::str {
using converts::from_utf8;
using converts::from_utf8_mut;
}  // namespace kelm::core::str
