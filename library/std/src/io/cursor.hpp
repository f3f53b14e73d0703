// `Cursor<T>`: an in-memory buffer with a position, read, written and
// sought like a file.
//
//   io::Cursor<Vec<u8>> c;                     // owns its vector
//   io::Cursor<Vec<u8>&> over(existing);       // borrows one
//   io::Cursor<Slice<const u8>> reader(bytes);  // read-only
//
// Writing into a vector overwrites from the position and appends the rest;
// a position past the end first extends the vector with zero bytes.
// Writing into a fixed slice writes what fits.  Reading and seeking work on
// every kind of buffer.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "alloc/src/vec.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

/// Out of line and exported: inline code calls them, so they are part of
/// the library's binary interface.
namespace abi {
/// Writes `buf` into `vec` at `*pos` (see the header); returns its length.
usize vec_write(u64& pos, ::kelm::alloc::vec::Vec<u8>& vec, Slice<const u8> buf);
/// Writes what fits of `buf` into `slice` at `*pos`; returns the count.
usize slice_write(u64& pos, Slice<u8> slice, Slice<const u8> buf);
/// `InvalidInput` "invalid seek to a negative or overflowing position".
[[gnu::cold]] Error invalid_seek();
}  // namespace abi

namespace detail {

template <class T>
inline constexpr bool is_byte_vec = ::std::is_same_v<::std::remove_cvref_t<T>, ::kelm::alloc::vec::Vec<u8>> &&
                                    !::std::is_const_v<::std::remove_reference_t<T>>;
template <class T>
inline constexpr bool is_mut_slice = ::std::is_same_v<::std::remove_cvref_t<T>, Slice<u8>>;


template <class T>
Slice<const u8> bytes_of(const T& inner) {
  if constexpr (requires { inner.as_slice(); })
    return Slice<const u8>(inner.as_slice());
  else
    return Slice<const u8>(inner);
}

/// The writing side of a cursor: present only for writable buffers.
template <class Self, class T, bool = is_byte_vec<T> || is_mut_slice<T>>
class CursorWrite {};

template <class Self, class T>
class CursorWrite<Self, T, true> : public Write {
 public:
  Result<usize> write(Slice<const u8> buf) override {
    Self& self = static_cast<Self&>(*this);
    if constexpr (is_byte_vec<T>)
      return Ok(abi::vec_write(self.pos_, self.inner_, buf));
    else
      return Ok(abi::slice_write(self.pos_, self.inner_, buf));
  }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    usize total = 0;
    for (const IoSlice& b : bufs) {
      usize n = KELM_TRY(write(b.as_slice()));
      total += n;
      if (n < b.len()) break;
    }
    return Ok(total);
  }
  bool is_write_vectored() const override { return true; }
  Result<Unit> flush() override { return Ok(); }
};

}  // namespace detail

template <class T>
class Cursor final : public BufRead, public Seek, public detail::CursorWrite<Cursor<T>, T> {
  template <class, class, bool>
  friend class detail::CursorWrite;

 public:
  template <class A>
  explicit Cursor(A&& inner) : inner_(::std::forward<A>(inner)), pos_(0) {}
  Cursor()
    requires ::std::is_default_constructible_v<T>
      : inner_(), pos_(0) {}

  const ::std::remove_reference_t<T>& get_ref() const { return inner_; }
  ::std::remove_reference_t<T>& get_mut() { return inner_; }
  T into_inner() && { return ::std::forward<T>(inner_); }
  u64 position() const { return pos_; }
  void set_position(u64 pos) { pos_ = pos; }

  Result<usize> read(Slice<u8> buf) override {
    Slice<const u8> rest = remaining();
    usize n = buf.len() < rest.len() ? buf.len() : rest.len();
    if (n > 0) ::std::memcpy(buf.as_ptr(), rest.as_ptr(), n);
    pos_ += n;
    return Ok(n);
  }
  Initializer initializer() const override { return Initializer::nop(); }
  Result<Unit> read_exact(Slice<u8> buf) override {
    Slice<const u8> rest = remaining();
    if (buf.len() > rest.len()) {
      (void)read(buf);
      return Err(Error::new_(ErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
    (void)read(buf);
    return Ok();
  }
  Result<Slice<const u8>> fill_buf() override { return Ok(remaining()); }
  void consume(usize amt) override { pos_ += amt; }

  /// Fails with `InvalidInput` "invalid seek to a negative or overflowing
  /// position" when the target is below zero or does not fit a u64.
  Result<u64> seek(SeekFrom style) override {
    u64 base;
    i64 offset;
    switch (style.tag()) {
      case SeekFrom::Tag::Start:
        pos_ = style.start_offset();
        return Ok(pos_);
      case SeekFrom::Tag::End:
        base = detail::bytes_of(inner_).len();
        offset = style.offset();
        break;
      case SeekFrom::Tag::Current:
      default:
        base = pos_;
        offset = style.offset();
        break;
    }
    u64 next;
    bool overflow = offset >= 0 ? __builtin_add_overflow(base, static_cast<u64>(offset), &next)
                                : __builtin_sub_overflow(base, static_cast<u64>(-(offset + 1)) + 1, &next);
    if (overflow) return Err(abi::invalid_seek());
    pos_ = next;
    return Ok(pos_);
  }
  Result<u64> stream_position() override { return Ok(pos_); }

 private:
  Slice<const u8> remaining() const {
    Slice<const u8> all = detail::bytes_of(inner_);
    usize start = pos_ < all.len() ? static_cast<usize>(pos_) : all.len();
    return all.slice_unchecked(start, all.len());
  }

  T inner_;
  u64 pos_;
};

template <class T>
Cursor(T&&) -> Cursor<::std::remove_cvref_t<T>>;

}  // namespace kelm::std::io
