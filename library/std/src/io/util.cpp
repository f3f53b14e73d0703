/*
 * Bodies of the small streams and of `copy`, which alternates one read and one full write until
 * the reader reports 0 bytes.
 */
#include "std/src/io/util.hpp"

#include <cstring>

namespace kelm::std::io {

Result<usize> Sink::write_vectored(Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) total += b.len();
  return Ok(total);
}

Result<usize> Repeat::read(Slice<u8> buf) {
  // `memset` needs a valid pointer even for length 0.
  if (!buf.is_empty()) ::std::memset(buf.as_ptr(), byte_, buf.len());
  return Ok(buf.len());
}

Result<usize> Repeat::read_vectored(Slice<IoSliceMut> bufs) {
  usize total = 0;
  for (const IoSliceMut& b : bufs) total += KELM_TRY(read(b.as_slice()));
  return Ok(total);
}

Result<u64> copy(Read& reader, Write& writer) {
  u8 buf[DEFAULT_BUF_SIZE];
  u64 written = 0;
  for (;;) {
    Result<usize> n = reader.read(Slice<u8>(buf, sizeof buf));
    if (n.is_err()) {
      if (n.error().kind() == ErrorKind::Interrupted) continue;
      return Err(::std::move(n).error());
    }
    // `Repeat` never returns 0 here, so copying from it ends only with a write error.
    if (n.value() == 0) return Ok(written);
    KELM_TRY(writer.write_all(Slice<const u8>(buf, n.value())));
    written += n.value();
  }
}

}  // namespace kelm::std::io
