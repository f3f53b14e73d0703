// A lossy view of bytes as text: valid runs interleaved with the broken
// sequences between them, which `Display` shows as U+FFFD.
#pragma once

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::str::lossy {

/// A valid run and the ill-formed sequence (0 to 3 bytes, empty only in the
/// last chunk) that follows it.
struct Utf8LossyChunk {
  Str valid;
  Slice<const u8> broken;
};

/// Splits bytes into chunks; its only state is the remaining bytes.
class Utf8LossyChunksIter : public core::iter::RangeFor<Utf8LossyChunksIter> {
 public:
  using Item = Utf8LossyChunk;
  explicit Utf8LossyChunksIter(Slice<const u8> bytes) : source(bytes) {}
  /// The next chunk; each maximal ill-formed subsequence is one broken part.
  Option<Utf8LossyChunk> next();
  /// At least one chunk while bytes remain, at most one per byte.
  core::iter::SizeHint size_hint() const { return {source.is_empty() ? 0u : 1u, source.len()}; }

  Slice<const u8> source;
};

/// A borrowed view of bytes (no copy, no check).
class Utf8Lossy {
 public:
  static Utf8Lossy from_bytes(Slice<const u8> bytes) { return Utf8Lossy(bytes); }
  static Utf8Lossy from_str(Str s) { return Utf8Lossy(Slice<const u8>(s.as_ptr(), s.len())); }
  Utf8LossyChunksIter chunks() const { return Utf8LossyChunksIter(bytes_); }
  Slice<const u8> bytes() const { return bytes_; }

 private:
  explicit Utf8Lossy(Slice<const u8> b) : bytes_(b) {}
  Slice<const u8> bytes_;
};

}  // namespace kelm::core::str::lossy

namespace kelm::core::fmt {
/// Valid input is padded as text; otherwise the chunks are written with
/// U+FFFD for each broken part and formatting options do not apply.
template <>
struct Display<str::lossy::Utf8Lossy> {
  static Result fmt(const str::lossy::Utf8Lossy& l, Formatter& f);
};
/// Quoted, with `char` debug escapes and broken bytes as \xNN.
template <>
struct Debug<str::lossy::Utf8Lossy> {
  static Result fmt(const str::lossy::Utf8Lossy& l, Formatter& f);
};
template <>
struct Debug<str::lossy::Utf8LossyChunk> {
  static Result fmt(const str::lossy::Utf8LossyChunk& c, Formatter& f) {
    return f.debug_struct("Utf8LossyChunk").field("valid", c.valid).field("broken", c.broken).finish();
  }
};
}  // namespace kelm::core::fmt
