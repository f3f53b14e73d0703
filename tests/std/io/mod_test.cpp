// The provided algorithms of the I/O interfaces, over scripted readers and
// writers that take one byte at a time, fail at a chosen call, or are
// interrupted at every step; and the in-memory streams.
#include "support/panic.hpp"
#include "std/src/io/mod.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/macros.hpp"
#include "std/src/io/adapters.hpp"
#include "std/src/io/cursor.hpp"
#include "std/src/io/util.hpp"

using kelm::Err;
using kelm::Ok;
using kelm::Slice;
using kelm::Str;
using kelm::String;
using kelm::u8;
using kelm::Unit;
using kelm::usize;
using kelm::Vec;
namespace io = kelm::std::io;
namespace test = kelm::test;

namespace {
// A value whose formatter fails on its own.
struct Failing {};
}  // namespace

namespace kelm::core::fmt {
// Returns the formatting error without touching the formatter, so no writer is involved in the
// failure. WriteFmt needs that to tell a formatter's own error from an I/O error.
template <>
struct Display<Failing> {
  static Result fmt(const Failing&, Formatter&) { return Err(Error{}); }
};
}  // namespace kelm::core::fmt

namespace {

// Literals stay alive for the whole test; strings must outlive the views.
Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), strlen(s)); }
// Takes the length from size(), so embedded zero bytes stay in the view; the overload above stops
// at the first one.
Slice<const u8> bytes(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
// Copies by length rather than up to a terminator. The cursor tests rely on this when they compare
// a gap of ten zero bytes.
std::string str(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }
// Copies the Display text into a std::string, because the formatted string dies when the function
// returns.
std::string text(const io::Error& e) {
  auto s = KELM_FORMAT("{}", e);
  return std::string(s.data(), s.len());
}

// A reader over `data` that hands out at most `chunk` bytes per call, is
// interrupted before every real read when `interrupt` is set, fails with
// `fail_kind` at call number `fail_at` (1-based; 0 never), and records the
// length of every buffer it is offered.
struct ScriptedReader final : io::Read {
  std::string data;
  // The maximum value means that `chunk` sets no limit of its own.
  usize chunk = SIZE_MAX;
  bool interrupt = false;
  usize fail_at = 0;
  io::ErrorKind fail_kind = io::ErrorKind::Other;
  bool nop = false;

  usize pos = 0;
  usize calls = 0;
  // Set by an interrupted call and cleared by the next real one, so interruptions and reads
  // alternate. Without it a caller that retries on Interrupted would loop forever.
  bool interrupted_last = false;
  std::vector<usize> offered;

  // The call is counted and its buffer length recorded before anything can fail. Interrupted calls
  // therefore use up numbers too, and `fail_at` has to be chosen with that in mind when
  // `interrupt` is set.
  io::Result<usize> read(Slice<u8> buf) override {
    ++calls;
    offered.push_back(buf.len());
    // Comes before the interruption check, so at call `fail_at` the scripted error wins. It leaves
    // `pos` alone, so no data is lost by the failure.
    if (fail_at != 0 && calls == fail_at) return Err(io::Error(fail_kind));
    if (interrupt && !interrupted_last) {
      interrupted_last = true;
      return Err(io::Error(io::ErrorKind::Interrupted));
    }
    interrupted_last = false;
    // The smallest of room, chunk and remaining data. Ten bytes with a chunk of 4 give 4, 4, 2 and
    // then 0, which is how the end of the stream is reported. `pos` grows by this amount alone, so
    // the subtraction cannot wrap.
    usize n = std::min({buf.len(), chunk, data.size() - pos});
    for (usize i = 0; i < n; ++i) buf[i] = static_cast<u8>(data[pos + i]);
    pos += n;
    return Ok(n);
  }
  io::Initializer initializer() const override { return nop ? io::Initializer::nop() : io::Initializer::zeroing(); }
};

// A writer that takes at most `chunk` bytes per call, is interrupted before
// every real write when `interrupt` is set, returns 0 or fails at call
// `fail_at`, and records everything it accepted and every call's shape.
struct ScriptedWriter final : io::Write {
  usize chunk = SIZE_MAX;
  bool interrupt = false;
  usize fail_at = 0;
  bool fail_with_zero = false;

  std::string got;
  usize calls = 0;
  // Kept apart from `calls`, so a test can see that neither kind of write was attempted.
  usize vectored_calls = 0;
  bool interrupted_last = false;

  io::Result<usize> write(Slice<const u8> buf) override {
    ++calls;
    // Checked before any byte is accepted, so `got` holds just what earlier calls took.
    if (fail_at != 0 && calls == fail_at) {
      // A plain write may return 0 without it being an error; turning that into WriteZero is the
      // job of `write_all`.
      if (fail_with_zero) return Ok(usize{0});
      return Err(io::Error(io::ErrorKind::BrokenPipe));
    }
    if (interrupt && !interrupted_last) {
      interrupted_last = true;
      return Err(io::Error(io::ErrorKind::Interrupted));
    }
    interrupted_last = false;
    // Bounding by the buffer's length keeps the unchecked slice on the next line within range.
    usize n = std::min(buf.len(), chunk);
    got += str(buf.slice_unchecked(0, n));
    return Ok(n);
  }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override {
    ++vectored_calls;
    return io::default_write_vectored(*this, bufs);
  }
  io::Result<Unit> flush() override { return Ok(); }
};

// The third read takes the last 36 bytes of the 64 offered, which leaves 28 spare. The end is then
// found by a fourth read into that room, so the capacity stays at 128.
TEST(ReadToEnd, GrowsByDoublingFromThirtyTwoBytes) {
  ScriptedReader r;
  r.data = std::string(100, 'x');
  Vec<u8> v;
  EXPECT_EQ(r.read_to_end(v).unwrap(), 100u);
  EXPECT_EQ(v.len(), 100u);
  EXPECT_EQ(v.capacity(), 128u);
  // 32 bytes of room, then 32 more (capacity 64), then 64 (capacity 128), then the end.
  EXPECT_EQ(r.offered, (std::vector<usize>{32, 32, 64, 28}));
  EXPECT_EQ(str(v.as_slice()), r.data);
}

// One byte of the 100 is in use, so the first read is offered 99. After "tail" arrives 95 remain,
// enough to see the end without growing.
TEST(ReadToEnd, UsesExistingSpareCapacityFirstAndAppends) {
  ScriptedReader r;
  r.data = "tail";
  Vec<u8> v = Vec<u8>::with_capacity(100);
  v.push('h');
  EXPECT_EQ(r.read_to_end(v).unwrap(), 4u);
  EXPECT_EQ(str(v.as_slice()), "htail");
  EXPECT_EQ(r.offered, (std::vector<usize>{99, 95}));
  EXPECT_EQ(v.capacity(), 100u);
}

TEST(ReadToEnd, KeepsBytesReadBeforeAnErrorAndRetriesInterrupts) {
  // One byte at a time, an uneven split of ten, and a chunk larger than the data.
  for (usize chunk : {1u, 3u, 1000u}) {
    ScriptedReader r;
    r.data = "abcdefghij";
    r.chunk = chunk;
    r.interrupt = true;
    Vec<u8> v;
    EXPECT_EQ(r.read_to_end(v).unwrap(), 10u) << chunk;
    EXPECT_EQ(str(v.as_slice()), "abcdefghij");
  }
  ScriptedReader failing;
  failing.data = "abcdefghij";
  failing.chunk = 4;
  // Calls 1 and 2 deliver "abcd" and "efgh" and call 3 fails. The vector keeps those eight bytes
  // although the result carries no count.
  failing.fail_at = 3;
  Vec<u8> v;
  auto r = failing.read_to_end(v);
  EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::Other);
  EXPECT_EQ(str(v.as_slice()), "abcdefgh");
}

