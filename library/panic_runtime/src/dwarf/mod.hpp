// A bounded little-endian reader over the bytes of unwind tables.  Every read
// checks the end first, so a malformed table yields an error, never a read
// outside the table.
#pragma once

#include <cstring>

#include "core/src/primitive.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/result.hpp"

namespace kelm::panic_runtime::dwarf {

/// A table that is cut short or uses an encoding this runtime does not know.
struct Malformed {
  constexpr bool operator==(const Malformed&) const = default;
};

class DwarfReader {
 public:
  /// Reads from `ptr` up to, not including, `ptr + len`.
  DwarfReader(const u8* ptr, usize len) : pos_(reinterpret_cast<usize>(ptr)), end_(pos_ + len) {
    if (end_ < pos_) end_ = ~usize{0};  // "until the end of memory"
  }

  /// The address of the next byte to read.
  usize pos() const { return pos_; }
  usize end() const { return end_; }
  /// Moves to `pos`, which must lie within the table.
  Result<Unit, Malformed> seek(usize pos) {
    if (pos > end_) return Err(Malformed{});
    pos_ = pos;
    return Ok();
  }
  /// Narrows the readable range to end at `end` (not past the current end).
  Result<Unit, Malformed> limit(usize end) {
    if (end > end_ || end < pos_) return Err(Malformed{});
    end_ = end;
    return Ok();
  }

  /// A fixed-size little-endian value, unaligned.
  template <class T>
  Result<T, Malformed> read() {
    if (end_ - pos_ < sizeof(T)) return Err(Malformed{});
    T value;
    ::std::memcpy(&value, reinterpret_cast<const void*>(pos_), sizeof(T));
    pos_ += sizeof(T);
    return Ok(value);
  }

  /// Unsigned LEB128: 7 bits per byte, low group first, high bit continues.
  /// Bits beyond the 64th are dropped.
  Result<u64, Malformed> read_uleb128() {
    u64 result = 0;
    unsigned shift = 0;
    for (;;) {
      u8 byte = KELM_TRY(read<u8>());
      if (shift < 64) result |= static_cast<u64>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) return Ok(result);
    }
  }

  /// Signed LEB128: as unsigned, then sign-extended from bit 6 of the last
  /// byte when fewer than 64 bits were read.
  Result<i64, Malformed> read_sleb128() {
    u64 result = 0;
    unsigned shift = 0;
    u8 byte;
    do {
      byte = KELM_TRY(read<u8>());
      if (shift < 64) result |= static_cast<u64>(byte & 0x7F) << shift;
      shift += 7;
    } while ((byte & 0x80) != 0);
    if (shift < 64 && (byte & 0x40) != 0) result |= ~u64{0} << shift;
    return Ok(static_cast<i64>(result));
  }

 private:
  usize pos_;
  usize end_;
};

}  // namespace kelm::panic_runtime::dwarf
