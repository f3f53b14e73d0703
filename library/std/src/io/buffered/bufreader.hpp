// `BufReader<R>`: a reader that takes bytes from its inner reader in large
// blocks and hands them out piecewise.
//
//   io::BufReader<File> r(::std::move(file));
//   String line;
//   while (KELM_TRY(r.read_line(line)) != 0) { ...; line.clear(); }
//
// `R` is the inner reader, an `io::Read` held by value or (for `T&`) by
// reference; the adapter is also a `Seek` when the inner reader is one.  A
// read of at least the capacity into an empty buffer goes straight to the
// inner reader, so big transfers are not copied twice.
#pragma once

#include <emmintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "alloc/src/raw_vec.hpp"
#include "core/src/panicking.hpp"
#include "core/src/slice/memchr.hpp"
#include "std/src/io/io_slice.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

namespace detail {

template <class R>
concept InnerSeek = ::std::is_base_of_v<Seek, ::std::remove_reference_t<R>>;

/// A reader's `Seek` face exists only when its inner reader can seek: the
/// mixin derives from `Seek` and forwards to the adapter's own `seek_impl`,
/// which is instantiated only then.
template <class Derived, bool CanSeek>
class SeekMixin {};

template <class Derived>
class SeekMixin<Derived, true> : public Seek {
 public:
  Result<u64> seek(SeekFrom pos) override { return static_cast<Derived*>(this)->seek_impl(pos); }
  Result<u64> stream_position() override { return static_cast<Derived*>(this)->stream_position_impl(); }
};

/// The first index of `x` in `p[0..len)`, or `len`.  Lines are short, so
/// the first 64 bytes are searched on their own first: the search of a short
/// slice is a few vector compares, and the long search starts only when a
/// line is longer.
inline usize find_byte(u8 x, const u8* p, usize len) {
  constexpr usize WINDOW = 64;
  if (len <= WINDOW) return ::kelm::core::slice::memchr::memchr_raw(x, p, len);
  usize i = ::kelm::core::slice::memchr::memchr_raw(x, p, WINDOW);
  if (i < WINDOW) return i;
  return WINDOW + ::kelm::core::slice::memchr::memchr_raw(x, p + WINDOW, len - WINDOW);
}

/// Whether the `len` bytes at `p` are all ASCII: the high bits of 16-byte
/// blocks (the last one overlapping its predecessor), or of two
/// overlapping words for shorter runs.
inline bool is_ascii(const u8* p, usize len) {
  if (len >= 16) {
    __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + len - 16));
    for (usize i = 0; i + 16 < len; i += 16)
      acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    return _mm_movemask_epi8(acc) == 0;
  }
  constexpr u64 HIGH_BITS = 0x8080808080808080ULL;
  if (len >= 8) {
    u64 a, b;
    ::std::memcpy(&a, p, 8);
    ::std::memcpy(&b, p + len - 8, 8);
    return ((a | b) & HIGH_BITS) == 0;
  }
  u8 acc = 0;
  for (usize i = 0; i < len; ++i) acc |= p[i];
  return (acc & 0x80) == 0;
}

}  // namespace detail

namespace abi {
/// `BufReader::stream_position` found the inner position smaller than the
/// bytes still buffered, which no reader can produce.
[[noreturn, gnu::cold]] void inner_position_underflow(Location loc);
}  // namespace abi

template <class R>
class BufReader final : public BufRead, public detail::SeekMixin<BufReader<R>, detail::InnerSeek<R>> {
  using Inner = ::std::remove_reference_t<R>;
  static_assert(::std::is_base_of_v<Read, Inner>, "the inner reader of a BufReader is an io::Read");

 public:
  /// A reader with a buffer of `DEFAULT_BUF_SIZE` bytes.
  explicit BufReader(R inner) : BufReader(DEFAULT_BUF_SIZE, ::std::forward<R>(inner)) {}
  /// A reader with a buffer of exactly `capacity` bytes.  With 0 every
  /// `read` goes to the inner reader, but `fill_buf` can then hold nothing
  /// and reads as end of stream, so the line loops need at least 1.
  BufReader(usize capacity, R inner)
      : inner_(::std::forward<R>(inner)), buf_(::kelm::alloc::raw_vec::RawVec<u8>::with_capacity(capacity)),
        pos_(0), cap_(0) {}

