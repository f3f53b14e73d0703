/*
 * Supplies the inherited behaviour of the byte-stream interfaces, plus readers and writers over
 * memory. The virtual provided methods forward to free default_* functions, which loop over the
 * required calls such as read, write or fill_buf and keep their progress in the caller's buffer or
 * slice. The repeating loops treat Interrupted as a retry and a count of 0 as end of stream or a
 * writer that takes no more. String reads append raw bytes first and validate them afterwards. The
 * in-memory types override several defaults because they know their remaining length up front.
 */
#include "std/src/io/mod.hpp"

#include <cstring>

#include "core/src/fmt/builders.hpp"
#include "core/src/slice/memchr.hpp"
#include "core/src/str/converts.hpp"

namespace kelm::std::io {

using ::kelm::alloc::string::String;
using ::kelm::alloc::vec::Vec;

void Initializer::initialize(Slice<u8> buf) const {
  // The empty check keeps a possibly null pointer away from memset, which requires a valid one
  // even for zero bytes.
  if (zero_ && !buf.is_empty()) ::std::memset(buf.as_ptr(), 0, buf.len());
}

namespace abi {

// Checks only the bytes from old_len on: the text before them is already valid UTF-8, so the whole
// is valid exactly when the new part is.
bool keep_if_utf8(String& buf, usize old_len) {
  Slice<const u8> added = buf.as_bytes().slice_unchecked(old_len, buf.len());
  if (::kelm::core::str::from_utf8(added).is_ok()) return true;
  buf.as_mut_vec().set_len(old_len);
  return false;
}

Error invalid_utf8() { return Error::new_(ErrorKind::InvalidData, "stream did not contain valid UTF-8"); }
Error formatter_error() { return Error::new_(ErrorKind::Other, "formatter error"); }

}  // namespace abi

namespace {

[[gnu::cold]] Error write_zero() { return Error::new_(ErrorKind::WriteZero, "failed to write whole buffer"); }
[[gnu::cold]] Error unexpected_eof() { return Error::new_(ErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

bool is_interrupted(const Error& e) { return e.kind() == ErrorKind::Interrupted; }

/// Sets the vector's length to `len` on every exit, unwinding included, so
/// that unfilled capacity never becomes part of it.
class Guard {
 public:
  Guard(Vec<u8>& buf, usize len) : buf_(&buf), len(len) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  // Runs after the return value has been computed, so shrinking the vector here does not disturb
  // the reported count.
  ~Guard() { buf_->set_len(len); }

 private:
  Vec<u8>* buf_;

 public:
  // Bytes really filled so far, counted from the vector's start; the read loop advances it after a
  // successful read.
  usize len;
};

constexpr usize RESERVATION = 32;

}  // namespace

Result<usize> default_read_to_end(Read& r, Vec<u8>& buf) {
  usize start = buf.len();
  Guard g(buf, start);
  Initializer init = r.initializer();
  for (;;) {
    // Inside the loop buf.len() is the prepared extent and g.len the filled part. If the vector
    // grows from empty to 32 and a read yields 10, the next read is offered the other 22 without
    // growing or zeroing again.
    if (g.len == buf.len()) {
      buf.reserve(RESERVATION);
      // Exposes the whole capacity as length, so spare room the allocator gave beyond the
      // reservation is used too.
      buf.set_len(buf.capacity());
      init.initialize(Slice<u8>(buf.as_ptr() + g.len, buf.len() - g.len));
    }
    Result<usize> n = r.read(Slice<u8>(buf.as_ptr() + g.len, buf.len() - g.len));
    if (n.is_ok()) {
      if (n.value() == 0) return Ok(g.len - start);
      g.len += n.value();
    } else if (!is_interrupted(n.error())) {
      return n;
    }
  }
}

Result<usize> default_read_to_string(Read& r, String& buf) {
  // Goes through the virtual read_to_end, so a reader's own faster override also serves string
  // reads.
  return append_to_string(buf, [&](Vec<u8>& bytes) { return r.read_to_end(bytes); });
}

Result<Unit> default_read_exact(Read& r, Slice<u8> buf) {
  while (!buf.is_empty()) {
    Result<usize> n = r.read(buf);
    if (n.is_ok()) {
      // buf is not empty here, so 0 can only mean end of stream; the leftover length then turns
      // into the error below.
      if (n.value() == 0) break;
      buf = buf.slice_unchecked(n.value(), buf.len());
    } else if (!is_interrupted(n.error())) {
      return Err(::std::move(n).error());
    }
  }
  if (!buf.is_empty()) return Err(unexpected_eof());
  return Ok();
}

Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs) {
  // Empty buffers are skipped because reading into one returns 0, which a caller would take for
  // end of stream.
  for (const IoSliceMut& b : bufs)
    if (!b.is_empty()) return r.read(b.as_slice());
  // With nothing to fill, the reader is still called once, so its own result is what the caller
  // gets.
  return r.read(Slice<u8>());
}

Result<usize> default_write_vectored(Write& w, Slice<const IoSlice> bufs) {
  for (const IoSlice& b : bufs)
    if (!b.is_empty()) return w.write(b.as_slice());
  return w.write(Slice<const u8>());
}

Result<Unit> default_write_all(Write& w, Slice<const u8> buf) {
  while (!buf.is_empty()) {
    Result<usize> n = w.write(buf);
    if (n.is_ok()) {
      // Without this exit a writer that accepts nothing would keep the loop spinning forever.
      if (n.value() == 0) return Err(write_zero());
      buf = buf.slice_unchecked(n.value(), buf.len());
    } else if (!is_interrupted(n.error())) {
      return Err(::std::move(n).error());
    }
  }
  return Ok();
}

Result<Unit> default_write_all_vectored(Write& w, Slice<IoSlice>& bufs) {
  // Drops leading empty slices before the first call; otherwise a list of only empty slices would
  // be written, return 0 and be reported as WriteZero.
  IoSlice::advance_slices(bufs, 0);
  while (!bufs.is_empty()) {
    Result<usize> n = w.write_vectored(bufs);
    if (n.is_ok()) {
      if (n.value() == 0) return Err(write_zero());
      // bufs is the caller's own slice, so after an error it shows what is still unwritten.
      IoSlice::advance_slices(bufs, n.value());
    } else if (!is_interrupted(n.error())) {
      return Err(::std::move(n).error());
    }
  }
  return Ok();
}

Result<Unit> default_write_fmt(Write& w, const ::kelm::core::fmt::Arguments& args) { return write_fmt_into(w, args); }

Result<usize> default_read_until(BufRead& r, u8 delim, Vec<u8>& buf) {
  usize read = 0;
  for (;;) {
    bool done;
    usize used;
    {
      Result<Slice<const u8>> available = r.fill_buf();
      if (available.is_err()) {
        if (is_interrupted(available.error())) continue;
        return Err(::std::move(available).error());
      }
      Slice<const u8> bytes = available.value();
      Option<usize> i = ::kelm::core::slice::memchr::memchr(delim, bytes);
      if (i.is_some()) {
        // Counts the delimiter itself: for "ab\ncd" and a line feed the index is 2, so 3 bytes are
        // taken and "cd" stays buffered.
        used = *i + 1;
        done = true;
      } else {
        used = bytes.len();
        done = false;
      }
      buf.extend_from_slice(bytes.slice_unchecked(0, used));
    }
    // Must follow the copy above, since the slice from fill_buf is valid only until the next call
    // on the reader.
    r.consume(used);
    read += used;
    // used is 0 only when fill_buf gave an empty slice, that is, at end of stream; a last piece
    // without a delimiter is thus returned as a success.
    if (done || used == 0) return Ok(read);
  }
}

// ------------------------------------------------------------------ provided methods

Result<usize> Read::read_vectored(Slice<IoSliceMut> bufs) { return default_read_vectored(*this, bufs); }
Result<usize> Read::read_to_end(Vec<u8>& buf) { return default_read_to_end(*this, buf); }
Result<usize> Read::read_to_string(String& buf) { return default_read_to_string(*this, buf); }
Result<Unit> Read::read_exact(Slice<u8> buf) { return default_read_exact(*this, buf); }

Result<usize> Write::write_vectored(Slice<const IoSlice> bufs) { return default_write_vectored(*this, bufs); }
Result<Unit> Write::write_all(Slice<const u8> buf) { return default_write_all(*this, buf); }
Result<Unit> Write::write_all_vectored(Slice<IoSlice>& bufs) { return default_write_all_vectored(*this, bufs); }
Result<Unit> Write::write_fmt(const ::kelm::core::fmt::Arguments& args) { return default_write_fmt(*this, args); }

Result<u64> Seek::stream_len() {
  u64 old = KELM_TRY(seek(SeekFrom::Current(0)));
  u64 len = KELM_TRY(seek(SeekFrom::End(0)));
  // Skips the third seek when the position was already at the end. If this seek fails, its error
  // replaces the length.
  if (old != len) KELM_TRY(seek(SeekFrom::Start(old)));
  return Ok(len);
}
Result<u64> Seek::stream_position() { return seek(SeekFrom::Current(0)); }

Result<usize> BufRead::read_until(u8 delim, Vec<u8>& buf) { return default_read_until(*this, delim, buf); }
Result<usize> BufRead::read_line(String& buf) {
  return append_to_string(buf, [&](Vec<u8>& bytes) { return read_until('\n', bytes); });
}

// ------------------------------------------------------------------ in-memory readers and writers

Result<usize> SliceReader::read(Slice<u8> buf) {
  usize n = buf.len() < rest_.len() ? buf.len() : rest_.len();
  if (n == 1)
    buf[0] = rest_[0];
  else if (n > 0)
    ::std::memcpy(buf.as_ptr(), rest_.as_ptr(), n);
  rest_ = rest_.slice_unchecked(n, rest_.len());
  return Ok(n);
}

Result<usize> SliceReader::read_vectored(Slice<IoSliceMut> bufs) {
  usize total = 0;
  for (const IoSliceMut& b : bufs) {
    usize n = KELM_TRY(read(b.as_slice()));
    total += n;
    // Stops once the source is drained, leaving later buffers untouched.
    if (rest_.is_empty()) break;
  }
  return Ok(total);
}

Result<usize> SliceReader::read_to_end(Vec<u8>& buf) {
  usize n = rest_.len();
  buf.extend_from_slice(rest_);
  // Leaves an empty slice positioned at the end of the data, so later reads return 0.
  rest_ = rest_.slice_unchecked(n, n);
  return Ok(n);
}

Result<Unit> SliceReader::read_exact(Slice<u8> buf) {
  if (buf.len() > rest_.len()) {
    // As the generic loop: what there is lands in front, then the error.
    (void)read(buf);
    return Err(unexpected_eof());
  }
  (void)read(buf);
  return Ok();
}

Result<usize> SliceWriter::write(Slice<const u8> buf) {
  usize n = buf.len() < rest_.len() ? buf.len() : rest_.len();
  if (n > 0) ::std::memcpy(rest_.as_ptr(), buf.as_ptr(), n);
  rest_ = rest_.slice_unchecked(n, rest_.len());
  return Ok(n);
}

Result<usize> SliceWriter::write_vectored(Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) {
    usize n = KELM_TRY(write(b.as_slice()));
    total += n;
    if (rest_.is_empty()) break;
  }
  return Ok(total);
}

Result<Unit> SliceWriter::write_all(Slice<const u8> buf) {
  usize n = KELM_TRY(write(buf));
  // write stores what fits and shrinks the room: 5 bytes into a room of 3 store 3, leave none and
  // fail here.
  if (n < buf.len()) return Err(write_zero());
  return Ok();
}

Result<usize> VecWriter::write(Slice<const u8> buf) {
  v_->extend_from_slice(buf);
  return Ok(buf.len());
}

Result<usize> VecWriter::write_vectored(Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) total += b.len();
  // Reserving the sum first means the vector grows at most once, however many slices follow.
  v_->reserve(total);
  for (const IoSlice& b : bufs) v_->extend_from_slice(b.as_slice());
  return Ok(total);
}

Result<Unit> VecWriter::write_all(Slice<const u8> buf) {
  v_->extend_from_slice(buf);
  return Ok();
}

}  // namespace kelm::std::io

namespace kelm::core::fmt {

Result Debug<::kelm::std::io::SeekFrom>::fmt(const ::kelm::std::io::SeekFrom& s, Formatter& f) {
  using Tag = ::kelm::std::io::SeekFrom::Tag;
  switch (s.tag()) {
    case Tag::Start:
      // The offset is stored as signed, so it is read back as unsigned here: a start of 2^64 - 1
      // is held as -1 but prints as 18446744073709551615.
      return f.debug_tuple("Start").field(s.start_offset()).finish();
    case Tag::End:
      return f.debug_tuple("End").field(s.offset()).finish();
    case Tag::Current:
      break;
  }
  return f.debug_tuple("Current").field(s.offset()).finish();
}

Result Debug<::kelm::std::io::Initializer>::fmt(const ::kelm::std::io::Initializer& i, Formatter& f) {
  return f.debug_tuple("Initializer").field(i.should_initialize()).finish();
}

}  // namespace kelm::core::fmt
