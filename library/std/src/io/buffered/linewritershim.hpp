// `LineWriterShim<W>`: the line-buffering rules over a borrowed
// `BufWriter<W>`, made afresh for each call of a `LineWriter`.
//
// Complete lines go to the inner writer as soon as they are complete; only
// the partial last line stays buffered.  Pending bytes that end with a line
// feed are flushed at the start of the next write of any kind, and a write
// that holds a line feed flushes everything pending before it touches the
// new data.  Each `write` and `write_vectored` makes at most one attempt
// at the inner writer for the new lines, and its count says exactly how
// much of the input was taken (written or buffered).
#pragma once

#include <utility>

#include "core/src/slice/memchr.hpp"
#include "std/src/io/buffered/bufwriter.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

template <class W>
class LineWriterShim final : public Write {
  using Inner = ::std::remove_reference_t<W>;

 public:
  explicit LineWriterShim(BufWriter<W>& buffer) : buffer_(&buffer) {}

  /// The inner writer of the borrowed buffer.
  Inner& inner_mut() { return buffer_->get_mut(); }
  /// The pending bytes.
  Slice<const u8> buffered() const { return buffer_->buffer(); }

  /// Flushes the pending bytes when they end with a line feed.
  Result<Unit> flush_if_completed_line() {
    Slice<const u8> b = buffered();
    if (!b.is_empty() && b.as_ptr()[b.len() - 1] == '\n') return buffer_->flush_buf();
    return Ok();
  }

  /// Writes the complete lines of `data` with one inner `write` (after
  /// flushing what is pending) and buffers what the buffer can take of the
  /// rest; returns how much of `data` was written or buffered, 0 when the
  /// inner writer took none of the lines (then nothing is buffered).
  Result<usize> write(Slice<const u8> data) override {
    return write_split(data, ::kelm::core::slice::memchr::memrchr('\n', data));
  }
  /// `write` when the caller has found `newline`, the index of the last
  /// line feed in `data` (none when it holds none).
  Result<usize> write_split(Slice<const u8> data, Option<usize> newline) {
    if (newline.is_none()) {
      KELM_TRY(flush_if_completed_line());
      return buffer_->write(data);
    }
    usize line_end = *newline + 1;
    KELM_TRY(buffer_->flush_buf());
    usize flushed = KELM_TRY(inner_mut().write(data.slice_unchecked(0, line_end)));
    if (flushed == 0) return Ok(usize{0});

    usize cap = buffer_->capacity();
    Slice<const u8> tail;
    if (flushed >= line_end) {
      // Everything after the lines (a writer claiming more than it was
      // given counts as having taken the lines).
      tail = data.slice_unchecked(line_end, data.len());
      flushed = line_end;
    } else if (line_end - flushed <= cap) {
      // The unwritten end of the lines, not the partial line after them:
      // the buffer then ends with a line feed and goes out first next time.
      tail = data.slice_unchecked(flushed, line_end);
    } else {
      // More unwritten lines than fit: as much as fits, cut after its last
      // line feed when it has one.
      Slice<const u8> scan = data.slice_unchecked(flushed, flushed + cap);
      Option<usize> last = ::kelm::core::slice::memchr::memrchr('\n', scan);
      tail = last.is_some() ? scan.slice_unchecked(0, *last + 1) : scan;
    }
    return Ok(flushed + buffer_->write_to_buf(tail));
  }

  /// As `write` over slices: the slices up to the last one holding a line
  /// feed go to one inner `write_vectored`; the slices after it are
  /// buffered only when all of those lines were taken.
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    // A writer without vectored writes would take only the first slice of
    // the lines; write the slices one at a time through `write` instead.
    if (!buffer_->is_write_vectored()) return default_write_vectored(*this, bufs);

    usize k = bufs.len();
    while (k != 0 && ::kelm::core::slice::memchr::memchr('\n', bufs.as_ptr()[k - 1].as_slice()).is_none()) --k;
    if (k == 0) {
      KELM_TRY(flush_if_completed_line());
      return buffer_->write_vectored(bufs);
    }
    Slice<const IoSlice> lines = bufs.slice_unchecked(0, k);
    Slice<const IoSlice> tail = bufs.slice_unchecked(k, bufs.len());
    KELM_TRY(buffer_->flush_buf());
    usize flushed = KELM_TRY(inner_mut().write_vectored(lines));
    if (flushed == 0) return Ok(usize{0});
    usize lines_len = 0;
    for (const IoSlice& b : lines) lines_len += b.len();
    // Where a short write stopped is not searched for: the caller retries
    // from the count.
    if (flushed < lines_len) return Ok(flushed);

    usize buffered = 0;
    for (const IoSlice& b : tail) {
      if (b.is_empty()) continue;
      usize n = buffer_->write_to_buf(b.as_slice());
      if (n == 0) break;
      buffered += n;
    }
    return Ok(flushed + buffered);
  }

  bool is_write_vectored() const override { return buffer_->is_write_vectored(); }

  /// Writes every byte: the lines leave together with what was pending (one
  /// inner call where the buffer allows), the partial last line is buffered.
  Result<Unit> write_all(Slice<const u8> data) override {
    return write_all_split(data, ::kelm::core::slice::memchr::memrchr('\n', data));
  }
  /// `write_all` when the caller has found `newline`, the index of the
  /// last line feed in `data` (none when it holds none).
  [[gnu::always_inline]] Result<Unit> write_all_split(Slice<const u8> data, Option<usize> newline) {
    if (newline.is_none()) {
      KELM_TRY(flush_if_completed_line());
      return buffer_->write_all(data);
    }
    Slice<const u8> lines = data.slice_unchecked(0, *newline + 1);
    Slice<const u8> tail = data.slice_unchecked(*newline + 1, data.len());
    if (buffered().is_empty()) {
      KELM_TRY(inner_mut().write_all(lines));
    } else if (lines.len() < buffer_->capacity() - buffered().len()) {
      // The usual end of a formatted line.  The lines fit beside what is
      // pending, so `BufWriter::write_all` would only append them (no flush
      // for want of room, no bypass); after the flush nothing is pending
      // and an empty tail would add nothing.  The same calls, fewer steps.
      buffer_->write_to_buf(lines);
      KELM_TRY(buffer_->flush_buf());
      if (tail.is_empty()) return Ok();
    } else {
      KELM_TRY(buffer_->write_all(lines));
      KELM_TRY(buffer_->flush_buf());
    }
    return buffer_->write_all(tail);
  }

  /// The buffer's flush: pending bytes, then the inner flush.
  Result<Unit> flush() override { return buffer_->flush(); }

 private:
  BufWriter<W>* buffer_;
};

}  // namespace kelm::std::io