  BufReader(BufReader&& o) noexcept
      : inner_(::std::forward<R>(o.inner_)), buf_(::std::move(o.buf_)), pos_(::std::exchange(o.pos_, 0)),
        cap_(::std::exchange(o.cap_, 0)) {}
  BufReader(const BufReader&) = delete;
  BufReader& operator=(const BufReader&) = delete;
  BufReader& operator=(BufReader&&) = delete;

  /// The inner reader.  Reading from it directly skips the buffered bytes.
  const Inner& get_ref() const { return inner_; }
  Inner& get_mut() { return inner_; }
  /// The buffered bytes not read yet; valid until the next call on the reader.
  Slice<const u8> buffer() const { return Slice<const u8>(buf_.ptr() + pos_, cap_ - pos_); }
  /// The size of the buffer, fixed at construction.
  usize capacity() const { return buf_.capacity(); }
  /// Gives back the inner reader; the buffered bytes are lost.
  R into_inner() && { return ::std::forward<R>(inner_); }

  /// Forgets the buffered bytes without reading.
  void discard_buffer() {
    pos_ = 0;
    cap_ = 0;
  }

  Result<usize> read(Slice<u8> dst) override {
    if (pos_ == cap_ && dst.len() >= capacity()) {
      discard_buffer();
      return inner_.read(dst);
    }
    Slice<const u8> avail = KELM_TRY(fill_buf());
    usize n = avail.len() < dst.len() ? avail.len() : dst.len();
    if (n == 1)
      dst.as_ptr()[0] = avail.as_ptr()[0];
    else if (n != 0)
      ::std::memcpy(dst.as_ptr(), avail.as_ptr(), n);
    consume(n);
    return Ok(n);
  }

  Result<usize> read_vectored(Slice<IoSliceMut> dsts) override {
    usize total = 0;
    for (const IoSliceMut& d : dsts) total += d.len();
    if (pos_ == cap_ && total >= capacity()) {
      discard_buffer();
      return inner_.read_vectored(dsts);
    }
    Slice<const u8> avail = KELM_TRY(fill_buf());
    usize copied = 0;
    for (const IoSliceMut& d : dsts) {
      usize left = avail.len() - copied;
      if (left == 0) break;
      usize n = d.len() < left ? d.len() : left;
      if (n != 0) ::std::memcpy(d.as_ptr(), avail.as_ptr() + copied, n);
      copied += n;
    }
    consume(copied);
    return Ok(copied);
  }

  bool is_read_vectored() const override { return inner_.is_read_vectored(); }
  /// The inner reader's: copying out of the buffer never looks at the
  /// caller's bytes either.
  Initializer initializer() const override { return inner_.initializer(); }

  /// The buffered bytes, refilled with one inner `read` into the whole
  /// buffer when none are left; an error leaves the state as it was.
  Result<Slice<const u8>> fill_buf() override {
    if (pos_ >= cap_) {
      usize n = KELM_TRY(inner_.read(Slice<u8>(buf_.ptr(), buf_.capacity())));
      cap_ = n;
      pos_ = 0;
    }
    return Ok(buffer());
  }

  /// Marks `amt` buffered bytes as read; more than are buffered empties it.
  void consume(usize amt) override {
    usize left = cap_ - pos_;
    pos_ += amt < left ? amt : left;
  }

