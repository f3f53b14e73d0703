// The byte-stream contracts of the I/O layer and the algorithms every
// reader and writer inherits.
//
// `Read` and `Write` are interfaces used through a pointer: `read`, `write`
// and `flush` are the required operations; the provided ones (read to end,
// read exactly, write everything, formatted writes) are virtual with the
// generic behaviour and overridden only where a type does better.
//
//   io::Result<Unit> r = KELM_WRITE(out, "{} bytes\n", n);   // any io::Write
//   ::kelm::alloc::string::String line;
//   usize n = KELM_TRY(reader.read_line(line));              // any io::BufRead
//
// Loops that repeat a call until done (read to end, read exactly, read
// until a delimiter, write everything) retry `Interrupted`; single calls
// pass it on.
#pragma once

#include <utility>

#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"
#include "core/src/slice/mod.hpp"
#include "std/src/io/error.hpp"
#include "std/src/io/io_slice.hpp"

namespace kelm::std::io {

/// The buffer size of the library's own copies and buffered adapters.
inline constexpr usize DEFAULT_BUF_SIZE = 8 * 1024;

/// Whether a reader wants the destination zeroed before it reads into it:
/// readers whose `read` never looks at the destination's old contents
/// declare `nop`, so read-to-end can skip the zeroing.
class Initializer {
 public:
  static constexpr Initializer zeroing() { return Initializer(true); }
  static constexpr Initializer nop() { return Initializer(false); }
  constexpr bool should_initialize() const { return zero_; }
  /// Zeroes `buf` when zeroing; does nothing otherwise.
  void initialize(Slice<u8> buf) const;

 private:
  constexpr explicit Initializer(bool zero) : zero_(zero) {}
  bool zero_;
};

/// A source of bytes.
class Read {
 public:
  virtual ~Read() noexcept(false) = default;

  /// Reads at most `buf.len()` bytes into the front of `buf`; returns the
  /// count, 0 meaning end of stream (or an empty `buf`).
  virtual Result<usize> read(Slice<u8> buf) = 0;
  /// Reads into the buffers in order; by default one `read` into the first
  /// non-empty buffer.
  virtual Result<usize> read_vectored(Slice<IoSliceMut> bufs);
  virtual bool is_read_vectored() const { return false; }
  virtual Initializer initializer() const { return Initializer::zeroing(); }
  /// Appends everything up to end of stream to `buf`; returns the count
  /// appended.  On an error the bytes read before it stay appended.
  virtual Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf);
  /// As `read_to_end` into a string; fails with `InvalidData` "stream did
  /// not contain valid UTF-8", leaving `buf` as it was, when the appended
  /// bytes are not UTF-8.
  virtual Result<usize> read_to_string(::kelm::alloc::string::String& buf);
  /// Fills `buf` completely; fails with `UnexpectedEof` "failed to fill
  /// whole buffer" when the stream ends first (the bytes read stay in front).
  virtual Result<Unit> read_exact(Slice<u8> buf);

  Read& by_ref() { return *this; }
};

/// A sink of bytes.
class Write {
 public:
  virtual ~Write() noexcept(false) = default;

  /// One attempt: writes some prefix of `buf` and returns its length.
  virtual Result<usize> write(Slice<const u8> buf) = 0;
  /// By default one `write` of the first non-empty buffer.
  virtual Result<usize> write_vectored(Slice<const IoSlice> bufs);
  virtual bool is_write_vectored() const { return false; }
  /// Sends buffered bytes on to their destination.
  virtual Result<Unit> flush() = 0;
  /// Writes every byte; fails with `WriteZero` "failed to write whole
  /// buffer" when the writer takes none.
  virtual Result<Unit> write_all(Slice<const u8> buf);
  /// Writes every byte of every slice; `bufs` is advanced in place as
  /// bytes are taken.  A list holding no bytes makes no call.
  virtual Result<Unit> write_all_vectored(Slice<IoSlice>& bufs);
  /// Formats `args` into the writer through `write_all`; returns the first
  /// I/O error, or `Other` "formatter error" when a formatter failed alone.
  virtual Result<Unit> write_fmt(const ::kelm::core::fmt::Arguments& args);

