// Pre-rendered numeric output: a sign and a short list of parts that the
// formatter writes and pads as one unit (floats, and integers in scientific
// notation).
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::num::fmt {

/// One piece of rendered number text.
struct Part {
  enum class Kind : u8 { Zero, Num, Copy };
  Kind kind;
  u16 num;             // Num: the value whose decimal digits are written
  usize zeros;         // Zero: how many ASCII zeros
  Slice<const u8> bytes;  // Copy: ASCII bytes written verbatim

  static constexpr Part Zero(usize n) { return Part{Kind::Zero, 0, n, {}}; }
  static constexpr Part Num(u16 v) { return Part{Kind::Num, v, 0, {}}; }
  static constexpr Part Copy(Slice<const u8> b) { return Part{Kind::Copy, 0, 0, b}; }

  /// The number of bytes the part renders to.
  constexpr usize len() const {
    switch (kind) {
      case Kind::Zero:
        return zeros;
      case Kind::Num:
        return num < 10 ? 1 : num < 100 ? 2 : num < 1000 ? 3 : num < 10000 ? 4 : 5;
      case Kind::Copy:
        return bytes.len();
    }
    return 0;
  }
  /// Renders the part into `out`; returns the bytes written, or None when
  /// `out` is too small.
  Option<usize> write(Slice<u8> out) const;
};

/// A sign ("", "-" or "+") followed by parts.
struct Formatted {
  Str sign;
  Slice<const Part> parts;

  constexpr usize len() const {
    usize n = sign.len();
    for (const Part& p : parts) n += p.len();
    return n;
  }
  /// Renders the whole value into `out`; None when `out` is too small.
  Option<usize> write(Slice<u8> out) const;
};

}  // namespace kelm::core::num::fmt

namespace kelm::core::num::flt2dec {
using fmt::Formatted;
using fmt::Part;
}  // namespace kelm::core::num::flt2dec

#include "core/src/cycle/leave.hpp"
