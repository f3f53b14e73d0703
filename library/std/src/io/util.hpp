// Small streams and the generic copy: `empty()` reads nothing, `sink()`
// swallows everything, `repeat(b)` reads `b` forever, and `copy` moves a
// reader's bytes into a writer through a stack buffer.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "std/src/io/mod.hpp"

namespace kelm::std::io {

/// A reader at its end: every read returns 0.
class Empty final : public BufRead {
 public:
  Result<usize> read(Slice<u8>) override { return Ok(usize{0}); }
  Initializer initializer() const override { return Initializer::nop(); }
  Result<Slice<const u8>> fill_buf() override { return Ok(Slice<const u8>()); }
  void consume(usize) override {}
};
inline Empty empty() { return Empty(); }

/// A writer that accepts and drops every byte.
class Sink final : public Write {
 public:
  Result<usize> write(Slice<const u8> buf) override { return Ok(buf.len()); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<Unit> flush() override { return Ok(); }
};
inline Sink sink() { return Sink(); }

/// A reader that fills every buffer with one byte.
class Repeat final : public Read {
 public:
  explicit Repeat(u8 byte) : byte_(byte) {}
  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  Initializer initializer() const override { return Initializer::nop(); }

 private:
  u8 byte_;
};
inline Repeat repeat(u8 byte) { return Repeat(byte); }

/// Copies everything from `reader` to `writer` through an 8 KiB stack
/// buffer; returns the count.  `Interrupted` reads are retried; any other
/// error ends the copy (the bytes already written stay written).
Result<u64> copy(Read& reader, Write& writer);

}  // namespace kelm::std::io

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::io::Empty> {
  static Result fmt(const ::kelm::std::io::Empty&, Formatter& f) { return f.pad("Empty { .. }"); }
};
template <>
struct Debug<::kelm::std::io::Sink> {
  static Result fmt(const ::kelm::std::io::Sink&, Formatter& f) { return f.pad("Sink { .. }"); }
};
template <>
struct Debug<::kelm::std::io::Repeat> {
  static Result fmt(const ::kelm::std::io::Repeat&, Formatter& f) { return f.pad("Repeat { .. }"); }
};
}  // namespace kelm::core::fmt