TEST(ReadToEnd, ZeroesFreshCapacityOnlyForReadersThatAsk) {
  // Looks at the buffer it is offered and reports the end at once, so `read_to_end` appends
  // nothing and the flag describes the spare capacity as the reader received it.
  struct Peek final : io::Read {
    // Has no default, so it must be set before `read_to_end` asks for the initializer.
    bool nop;
    bool saw_garbage = false;
    io::Result<usize> read(Slice<u8> buf) override {
      for (usize i = 0; i < buf.len(); ++i) saw_garbage |= buf[i] != 0;
      return Ok(usize{0});
    }
    io::Initializer initializer() const override { return nop ? io::Initializer::nop() : io::Initializer::zeroing(); }
  };
  Vec<u8> v = Vec<u8>::with_capacity(64);
  for (int i = 0; i < 64; ++i) v.push(0xAA);
  // Drops the length to 0 but leaves the 0xAA bytes in the allocation, so the spare capacity is
  // known to be non-zero.
  v.truncate(0);
  Peek zeroing;
  zeroing.nop = false;
  (void)zeroing.read_to_end(v);
  EXPECT_FALSE(zeroing.saw_garbage);
  // The zeroing pass has cleared the spare room, so the pattern has to be written again before the
  // second reader looks.
  for (int i = 0; i < 64; ++i) v.push(0xAA);
  v.truncate(0);
  Peek nop;
  nop.nop = true;
  (void)nop.read_to_end(v);
  EXPECT_TRUE(nop.saw_garbage);
  EXPECT_EQ(v.len(), 0u);
}