  /// The generic read-until loop over this reader's own `fill_buf` and
  /// `consume`, with the calls bound here rather than through the
  /// interface: appends up to and including `delim` (or to end of stream),
  /// retrying `Interrupted`; returns the count appended.
  Result<usize> read_until(u8 delim, ::kelm::alloc::vec::Vec<u8>& out) override {
    usize read = 0;
    for (;;) {
      if (pos_ >= cap_) {
        Result<Slice<const u8>> filled = fill_buf();
        if (filled.is_err()) {
          if (filled.error().kind() == ErrorKind::Interrupted) continue;
          return Err(::std::move(filled).error());
        }
        if (cap_ == 0) return Ok(read);
      }
      const u8* p = buf_.ptr() + pos_;
      usize avail = cap_ - pos_;
      usize i = detail::find_byte(delim, p, avail);
      usize used = i < avail ? i + 1 : avail;
      // `p` is this reader's buffer, never `out`: a plain copy will do.
      out.reserve(used);
      ::std::memcpy(out.spare_ptr(), p, used);
      out.set_len(out.len() + used);
      pos_ += used;
      read += used;
      if (i < avail) return Ok(read);
    }
  }
  /// As `read_until` with a line feed, keeping the appended bytes only when
  /// they are UTF-8 (see `BufRead::read_line`).
  Result<usize> read_line(::kelm::alloc::string::String& out) override {
    usize old_len = out.len();
    Result<usize> r = read_until('\n', out.as_mut_vec());
    // Most lines are ASCII: a word-at-a-time look settles those without
    // the full validation.
    if (detail::is_ascii(out.as_bytes().as_ptr() + old_len, out.len() - old_len)) return r;
    if (!abi::keep_if_utf8(out, old_len)) {
      if (r.is_err()) return r;
      return Err(abi::invalid_utf8());
    }
    return r;
  }

  /// Moves the position by `offset` from the current one: within the
  /// buffered bytes without touching the inner reader; otherwise by a seek
  /// of the inner reader, which empties the buffer.
  Result<Unit> seek_relative(i64 offset)
    requires detail::InnerSeek<R>
  {
    // Both sides are at most the buffer's size, so the casts are exact.
    if (offset < 0 ? static_cast<u64>(-(offset + 1)) < pos_ : static_cast<u64>(offset) <= cap_ - pos_) {
      pos_ = static_cast<usize>(static_cast<i64>(pos_) + offset);
      return Ok();
    }
    KELM_TRY(seek_impl(SeekFrom::Current(offset)));
    return Ok();
  }

  /// As a `Seek`: the inner reader is ahead of this reader's position by the
  /// buffered bytes, so a seek from the current position subtracts them;
  /// every successful seek empties the buffer.  Returns the new position.
  Result<u64> seek_impl(SeekFrom pos)
    requires detail::InnerSeek<R>
  {
    u64 result;
    if (pos.tag() == SeekFrom::Tag::Current) {
      i64 remainder = static_cast<i64>(cap_ - pos_);
      i64 target;
      if (!__builtin_sub_overflow(pos.offset(), remainder, &target)) {
        result = KELM_TRY(inner_.seek(SeekFrom::Current(target)));
      } else {
        // The offset is so negative that subtracting the buffered bytes
        // would wrap: step back over them first, then seek by the offset.
        KELM_TRY(inner_.seek(SeekFrom::Current(-remainder)));
        discard_buffer();
        result = KELM_TRY(inner_.seek(SeekFrom::Current(pos.offset())));
      }
    } else {
      result = KELM_TRY(inner_.seek(pos));
    }
    discard_buffer();
    return Ok(result);
  }

  /// The position of this reader (the inner one less the buffered bytes),
  /// without emptying the buffer.
  Result<u64> stream_position_impl(Location loc = Location::caller())
    requires detail::InnerSeek<R>
  {
    u64 inner = KELM_TRY(inner_.seek(SeekFrom::Current(0)));
    u64 remainder = cap_ - pos_;
    if (inner < remainder) [[unlikely]]
      abi::inner_position_underflow(loc);
    return Ok(inner - remainder);
  }

 private:
  R inner_;
  // A fixed block: only its capacity is used, its contents are `pos_..cap_`.
  ::kelm::alloc::raw_vec::RawVec<u8> buf_;
  usize pos_;
  usize cap_;
};

template <class R>
BufReader(R&&) -> BufReader<::std::remove_cvref_t<R>>;
template <class R>
BufReader(usize, R&&) -> BufReader<::std::remove_cvref_t<R>>;

}  // namespace kelm::std::io
