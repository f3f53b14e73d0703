/*
 * Copies cursor writes into a growing vector or a fixed slice and moves the position past what was
 * written.
 */
#include "std/src/io/cursor.hpp"

namespace kelm::std::io::abi {

usize vec_write(u64& pos, ::kelm::alloc::vec::Vec<u8>& vec, Slice<const u8> buf) {
  // The position always fits a machine word on this 64-bit target.
  usize at = static_cast<usize>(pos);
  // Without this, `vec.len() - at` below would wrap.
  if (vec.len() < at) vec.resize(at, 0);
  // With 5 bytes held, position 3 and 4 to write, 2 overwrite and 2 are appended.
  usize overwrite = buf.len() < vec.len() - at ? buf.len() : vec.len() - at;
  if (overwrite > 0) ::std::memcpy(vec.as_ptr() + at, buf.as_ptr(), overwrite);
  vec.extend_from_slice(buf.slice_unchecked(overwrite, buf.len()));
  pos = pos + buf.len();
  return buf.len();
}

usize slice_write(u64& pos, Slice<u8> slice, Slice<const u8> buf) {
  usize at = pos < slice.len() ? static_cast<usize>(pos) : slice.len();
  usize n = buf.len() < slice.len() - at ? buf.len() : slice.len() - at;
  if (n > 0) ::std::memcpy(slice.as_ptr() + at, buf.as_ptr(), n);
  // A position past the end is pulled back: 10 becomes 4 over 4 bytes.
  pos = at + n;
  return n;
}

Error invalid_seek() {
  return Error::new_(ErrorKind::InvalidInput, "invalid seek to a negative or overflowing position");
}

}  // namespace kelm::std::io::abi