TEST(ReadToString, KeepsTheStringValid) {
  ScriptedReader r;
  r.data = "ok \xE2\x82";  // ends inside a three-byte character
  String s = String::from("kept");
  auto e = r.read_to_string(s);
  EXPECT_EQ(text(e.unwrap_err()), "stream did not contain valid UTF-8");
  EXPECT_EQ(s.as_str(), Str("kept"));

  ScriptedReader failing;
  failing.data = "\xE2\x82";
  failing.chunk = 1;
  // Calls 1 and 2 deliver an incomplete character and call 3 fails. The reader's own error is
  // reported rather than the UTF-8 one, and the partial bytes are dropped from the string.
  failing.fail_at = 3;
  failing.fail_kind = io::ErrorKind::TimedOut;
  auto f = failing.read_to_string(s);
  EXPECT_EQ(f.unwrap_err().kind(), io::ErrorKind::TimedOut);
  EXPECT_EQ(s.as_str(), Str("kept"));

  ScriptedReader valid;
  valid.data = "\xE2\x82\xAC!";
  valid.chunk = 1;
  // Four one-byte reads deliver a whole three-byte character and "!", then call 5 fails. What
  // arrived is valid UTF-8, so it stays in the string despite the error.
  valid.fail_at = 5;
  auto partial = valid.read_to_string(s);
  EXPECT_TRUE(partial.is_err());
  EXPECT_EQ(s.as_str(), Str("kept\xE2\x82\xAC!"));
}

TEST(ReadExact, FillsOrReportsEarlyEnd) {
  ScriptedReader r;
  r.data = "hello";
  r.chunk = 1;
  // With a chunk of 1, each byte costs an interrupted call and a real one.
  r.interrupt = true;
  u8 buf[5];
  r.read_exact(Slice<u8>(buf, 5)).unwrap();
  EXPECT_EQ(str(Slice<const u8>(buf, 5)), "hello");

  ScriptedReader short_one;
  short_one.data = "hi";
  u8 big[4] = {0, 0, 0, 0};
  // The first read gives two bytes and the next gives 0 with two still wanted, hence
  // UnexpectedEof. The bytes already stored stay in the buffer.
  auto e = short_one.read_exact(Slice<u8>(big, 4));
  EXPECT_EQ(e.unwrap_err().kind(), io::ErrorKind::UnexpectedEof);
  EXPECT_EQ(big[0], 'h');
  EXPECT_EQ(big[1], 'i');
  EXPECT_EQ(text(short_one.read_exact(Slice<u8>(big, 1)).unwrap_err()), "failed to fill whole buffer");

  ScriptedReader untouched;
  // An empty buffer is already full, so success must come without asking the reader at all.
  untouched.read_exact(Slice<u8>()).unwrap();
  EXPECT_EQ(untouched.calls, 0u);
}

