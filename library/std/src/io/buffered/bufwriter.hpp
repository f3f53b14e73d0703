// `BufWriter<W>`: a writer that collects small writes in a buffer of fixed
// capacity and passes them on to its inner writer in large blocks.
//
//   io::BufWriter<File> out(::std::move(file));
//   for (...) KELM_TRY(out.write_all(record));
//   KELM_TRY(out.flush());        // or let it go: dropping flushes, errors ignored
//
// `W` is the inner writer, an `io::Write` held by value or (for `T&`) by
// reference.  A write of at least the capacity (after flushing what is
// pending) goes straight to the inner writer.  After a failed flush the
// buffer holds exactly the bytes the inner writer has not accepted, at its
// front.  While a call into the inner writer is in progress the `panicked`
// flag is set; if that call unwinds the flag stays set, and dropping the
// writer then does not send the buffered data a second time.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "alloc/src/vec.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "core/src/slice/copy_small.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

/// Out of line and exported: inline code calls them, so they are part of
/// the library's binary interface.
namespace abi {
/// `WriteZero` "failed to write the buffered data": the inner writer took
/// none of the pending bytes.
[[gnu::cold]] Error buffered_write_zero();
}  // namespace abi

namespace detail {

/// What `into_inner` gives back: the writer itself when it was held by
/// value, a pointer to it when the adapter held a reference.
template <class W>
using TakenWriter = ::std::conditional_t<::std::is_reference_v<W>, ::std::remove_reference_t<W>*, W>;

/// Removes the bytes the inner writer accepted from the front of the buffer
/// on every exit of a flush, unwinding included, so that the buffer always
/// holds exactly the bytes still to be sent.
class BufGuard {
 public:
  explicit BufGuard(::kelm::alloc::vec::Vec<u8>& buffer) : buffer_(&buffer), written_(0) {}
  BufGuard(const BufGuard&) = delete;
  BufGuard& operator=(const BufGuard&) = delete;
  ~BufGuard() {
    if (written_ == 0) return;
    usize len = buffer_->len();
    // A writer that claims more than it was given has taken everything.
    usize kept = written_ < len ? len - written_ : 0;
    if (kept != 0) ::std::memmove(buffer_->as_ptr(), buffer_->as_ptr() + written_, kept);
    buffer_->set_len(kept);
  }

  Slice<const u8> remaining() const {
    return Slice<const u8>(buffer_->as_ptr() + written_, buffer_->len() - written_);
  }
  void consume(usize amt) { written_ += amt; }
  bool done() const { return written_ >= buffer_->len(); }

 private:
  ::kelm::alloc::vec::Vec<u8>* buffer_;
  usize written_;
};

}  // namespace detail

template <class W>
class IntoInnerError;

template <class W>
class BufWriter final : public Write {
  using Inner = ::std::remove_reference_t<W>;
  static_assert(::std::is_base_of_v<Write, Inner>, "the inner writer of a BufWriter is an io::Write");

 public:
  /// A writer with a buffer of `DEFAULT_BUF_SIZE` bytes.
  explicit BufWriter(W inner) : BufWriter(DEFAULT_BUF_SIZE, ::std::forward<W>(inner)) {}
  /// A writer with a buffer of exactly `capacity` bytes (0 allowed: every
  /// write then goes to the inner writer).
  BufWriter(usize capacity, W inner)
      : inner_(::std::forward<W>(inner)), buf_(::kelm::alloc::vec::Vec<u8>::with_capacity(capacity)),
        panicked_(false) {}

  /// Takes over the other writer's inner writer and pending bytes; the
  /// other is left without an inner writer, so dropping it writes nothing.
  BufWriter(BufWriter&& o) noexcept
      : inner_(o.inner_.take()), buf_(::std::move(o.buf_)), panicked_(o.panicked_) {}
  BufWriter(const BufWriter&) = delete;
  BufWriter& operator=(const BufWriter&) = delete;
  /// Takes over the other writer's state; the writer replaced is dropped
  /// afterwards, which flushes it (and may panic through its inner writer).
  BufWriter& operator=(BufWriter&& o) {
    if (this != &o) {
      BufWriter old(::std::move(*this));
      inner_ = o.inner_.take();
      buf_ = ::std::move(o.buf_);
      panicked_ = o.panicked_;
    }
    return *this;
  }

  /// Sends the pending bytes unless the inner writer is gone or a call into
  /// it unwound; a failure is ignored.  May panic through the inner writer.
  ~BufWriter() noexcept(false) {
    if (inner_.is_some() && !panicked_) (void)flush_buf();
  }

  /// The inner writer; panics "called `Option::unwrap()` on a `None` value"
  /// on a writer whose inner writer was taken.  Writing to it directly
  /// skips the pending bytes.
  const Inner& get_ref(Location loc = Location::caller()) const { return inner_.unwrap(loc); }
  Inner& get_mut(Location loc = Location::caller()) { return inner_.unwrap(loc); }
  /// The pending bytes; valid until the next call on the writer.
  Slice<const u8> buffer() const { return buf_.as_slice(); }
  /// The size of the buffer, fixed at construction.
  usize capacity() const { return buf_.capacity(); }
  /// Whether a call into the inner writer unwound.
  bool panicked() const { return panicked_; }

