// The adapters over readers: `bytes`, `chain`, `take`, and over buffered
// readers: `lines`, `split`.
//
//   for (auto line : io::lines(reader)) { String s = KELM_TRY(line); ... }
//   io::Take<File> head = io::take(::std::move(file), 512);
//   io::Take<File&> borrowed = io::take(file, 512);   // an lvalue is borrowed
//
// An adapter owns its source when given an rvalue and borrows it when given
// an lvalue (the borrow must outlive the adapter).
#pragma once

#include <type_traits>
#include <utility>

#include "core/src/iter/protocol.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

namespace detail {
/// The source an adapter holds: the object itself, or a reference to it.
template <class R>
class Held {
 public:
  template <class A>
  explicit Held(A&& r) : r_(::std::forward<A>(r)) {}
  ::std::remove_reference_t<R>& get() { return r_; }
  const ::std::remove_reference_t<R>& get() const { return r_; }

 private:
  R r_;
};
}  // namespace detail

/// The bytes of a reader, one `read` of one byte per item (wrap the reader
/// in a `BufReader` for speed); an error is yielded as an item.
template <class R>
class Bytes : public ::kelm::core::iter::RangeFor<Bytes<R>> {
 public:
  using Item = Result<u8>;
  template <class A>
  explicit Bytes(A&& r) : r_(::std::forward<A>(r)) {}

  Option<Result<u8>> next() {
    u8 byte = 0;
    for (;;) {
      Result<usize> n = r_.get().read(Slice<u8>(&byte, 1));
      if (n.is_ok()) {
        if (n.value() == 0) return None;
        return Some(Result<u8>(Ok(byte)));
      }
      if (n.error().kind() == ErrorKind::Interrupted) continue;
      return Some(Result<u8>(Err(::std::move(n).error())));
    }
  }
  ::kelm::core::iter::SizeHint size_hint() const { return {0, None}; }

 private:
  detail::Held<R> r_;
};

template <class R>
Bytes<R> bytes(R&& r) {
  return Bytes<R>(::std::forward<R>(r));
}

/// Reads `first` to its end, then `second`.
template <class A, class B>
class Chain final : public Read {
 public:
  template <class X, class Y>
  Chain(X&& first, Y&& second) : first_(::std::forward<X>(first)), second_(::std::forward<Y>(second)) {}

  Result<usize> read(Slice<u8> buf) override {
    if (!done_first_) {
      usize n = KELM_TRY(first_.get().read(buf));
      if (n != 0 || buf.is_empty()) return Ok(n);
      done_first_ = true;
    }
    return second_.get().read(buf);
  }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override {
    if (!done_first_) {
      usize n = KELM_TRY(first_.get().read_vectored(bufs));
      bool empty = true;
      for (const IoSliceMut& b : bufs) empty = empty && b.is_empty();
      if (n != 0 || empty) return Ok(n);
      done_first_ = true;
    }
    return second_.get().read_vectored(bufs);
  }
  Initializer initializer() const override {
    return first_.get().initializer().should_initialize() || second_.get().initializer().should_initialize()
               ? Initializer::zeroing()
               : Initializer::nop();
  }

  ::std::remove_reference_t<A>& first() { return first_.get(); }
  ::std::remove_reference_t<B>& second() { return second_.get(); }

 private:
  detail::Held<A> first_;
  detail::Held<B> second_;
  bool done_first_ = false;
};

template <class A, class B>
Chain<A, B> chain(A&& first, B&& second) {
  return Chain<A, B>(::std::forward<A>(first), ::std::forward<B>(second));
}

namespace detail {
/// The interface of a `Take`: buffered when its inner reader is.
template <class Self, bool Buffered>
class TakeBase : public Read {};
template <class Self>
class TakeBase<Self, true> : public BufRead {
 public:
  Result<Slice<const u8>> fill_buf() override { return static_cast<Self&>(*this).fill_buf_inner(); }
  void consume(usize amt) override { static_cast<Self&>(*this).consume_inner(amt); }
};
}  // namespace detail