TEST(WriteAll, RetriesAndReportsWriteZero) {
  for (usize chunk : {1u, 2u, 100u}) {
    ScriptedWriter w;
    w.chunk = chunk;
    w.interrupt = true;
    w.write_all(bytes("abcdef")).unwrap();
    EXPECT_EQ(w.got, "abcdef") << chunk;
  }
  ScriptedWriter zero;
  zero.chunk = 2;
  // Call 1 takes "ab" and call 2 accepts nothing. Carrying on after a 0 could loop without end, so
  // `write_all` gives up with WriteZero.
  zero.fail_at = 2;
  zero.fail_with_zero = true;
  auto e = zero.write_all(bytes("abcdef"));
  EXPECT_EQ(e.unwrap_err().kind(), io::ErrorKind::WriteZero);
  EXPECT_EQ(zero.got, "ab");

  ScriptedWriter broken;
  broken.chunk = 2;
  broken.fail_at = 3;
  EXPECT_EQ(broken.write_all(bytes("abcdef")).unwrap_err().kind(), io::ErrorKind::BrokenPipe);
  EXPECT_EQ(broken.got, "abcd");
}

TEST(WriteAllVectored, AdvancesAcrossSlicesAndSkipsEmptyLists) {
  std::string a = "ab", b = "", c = "cde";
  io::IoSlice slices[] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b)), io::IoSlice(bytes(c))};
  ScriptedWriter w;
  w.chunk = 1;
  w.interrupt = true;
  // Passed by reference and narrowed as bytes are accepted, which is why it is empty after
  // success. The empty slice in the middle must be stepped over on the way.
  Slice<io::IoSlice> list(slices, 3);
  w.write_all_vectored(list).unwrap();
  EXPECT_EQ(w.got, "abcde");
  EXPECT_TRUE(list.is_empty());

  // There is nothing to write here, and a write of nothing returns 0, which would look like
  // WriteZero. The list has to be recognised as finished before the first call.
  io::IoSlice empties[] = {io::IoSlice(bytes(b)), io::IoSlice(bytes(b))};
  ScriptedWriter none;
  Slice<io::IoSlice> empty_list(empties, 2);
  none.write_all_vectored(empty_list).unwrap();
  EXPECT_EQ(none.vectored_calls, 0u);
  EXPECT_EQ(none.calls, 0u);
}

TEST(IoSlice, AdvanceDropsCoveredSlicesAndShortensTheNext) {
  std::string a = "abc", b = "de", c = "fghi";
  io::IoSlice s[] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b)), io::IoSlice(bytes(c))};
  Slice<io::IoSlice> list(s, 3);
  // 5 is exactly 3 + 2, so the first two slices go and the third is left whole. The next advance
  // by 1 cuts into it, and the last by 3 uses it up and empties the list.
  io::IoSlice::advance_slices(list, 5);
  ASSERT_EQ(list.len(), 1u);
  EXPECT_EQ(str(list[0].as_slice()), "fghi");
  io::IoSlice::advance_slices(list, 1);
  EXPECT_EQ(str(list[0].as_slice()), "ghi");
  io::IoSlice::advance_slices(list, 3);
  EXPECT_TRUE(list.is_empty());

  io::IoSlice one(bytes(a));
  // The slice has three bytes, so 4 is refused. The debug text below shows that "abc" is still all
  // there after the panic.
  EXPECT_EQ(test::panic_message([&] { one.advance(4); }), "advancing IoSlice beyond its length");
  auto dbg = KELM_FORMAT("{:?}", one);
  EXPECT_EQ(dbg.as_str(), Str("[97, 98, 99]"));
}