  Write& by_ref() { return *this; }
};

/// Where a seek is measured from.
class SeekFrom {
 public:
  enum class Tag : u8 { Start, End, Current };
  static constexpr SeekFrom Start(u64 offset) { return SeekFrom(Tag::Start, static_cast<i64>(offset)); }
  static constexpr SeekFrom End(i64 offset) { return SeekFrom(Tag::End, offset); }
  static constexpr SeekFrom Current(i64 offset) { return SeekFrom(Tag::Current, offset); }

  constexpr Tag tag() const { return tag_; }
  /// The offset of `Start` as unsigned; of `End` and `Current` as signed.
  constexpr u64 start_offset() const { return static_cast<u64>(offset_); }
  constexpr i64 offset() const { return offset_; }
  constexpr bool operator==(const SeekFrom&) const = default;

 private:
  constexpr SeekFrom(Tag tag, i64 offset) : tag_(tag), offset_(offset) {}
  Tag tag_;
  i64 offset_;
};

/// A stream with a position.
class Seek {
 public:
  virtual ~Seek() noexcept(false) = default;
  /// Moves the position; returns the new one, from the start.
  virtual Result<u64> seek(SeekFrom pos) = 0;
  /// The stream's length: seeks to the end and back.
  virtual Result<u64> stream_len();
  /// The current position (a seek by 0 from the current one).
  virtual Result<u64> stream_position();
};

/// A reader with an internal buffer.
class BufRead : public Read {
 public:
  /// The buffered bytes, refilled from the source when none are left;
  /// empty at end of stream.  Valid until the next call on the reader.
  virtual Result<Slice<const u8>> fill_buf() = 0;
  /// Marks the first `amt` buffered bytes as used.
  virtual void consume(usize amt) = 0;
  /// Appends up to and including `delim` (or to end of stream) to `buf`;
  /// returns the count appended, 0 at end of stream.
  virtual Result<usize> read_until(u8 delim, ::kelm::alloc::vec::Vec<u8>& buf);
  /// As `read_until` with a line feed, into a string; fails as
  /// `read_to_string` on text that is not UTF-8, keeping nothing of it.
  virtual Result<usize> read_line(::kelm::alloc::string::String& buf);
};

// ------------------------------------------------------------------ algorithms

/// The generic read-to-end loop: grows `buf` by the vector's rule (at least
/// 32 bytes beyond its length when full), zeroes fresh capacity only when
/// the reader asks, retries `Interrupted`; on every exit `buf` holds exactly
/// the bytes read.
Result<usize> default_read_to_end(Read& r, ::kelm::alloc::vec::Vec<u8>& buf);
/// Appends through `read_bytes` (which appends to the string's bytes) and
/// keeps the result only if the new bytes are UTF-8.
template <class F>
Result<usize> append_to_string(::kelm::alloc::string::String& buf, F&& read_bytes);
Result<usize> default_read_to_string(Read& r, ::kelm::alloc::string::String& buf);
Result<Unit> default_read_exact(Read& r, Slice<u8> buf);
Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs);
Result<usize> default_write_vectored(Write& w, Slice<const IoSlice> bufs);
Result<Unit> default_write_all(Write& w, Slice<const u8> buf);
Result<Unit> default_write_all_vectored(Write& w, Slice<IoSlice>& bufs);
Result<Unit> default_write_fmt(Write& w, const ::kelm::core::fmt::Arguments& args);
Result<usize> default_read_until(BufRead& r, u8 delim, ::kelm::alloc::vec::Vec<u8>& buf);

/// Out of line and exported: inline code calls them, so they are part of
/// the library's binary interface.
namespace abi {
/// `Other` "formatter error": a formatted write whose formatter failed
/// without an I/O error.
[[gnu::cold]] Error formatter_error();
/// Validates `buf[old_len..]`; on invalid text truncates back to `old_len`.
bool keep_if_utf8(::kelm::alloc::string::String& buf, usize old_len);
/// `InvalidData` "stream did not contain valid UTF-8".
[[gnu::cold]] Error invalid_utf8();
}  // namespace abi