/// Reads at most `limit` bytes from the inner reader; buffered when the
/// inner reader is.
template <class R>
class Take final
    : public detail::TakeBase<Take<R>, ::std::is_base_of_v<BufRead, ::std::remove_reference_t<R>>> {
  friend class detail::TakeBase<Take<R>, true>;

 public:
  template <class A>
  Take(A&& r, u64 limit) : r_(::std::forward<A>(r)), limit_(limit) {}

  u64 limit() const { return limit_; }
  void set_limit(u64 limit) { limit_ = limit; }
  ::std::remove_reference_t<R>& get_mut() { return r_.get(); }

  Result<usize> read(Slice<u8> buf) override {
    if (limit_ == 0) return Ok(usize{0});
    usize max = buf.len() < limit_ ? buf.len() : static_cast<usize>(limit_);
    usize n = KELM_TRY(r_.get().read(buf.slice_unchecked(0, max)));
    limit_ -= n;
    return Ok(n);
  }
  Initializer initializer() const override { return r_.get().initializer(); }

 private:
  Result<Slice<const u8>> fill_buf_inner() {
    if (limit_ == 0) return Ok(Slice<const u8>());
    Slice<const u8> buf = KELM_TRY(r_.get().fill_buf());
    usize n = buf.len() < limit_ ? buf.len() : static_cast<usize>(limit_);
    return Ok(buf.slice_unchecked(0, n));
  }
  void consume_inner(usize amt) {
    usize n = amt < limit_ ? amt : static_cast<usize>(limit_);
    limit_ -= n;
    r_.get().consume(n);
  }

  detail::Held<R> r_;
  u64 limit_;
};

template <class R>
Take<R> take(R&& r, u64 limit) {
  return Take<R>(::std::forward<R>(r), limit);
}

/// The lines of a buffered reader, without their "\n" or "\r\n"; an error
/// (invalid UTF-8 included) is yielded as an item.
template <class B>
class Lines : public ::kelm::core::iter::RangeFor<Lines<B>> {
 public:
  using Item = Result<::kelm::alloc::string::String>;
  template <class A>
  explicit Lines(A&& r) : r_(::std::forward<A>(r)) {}

  Option<Item> next() {
    ::kelm::alloc::string::String line;
    Result<usize> n = r_.get().read_line(line);
    if (n.is_err()) return Some(Item(Err(::std::move(n).error())));
    if (n.value() == 0) return None;
    Slice<const u8> bytes = line.as_bytes();
    usize len = bytes.len();
    if (len > 0 && bytes[len - 1] == '\n') {
      --len;
      if (len > 0 && bytes[len - 1] == '\r') --len;
    }
    line.as_mut_vec().set_len(len);
    return Some(Item(Ok(::std::move(line))));
  }
  ::kelm::core::iter::SizeHint size_hint() const { return {0, None}; }

 private:
  detail::Held<B> r_;
};

template <class B>
Lines<B> lines(B&& r) {
  return Lines<B>(::std::forward<B>(r));
}

/// The pieces of a buffered reader between `delim` bytes (the delimiter
/// removed); an error is yielded as an item.
template <class B>
class Split : public ::kelm::core::iter::RangeFor<Split<B>> {
 public:
  using Item = Result<::kelm::alloc::vec::Vec<u8>>;
  template <class A>
  Split(A&& r, u8 delim) : r_(::std::forward<A>(r)), delim_(delim) {}

  Option<Item> next() {
    ::kelm::alloc::vec::Vec<u8> piece;
    Result<usize> n = r_.get().read_until(delim_, piece);
    if (n.is_err()) return Some(Item(Err(::std::move(n).error())));
    if (n.value() == 0) return None;
    if (piece[piece.len() - 1] == delim_) piece.set_len(piece.len() - 1);
    return Some(Item(Ok(::std::move(piece))));
  }
  ::kelm::core::iter::SizeHint size_hint() const { return {0, None}; }

 private:
  detail::Held<B> r_;
  u8 delim_;
};

template <class B>
Split<B> split(B&& r, u8 delim) {
  return Split<B>(::std::forward<B>(r), delim);
}

}  // namespace kelm::std::io