TEST(WriteFmt, KeepsTheFirstIoErrorOrReportsFormatterError) {
  ScriptedWriter w;
  w.chunk = 3;
  KELM_WRITE(w, "{}-{}", 12345, "xy").unwrap();
  EXPECT_EQ(w.got, "12345-xy");

  ScriptedWriter broken;
  // The literal "a" is the first write and the value 1 the second, so the failure falls between
  // them and only "a" is kept.
  broken.fail_at = 2;
  auto e = KELM_WRITE(broken, "a{}b{}c", 1, 2);
  EXPECT_EQ(e.unwrap_err().kind(), io::ErrorKind::BrokenPipe);
  EXPECT_EQ(broken.got, "a");

  // This writer does not fail, so no I/O error is there to report and the formatter's failure
  // needs a message of its own.
  ScriptedWriter fine;
  io::Result<Unit> r = fine.write_fmt(KELM_FORMAT_ARGS("x{}", Failing{}));
  EXPECT_EQ(text(r.unwrap_err()), "formatter error");
  EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::Other);
}

// A buffered reader over a string that hands out at most `chunk` bytes
// per fill and is interrupted before every fill when asked.
struct ChunkedBufReader final : io::BufRead {
  std::string data;
  usize chunk = 3;
  bool interrupt = false;
  bool interrupted_last = false;
  usize pos = 0;
  // Built on `fill_buf` and `consume`, so it shares their position and their interruptions. An
  // interrupted fill returns early, before anything is consumed.
  io::Result<usize> read(Slice<u8> buf) override {
    Slice<const u8> avail = KELM_TRY(fill_buf());
    usize n = std::min(avail.len(), buf.len());
    for (usize i = 0; i < n; ++i) buf[i] = avail[i];
    consume(n);
    return Ok(n);
  }
  // Does not advance `pos`, so a second fill without a `consume` shows the same bytes. The view
  // points into `data`, which must not change while it is in use.
  io::Result<Slice<const u8>> fill_buf() override {
    if (interrupt && !interrupted_last) {
      interrupted_last = true;
      return Err(io::Error(io::ErrorKind::Interrupted));
    }
    interrupted_last = false;
    usize n = std::min(chunk, data.size() - pos);
    return Ok(Slice<const u8>(reinterpret_cast<const u8*>(data.data()) + pos, n));
  }
  // `amt` must not exceed the length of the last fill; a `pos` beyond the data would make the
  // subtraction in `fill_buf` wrap.
  void consume(usize amt) override { pos += amt; }
};

TEST(ReadUntil, StopsAfterTheDelimiterAcrossFills) {
  ChunkedBufReader r;
  // With a chunk of 3 the first fills are "one" and "\ntw". Only the line feed of the second may
  // be consumed, or the next line would lose its "tw".
  r.data = "one\ntwo three\nend";
  r.interrupt = true;
  String line;
  EXPECT_EQ(r.read_line(line).unwrap(), 4u);
  EXPECT_EQ(line.as_str(), Str("one\n"));
  line.clear();
  EXPECT_EQ(r.read_line(line).unwrap(), 10u);
  EXPECT_EQ(line.as_str(), Str("two three\n"));
  line.clear();
  EXPECT_EQ(r.read_line(line).unwrap(), 3u);  // no final line feed
  EXPECT_EQ(line.as_str(), Str("end"));
  // A count of 0 marks the end; an empty line would still count its line feed.
  EXPECT_EQ(r.read_line(line).unwrap(), 0u);

  ChunkedBufReader bad;
  bad.data = "ok\xff\n";
  String kept = String::from("x");
  EXPECT_EQ(text(bad.read_line(kept).unwrap_err()), "stream did not contain valid UTF-8");
  EXPECT_EQ(kept.as_str(), Str("x"));
}

