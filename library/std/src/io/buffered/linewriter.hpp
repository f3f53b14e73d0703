// `LineWriter<W>`: a `BufWriter` that sends complete lines to its inner
// writer as soon as they are complete and keeps only the partial last line.
//
//   io::LineWriter<StdoutRaw> out(1024, StdoutRaw());
//   KELM_TRY(out.write_all(text));   // every line of `text` is out now
//
// The rules for where a write is split are those of `LineWriterShim`;
// `flush` and dropping behave as for the `BufWriter` inside.
#pragma once

#include <utility>

#include "core/src/slice/memchr.hpp"
#include "std/src/io/buffered/bufwriter.hpp"
#include "std/src/io/buffered/linewritershim.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

namespace detail {
/// The index of the last 0x0A in `data`, or none.  The pieces of a
/// formatted line are mostly a few bytes long; for those a plain loop
/// costs less than a call to the vector search (measured: less than
/// checking them as words, too).  Forced inline, as a call would cost more
/// than the loop.
[[gnu::always_inline]] inline Option<usize> last_line_feed(Slice<const u8> data) {
  constexpr usize SHORT = 16;
  if (data.len() > SHORT) return ::kelm::core::slice::memchr::memrchr('\n', data);
  for (usize i = data.len(); i != 0; --i)
    if (data.as_ptr()[i - 1] == '\n') return i - 1;
  return None;
}
}  // namespace detail

template <class W>
class LineWriter final : public Write {
  using Inner = ::std::remove_reference_t<W>;

 public:
  /// The capacity used when none is given.
  static constexpr usize DEFAULT_CAPACITY = 1024;

  /// A line writer with a buffer of `DEFAULT_CAPACITY` bytes.
  explicit LineWriter(W inner) : inner_(DEFAULT_CAPACITY, ::std::forward<W>(inner)) {}
  /// A line writer with a buffer of exactly `capacity` bytes.
  LineWriter(usize capacity, W inner) : inner_(capacity, ::std::forward<W>(inner)) {}
  LineWriter(LineWriter&&) = default;
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  /// As `BufWriter`'s: the line writer replaced is flushed as it is dropped.
  LineWriter& operator=(LineWriter&&) = default;

  /// The inner writer; panics as `BufWriter::get_ref` once it was taken.
  const Inner& get_ref(Location loc = Location::caller()) const { return inner_.get_ref(loc); }
  Inner& get_mut(Location loc = Location::caller()) { return inner_.get_mut(loc); }
  /// The pending bytes (the partial last line); valid until the next call.
  Slice<const u8> buffer() const { return inner_.buffer(); }
  usize capacity() const { return inner_.capacity(); }
  /// The buffered writer inside, for the standard streams' own flushing.
  BufWriter<W>& buf_writer() { return inner_; }

  Result<usize> write(Slice<const u8> data) override {
    Option<usize> newline = detail::last_line_feed(data);
    if (newline.is_none() && extends_partial_line(data)) [[likely]] {
      inner_.write_to_buf(data);
      return Ok(data.len());
    }
    return write_split(data, newline);
  }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    return LineWriterShim<W>(inner_).write_vectored(bufs);
  }
  bool is_write_vectored() const override { return inner_.is_write_vectored(); }
  /// Forced inline so that a caller which knows this type (the standard
  /// output's formatted write) gets the append path without a call; the
  /// rest stays out of line.
  [[gnu::always_inline]] Result<Unit> write_all(Slice<const u8> data) override {
    Option<usize> newline = detail::last_line_feed(data);
    if (newline.is_none() && extends_partial_line(data)) [[likely]] {
      inner_.write_to_buf(data);
      return Ok();
    }
    return write_all_split(data, newline);
  }
  /// Sends the pending bytes, then flushes the inner writer.
  Result<Unit> flush() override { return inner_.flush(); }

  /// Flushes and gives back the inner writer; on failure the error holds
  /// this line writer with its unsent bytes.
  ::kelm::core::result::Result<detail::TakenWriter<W>, IntoInnerError<LineWriter>> into_inner() && {
    auto r = ::std::move(inner_).into_inner();
    if (r.is_ok()) return Ok(::std::move(r).value());
    IntoInnerError<BufWriter<W>> e = ::std::move(r).error();
    Error err = ::std::move(e).into_error();
    return Err(IntoInnerError<LineWriter>(LineWriter(::std::move(e).into_inner()), ::std::move(err)));
  }

 private:
  explicit LineWriter(BufWriter<W>&& inner) : inner_(::std::move(inner)) {}

  [[gnu::noinline]] Result<usize> write_split(Slice<const u8> data, Option<usize> newline) {
    return LineWriterShim<W>(inner_).write_split(data, newline);
  }
  [[gnu::noinline]] Result<Unit> write_all_split(Slice<const u8> data, Option<usize> newline) {
    return LineWriterShim<W>(inner_).write_all_split(data, newline);
  }

  // The fast path of `write` and `write_all`, taken by most pieces of a
  // formatted line: when `data` holds no line feed (the caller checked),
  // the pending bytes do not end with one, and `data` fits strictly inside
  // the free room, the shim would only append `data` (nothing to flush
  // first, no flush for want of room, no bypass, which needs at least the
  // whole capacity).  Appending here, inline, skips the shim and its
  // calls; the inner writer sees exactly the same calls.  Never true at
  // capacity 0.
  bool extends_partial_line(Slice<const u8> data) const {
    Slice<const u8> pending = inner_.buffer();
    if (data.len() >= inner_.capacity() - pending.len()) return false;
    return pending.is_empty() || pending.as_ptr()[pending.len() - 1] != '\n';
  }

  BufWriter<W> inner_;
};

template <class W>
LineWriter(W&&) -> LineWriter<::std::remove_cvref_t<W>>;
template <class W>
LineWriter(usize, W&&) -> LineWriter<::std::remove_cvref_t<W>>;

}  // namespace kelm::std::io
