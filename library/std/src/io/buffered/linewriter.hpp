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

#include "std/src/io/buffered/bufwriter.hpp"
#include "std/src/io/buffered/linewritershim.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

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

  Result<usize> write(Slice<const u8> data) override { return LineWriterShim<W>(inner_).write(data); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    return LineWriterShim<W>(inner_).write_vectored(bufs);
  }
  bool is_write_vectored() const override { return inner_.is_write_vectored(); }
  Result<Unit> write_all(Slice<const u8> data) override { return LineWriterShim<W>(inner_).write_all(data); }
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

  BufWriter<W> inner_;
};

template <class W>
LineWriter(W&&) -> LineWriter<::std::remove_cvref_t<W>>;
template <class W>
LineWriter(usize, W&&) -> LineWriter<::std::remove_cvref_t<W>>;

}  // namespace kelm::std::io