TEST(Adapters, LinesSplitBytesChainTake) {
  std::vector<std::string> seen;
  ChunkedBufReader r;
  // Both "\r\n" and "\n" are stripped, the empty line is kept, and the last line counts though no
  // line feed ends it.
  r.data = "a\r\nbb\n\nlast";
  for (auto&& line : io::lines(r)) seen.push_back(std::string(line.unwrap().as_str().data(), line.unwrap().len()));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bb", "", "last"}));

  std::vector<std::string> pieces;
  // Two delimiters in a row give an empty piece, but the one at the very end does not start
  // another.
  for (auto&& piece : io::split(io::SliceReader(bytes("x,,yz,")), ',')) pieces.push_back(str(piece.unwrap().as_slice()));
  EXPECT_EQ(pieces, (std::vector<std::string>{"x", "", "yz"}));

  std::string collected;
  ScriptedReader src;
  src.data = "bytes";
  src.interrupt = true;
  for (auto&& b : io::bytes(src)) collected.push_back(static_cast<char>(b.unwrap()));
  EXPECT_EQ(collected, "bytes");

  Vec<u8> all;
  auto both = io::chain(io::SliceReader(bytes("abc")), io::SliceReader(bytes("def")));
  EXPECT_EQ(both.read_to_end(all).unwrap(), 6u);
  EXPECT_EQ(str(all.as_slice()), "abcdef");

  io::SliceReader long_one(bytes("0123456789"));
  auto head = io::take(long_one, 4);
  Vec<u8> first;
  EXPECT_EQ(head.read_to_end(first).unwrap(), 4u);
  EXPECT_EQ(str(first.as_slice()), "0123");
  EXPECT_EQ(str(long_one.rest()), "456789");  // borrowed, so the source moved on
}

TEST(Cursor, WritesPastTheEndZeroFillTheGap) {
  io::Cursor<Vec<u8>> c{Vec<u8>()};
  // The vector is still empty, so the write at 10 first has to fill indices 0 to 9 with zeros. Two
  // bytes later the position is 12.
  c.set_position(10);
  EXPECT_EQ(c.write(bytes("ab")).unwrap(), 2u);
  EXPECT_EQ(c.position(), 12u);
  EXPECT_EQ(str(c.get_ref().as_slice()), std::string(10, '\0') + "ab");

  // Index 11 holds the "b". "X" replaces it and "YZ" extends the vector from 12 bytes to 14.
  c.set_position(11);
  c.write_all(bytes("XYZ")).unwrap();  // overwrites one byte, appends two
  EXPECT_EQ(str(c.get_ref().as_slice()), std::string(10, '\0') + "aXYZ");

  Vec<u8> shared;
  // Over a reference the cursor writes into the caller's vector, so the result can be read from
  // `shared` directly.
  io::Cursor<Vec<u8>&> borrowed(shared);
  std::string a = "he", b = "llo";
  io::IoSlice parts[] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b))};
  EXPECT_EQ(borrowed.write_vectored(Slice<const io::IoSlice>(parts, 2)).unwrap(), 5u);
  EXPECT_EQ(str(shared.as_slice()), "hello");
}

