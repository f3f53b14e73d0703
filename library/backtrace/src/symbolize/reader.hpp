// A bounds-checked little-endian cursor over a byte slice, the one way the
// object readers and the DWARF reader look at file bytes.  Every read past
// the end fails (returns false or sets the sticky error) instead of reading
// out of bounds; a failed reader stays failed.
#pragma once

#include <cstring>

#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::backtrace::symbolize {

using Bytes = ::kelm::core::slice::Slice<const u8>;

/// `data[offset, offset + len)`, or an empty slice with `ok` false when it
/// does not fit.
inline Bytes sub(Bytes data, u64 offset, u64 len, bool& ok) {
  if (offset > data.len() || len > data.len() - offset) {
    ok = false;
    return Bytes();
  }
  return Bytes(data.as_ptr() + offset, static_cast<usize>(len));
}

class Reader {
 public:
  Reader() = default;
  explicit Reader(Bytes data) : data_(data.as_ptr()), len_(data.len()) {}

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ >= len_; }
  usize pos() const { return pos_; }
  usize remaining() const { return ok_ ? len_ - pos_ : 0; }
  Bytes data() const { return Bytes(data_, len_); }
  void fail() { ok_ = false; }

  /// Moves to `pos`; past the end fails.
  bool seek(u64 pos) {
    if (pos > len_) return fail_false();
    pos_ = static_cast<usize>(pos);
    return ok_;
  }
  bool skip(u64 n) {
    if (!ok_ || n > len_ - pos_) return fail_false();
    pos_ += static_cast<usize>(n);
    return true;
  }

  u8 u8_() { return read<u8>(); }
  u16 u16_() { return read<u16>(); }
  u32 u32_() { return read<u32>(); }
  u64 u64_() { return read<u64>(); }
  /// An unsigned value of `size` bytes (1, 2, 4 or 8).
  u64 uint(u32 size) {
    switch (size) {
      case 1: return u8_();
      case 2: return u16_();
      case 4: return u32_();
      case 8: return u64_();
      default: fail(); return 0;
    }
  }
  u64 uleb() {
    u64 result = 0;
    u32 shift = 0;
    while (true) {
      if (!ok_ || pos_ >= len_) return fail_zero();
      const u8 b = data_[pos_++];
      if (shift < 64) result |= static_cast<u64>(b & 0x7f) << shift;
      else if ((b & 0x7f) != 0) return fail_zero();  // does not fit 64 bits
      shift += 7;
      if ((b & 0x80) == 0) return result;
    }
  }
  i64 sleb() {
    u64 result = 0;
    u32 shift = 0;
    u8 b;
    do {
      if (!ok_ || pos_ >= len_) return static_cast<i64>(fail_zero());
      b = data_[pos_++];
      if (shift < 64) result |= static_cast<u64>(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) result |= ~static_cast<u64>(0) << shift;
    return static_cast<i64>(result);
  }
  /// `n` bytes as a slice.
  Bytes bytes(u64 n) {
    if (!ok_ || n > len_ - pos_) {
      fail();
      return Bytes();
    }
    Bytes b(data_ + pos_, static_cast<usize>(n));
    pos_ += static_cast<usize>(n);
    return b;
  }
  /// A NUL-terminated string (without its NUL).
  Bytes cstr() {
    if (!ok_) return Bytes();
    const void* nul = pos_ < len_ ? ::std::memchr(data_ + pos_, 0, len_ - pos_) : nullptr;
    if (nul == nullptr) {
      fail();
      return Bytes();
    }
    const usize n = static_cast<usize>(static_cast<const u8*>(nul) - (data_ + pos_));
    Bytes b(data_ + pos_, n);
    pos_ += n + 1;
    return b;
  }

 private:
  template <class T>
  T read() {
    if (!ok_ || sizeof(T) > len_ - pos_) return static_cast<T>(fail_zero());
    T v;
    ::std::memcpy(&v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  u64 fail_zero() {
    ok_ = false;
    return 0;
  }
  bool fail_false() {
    ok_ = false;
    return false;
  }

  const u8* data_ = nullptr;
  usize len_ = 0;
  usize pos_ = 0;
  bool ok_ = true;
};

/// The NUL-terminated string at `offset` of a string section, or nothing.
inline bool cstr_at(Bytes section, u64 offset, Bytes& out) {
  Reader r(section);
  if (!r.seek(offset)) return false;
  out = r.cstr();
  return r.ok();
}

}  // namespace kelm::backtrace::symbolize