namespace detail {

/// The formatting sink of a formatted write into `W`: each piece goes
/// through `W::write_all`, and the first I/O error is kept for the caller.
/// For a final `W` the call is direct and can be inlined into the sink,
/// which saves a virtual call per piece.
template <class W>
class FmtAdaptor final : public ::kelm::core::fmt::Write {
 public:
  explicit FmtAdaptor(W& inner) : inner_(&inner) {}
  ::kelm::core::fmt::Result write_str(Str s) override {
    Result<Unit> r = inner_->write_all(Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.len()));
    if (r.is_ok()) [[likely]]
      return Ok();
    error = Some(::std::move(r).error());
    return Err(::kelm::core::fmt::Error{});
  }

  Option<Error> error;

 private:
  W* inner_;
};
}  // namespace detail

/// The formatted-write algorithm over a writer of static type `W` (what
/// `default_write_fmt` does for any `Write`): formats `args` through
/// `w.write_all`; returns the first I/O error, or `Other` "formatter error"
/// when a formatter failed alone.
template <class W>
[[gnu::always_inline]] inline Result<Unit> write_fmt_into(W& w, const ::kelm::core::fmt::Arguments& args) {
  detail::FmtAdaptor<W> out(w);
  if (::kelm::core::fmt::write(out, args).is_ok()) [[likely]]
    return Ok();
  if (out.error.is_some()) return Err(::std::move(out.error).unwrap());
  return Err(abi::formatter_error());
}

template <class F>
Result<usize> append_to_string(::kelm::alloc::string::String& buf, F&& read_bytes) {
  usize old_len = buf.len();
  Result<usize> r = read_bytes(buf.as_mut_vec());
  if (!abi::keep_if_utf8(buf, old_len)) {
    if (r.is_err()) return r;
    return Err(abi::invalid_utf8());
  }
  return r;
}

// ------------------------------------------------------------------ in-memory readers and writers

/// A byte slice as a reader: reads take bytes from the front.
class SliceReader final : public BufRead {
 public:
  explicit SliceReader(Slice<const u8> bytes) : rest_(bytes) {}
  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  Initializer initializer() const override { return Initializer::nop(); }
  Result<usize> read_to_end(::kelm::alloc::vec::Vec<u8>& buf) override;
  Result<Unit> read_exact(Slice<u8> buf) override;
  Result<Slice<const u8>> fill_buf() override { return Ok(rest_); }
  void consume(usize amt) override { rest_ = rest_.slice_unchecked(amt < rest_.len() ? amt : rest_.len(), rest_.len()); }
  /// The bytes not read yet.
  Slice<const u8> rest() const { return rest_; }

 private:
  Slice<const u8> rest_;
};

/// A mutable byte slice as a writer: each write fills the front and the
/// slice shrinks.  `write_all` of more than fits writes what fits, then
/// fails with `WriteZero` "failed to write whole buffer".
class SliceWriter final : public Write {
 public:
  explicit SliceWriter(Slice<u8> buf) : rest_(buf) {}
  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<Unit> write_all(Slice<const u8> buf) override;
  Result<Unit> flush() override { return Ok(); }
  /// The room left.
  Slice<u8> rest() const { return rest_; }

 private:
  Slice<u8> rest_;
};

/// A byte vector as a writer: every write appends the whole input.
class VecWriter final : public Write {
 public:
  explicit VecWriter(::kelm::alloc::vec::Vec<u8>& v) : v_(&v) {}
  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<Unit> write_all(Slice<const u8> buf) override;
  Result<Unit> flush() override { return Ok(); }

 private:
  ::kelm::alloc::vec::Vec<u8>* v_;
};

}  // namespace kelm::std::io

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::io::SeekFrom> {
  static Result fmt(const ::kelm::std::io::SeekFrom& s, Formatter& f);
};
template <>
struct Debug<::kelm::std::io::Initializer> {
  static Result fmt(const ::kelm::std::io::Initializer& i, Formatter& f);
};
}  // namespace kelm::core::fmt