TEST(Cursor, ReadsAndSeeks) {
  io::Cursor<Slice<const u8>> c(bytes("abcdef"));
  u8 buf[4];
  EXPECT_EQ(c.read(Slice<u8>(buf, 4)).unwrap(), 4u);
  // One before the end of six bytes is 5, so the next read finds just the "f" and leaves the
  // position at 6. Going back 6 from there gives 0.
  EXPECT_EQ(c.seek(io::SeekFrom::End(-1)).unwrap(), 5u);
  EXPECT_EQ(c.read(Slice<u8>(buf, 4)).unwrap(), 1u);
  EXPECT_EQ(buf[0], 'f');
  EXPECT_EQ(c.seek(io::SeekFrom::Current(-6)).unwrap(), 0u);
  // A refused seek leaves the position where it was.
  auto e = c.seek(io::SeekFrom::Current(-1));
  EXPECT_EQ(text(e.unwrap_err()), "invalid seek to a negative or overflowing position");
  EXPECT_EQ(c.position(), 0u);
  // Seeking past the end is allowed: reads there give 0 bytes, and asking for the length does not
  // move the position.
  EXPECT_EQ(c.seek(io::SeekFrom::Start(100)).unwrap(), 100u);
  EXPECT_EQ(c.read(Slice<u8>(buf, 4)).unwrap(), 0u);
  EXPECT_EQ(c.stream_len().unwrap(), 6u);
  EXPECT_EQ(c.stream_position().unwrap(), 100u);
}

TEST(SliceWriter, FillsWhatFitsThenFails) {
  u8 buf[4] = {0, 0, 0, 0};
  io::SliceWriter w(Slice<u8>(buf, 4));
  // Four of the five bytes fit and the next write returns 0. The kind is WriteZero as for other
  // writers, but the message is this writer's own.
  auto e = w.write_all(bytes("hello"));
  EXPECT_EQ(text(e.unwrap_err()), "failed to write whole buffer");
  EXPECT_EQ(e.unwrap_err().kind(), io::ErrorKind::WriteZero);
  EXPECT_EQ(str(Slice<const u8>(buf, 4)), "hell");
  EXPECT_EQ(w.rest().len(), 0u);
  EXPECT_EQ(w.write(bytes("x")).unwrap(), 0u);
}

TEST(VecWriter, AppendsEverything) {
  Vec<u8> v;
  io::VecWriter w(v);
  std::string a = "ab", b = "cd";
  io::IoSlice parts[] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b))};
  EXPECT_EQ(w.write(bytes("<")).unwrap(), 1u);
  EXPECT_EQ(w.write_vectored(Slice<const io::IoSlice>(parts, 2)).unwrap(), 4u);
  KELM_WRITE(w, ">{}", 7).unwrap();
  EXPECT_EQ(str(v.as_slice()), "<abcd>7");
}

TEST(Util, EmptySinkRepeatAndCopy) {
  io::Empty e = io::empty();
  u8 buf[3];
  EXPECT_EQ(e.read(Slice<u8>(buf, 3)).unwrap(), 0u);
  io::Repeat r = io::repeat('z');
  EXPECT_EQ(r.read(Slice<u8>(buf, 3)).unwrap(), 3u);
  EXPECT_EQ(buf[2], 'z');
  io::Sink s = io::sink();
  EXPECT_EQ(s.write(bytes("gone")).unwrap(), 4u);

  std::string big(20000, 'q');
  // A distinct last byte makes a lost or misplaced tail show up in the comparison. The two chunk
  // sizes differ, so one read needs several partial writes.
  big[19999] = '!';
  ScriptedReader src;
  src.data = big;
  src.chunk = 5000;
  src.interrupt = true;
  ScriptedWriter dst;
  dst.chunk = 777;
  EXPECT_EQ(io::copy(src, dst).unwrap(), 20000u);
  EXPECT_EQ(dst.got, big);

  // The limit is what ends this read, since the repeating source has no end of its own.
  auto repeated = io::take(io::repeat('a'), 3);
  Vec<u8> three;
  EXPECT_EQ(repeated.read_to_end(three).unwrap(), 3u);

  auto texts = KELM_FORMAT("{:?} {:?} {:?} {:?} {:?} {:?}", e, s, r, io::SeekFrom::Start(3), io::SeekFrom::Current(-2),
                           io::Initializer::nop());
  EXPECT_EQ(texts.as_str(), Str("Empty { .. } Sink { .. } Repeat { .. } Start(3) Current(-2) Initializer(false)"));
}

}  // namespace