  /// Sends every pending byte with as many inner `write`s as it takes,
  /// retrying `Interrupted`.  Fails with `WriteZero` "failed to write the
  /// buffered data" when the inner writer takes nothing, or with the inner
  /// error; the bytes not accepted stay at the front of the buffer.
  Result<Unit> flush_buf(Location loc = Location::caller()) {
    detail::BufGuard guard(buf_);
    Inner& inner = inner_.unwrap(loc);
    while (!guard.done()) {
      panicked_ = true;
      Result<usize> r = inner.write(guard.remaining());
      panicked_ = false;
      if (r.is_ok()) [[likely]] {
        if (r.value() == 0) return Err(abi::buffered_write_zero());
        guard.consume(r.value());
      } else if (r.error().kind() != ErrorKind::Interrupted) {
        return Err(::std::move(r).error());
      }
    }
    return Ok();
  }

  /// Buffers all of `data`, flushing first when it does not fit; data of at
  /// least the capacity goes to one inner `write`, whose count is returned.
  Result<usize> write(Slice<const u8> data) override {
    if (buf_.len() + data.len() > buf_.capacity()) KELM_TRY(flush_buf());
    if (data.len() >= buf_.capacity()) {
      panicked_ = true;
      Result<usize> r = inner_.unwrap().write(data);
      panicked_ = false;
      return r;
    }
    append(data);
    return Ok(data.len());
  }

  /// As `write`, with the inner `write_all` for data of at least the capacity.
  Result<Unit> write_all(Slice<const u8> data) override {
    if (buf_.len() + data.len() > buf_.capacity()) KELM_TRY(flush_buf());
    if (data.len() >= buf_.capacity()) {
      panicked_ = true;
      Result<Unit> r = inner_.unwrap().write_all(data);
      panicked_ = false;
      return r;
    }
    append(data);
    return Ok();
  }

  /// As `write` over the slices' total: all of them are buffered, or, for a
  /// total of at least the capacity, one inner `write_vectored` is made.
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    usize total = 0;
    for (const IoSlice& b : bufs) total += b.len();
    if (buf_.len() + total > buf_.capacity()) KELM_TRY(flush_buf());
    if (total >= buf_.capacity()) {
      panicked_ = true;
      Result<usize> r = inner_.unwrap().write_vectored(bufs);
      panicked_ = false;
      return r;
    }
    for (const IoSlice& b : bufs) append(b.as_slice());
    return Ok(total);
  }

  bool is_write_vectored() const override { return inner_.unwrap().is_write_vectored(); }

  /// `flush_buf`, then the inner `flush`.
  Result<Unit> flush() override {
    KELM_TRY(flush_buf());
    return inner_.unwrap().flush();
  }

  /// Buffers as much of the front of `data` as there is room for and
  /// returns that count; never flushes and never fails.
  usize write_to_buf(Slice<const u8> data) {
    usize room = buf_.capacity() - buf_.len();
    usize n = data.len() < room ? data.len() : room;
    append(data.slice_unchecked(0, n));
    return n;
  }

  /// Flushes the pending bytes and gives back the inner writer.  When the
  /// flush fails, the error holds this writer with the unsent bytes still
  /// buffered, and the flush's error.
  ::kelm::core::result::Result<detail::TakenWriter<W>, IntoInnerError<BufWriter>> into_inner() && {
    Result<Unit> r = flush_buf();
    if (r.is_err()) return Err(IntoInnerError<BufWriter>(::std::move(*this), ::std::move(r).error()));
    if constexpr (::std::is_reference_v<W>)
      return Ok(&inner_.take().unwrap());
    else
      return Ok(inner_.take().unwrap());
  }

 private:
  // Callers guarantee that `data` fits beside the pending bytes.
  void append(Slice<const u8> data) {
    usize len = buf_.len();
    // Mostly the few bytes of one formatted piece: moved without a call.
    ::kelm::core::slice::copy_small(buf_.as_ptr() + len, data.as_ptr(), data.len());
    buf_.set_len(len + data.len());
  }

  Option<W> inner_;
  // Its capacity is the buffer size; its length is the count pending.
  ::kelm::alloc::vec::Vec<u8> buf_;
  bool panicked_;
};

template <class W>
BufWriter(W&&) -> BufWriter<::std::remove_cvref_t<W>>;
template <class W>
BufWriter(usize, W&&) -> BufWriter<::std::remove_cvref_t<W>>;

/// The failure of `into_inner`: the writer, with its unsent bytes still
/// buffered, and the error of the flush.  Displays and debugs as the error.
template <class W>
class IntoInnerError {
 public:
  IntoInnerError(W writer, Error error) : writer_(::std::move(writer)), error_(::std::move(error)) {}
  IntoInnerError(IntoInnerError&&) = default;
  IntoInnerError& operator=(IntoInnerError&&) = delete;

  /// The error of the flush.
  const Error& error() const { return error_; }
  /// The writer, to retry or to recover the unsent bytes from.
  const W& writer() const { return writer_; }
  W into_inner() && { return ::std::move(writer_); }
  Error into_error() && { return ::std::move(error_); }
  Str description() const { return error_.description(); }

 private:
  W writer_;
  Error error_;
};

}  // namespace kelm::std::io

namespace kelm::core::fmt {
template <class W>
struct Display<::kelm::std::io::IntoInnerError<W>> {
  static Result fmt(const ::kelm::std::io::IntoInnerError<W>& e, Formatter& f) { return e.error().display(f); }
};
template <class W>
struct Debug<::kelm::std::io::IntoInnerError<W>> {
  static Result fmt(const ::kelm::std::io::IntoInnerError<W>& e, Formatter& f) { return e.error().debug(f); }
};
}  // namespace kelm::core::fmt
