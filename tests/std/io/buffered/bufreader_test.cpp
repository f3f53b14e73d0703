// The buffered reader: refilling, bypassing large reads, vectored reads,
// errors from the inner reader, seeking, and lines over a real pipe.
#include "std/src/io/buffered/bufreader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "scripted.hpp"

using namespace buffered_test;
using io::BufReader;
using io::ErrorKind;
using io::SeekFrom;
using kelm::i64;
using kelm::u64;
using kelm::Unit;

namespace {

// Byte i is 'a' + i % 26, so the expected byte at a stream offset can be worked out directly:
// offset 26 is 'a' again and offset 99 gives 99 % 26 = 21, which is 'v'.
std::string alphabet(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(BufReader, RefillsTheWholeBufferOnceAndHandsItOutPiecewise) {
  ScriptedReader inner(alphabet(20));
  BufReader<ScriptedReader&> r(8, inner);
  u8 out[3];
  std::string got;
  for (int i = 0; i < 3; ++i) {
    usize n = r.read(Slice<u8>(out, 3)).unwrap();
    got += std::string(reinterpret_cast<char*>(out), n);
  }
  // 3 + 3 + 2: a read never goes past the buffered bytes.
  EXPECT_EQ(got, "abcdefgh");
  // Three reads of 3 cost one inner request, and it asked for the full capacity of 8 rather than
  // for the caller's 3.
  EXPECT_EQ(inner.dst_lens, (std::vector<usize>{8}));
  EXPECT_TRUE(r.buffer().is_empty());

  EXPECT_EQ(str(r.fill_buf().unwrap()), "ijklmnop");
  r.consume(2);
  EXPECT_EQ(str(r.buffer()), "klmnop");
  r.consume(100);  // past the end: empty, not beyond
  EXPECT_TRUE(r.buffer().is_empty());
  EXPECT_EQ(str(r.fill_buf().unwrap()), "qrst");
  r.consume(4);
  EXPECT_TRUE(r.fill_buf().unwrap().is_empty());  // end of stream
  // Each refill asks for 8 whatever is left: the third got only the 4 bytes "qrst" and the fourth
  // got none, which is how the end of the stream shows.
  EXPECT_EQ(inner.dst_lens, (std::vector<usize>{8, 8, 8, 8}));
}

TEST(BufReader, ALargeReadIntoAnEmptyBufferGoesStraightToTheCaller) {
  ScriptedReader inner(alphabet(30000));
  BufReader<ScriptedReader&> r(8192, inner);
  std::vector<u8> big(10000);
  // 10000 is at least the capacity of 8192 and nothing is buffered, so filling the buffer first
  // would only add a copy.
  EXPECT_EQ(r.read(Slice<u8>(big.data(), big.size())).unwrap(), 10000u);
  ASSERT_EQ(inner.dst_ptrs.size(), 1u);
  // The count alone could not tell a bypass from a copy; the inner reader being handed the
  // caller's own pointer does.
  EXPECT_EQ(inner.dst_ptrs[0], big.data());
  EXPECT_EQ(std::string(big.begin(), big.end()), alphabet(10000));

  // With bytes buffered the same request is served from the buffer alone.
  u8 one;
  // A one-byte read is below the capacity, so it refills with 8192 bytes and leaves 8191 behind
  // for the next request.
  r.read(Slice<u8>(&one, 1)).unwrap();
  EXPECT_EQ(r.read(Slice<u8>(big.data(), big.size())).unwrap(), 8191u);
  // The second large read added no entry here. Going to the inner reader while 8191 bytes were
  // waiting would have delivered later bytes ahead of them.
  EXPECT_EQ(inner.dst_lens, (std::vector<usize>{10000, 8192}));
  // Exactly the capacity counts as large.
  EXPECT_EQ(r.read(Slice<u8>(big.data(), 8192)).unwrap(), 8192u);
  EXPECT_EQ(inner.dst_ptrs.back(), big.data());
}

TEST(BufReader, VectoredReadsFillTheSlicesInOrderOrBypass) {
  ScriptedReader inner(alphabet(40));
  BufReader<ScriptedReader&> r(8, inner);
  u8 a[3], b[2], c[10];
  // The lengths add up to 3 + 2 + 2 = 7, one less than the capacity, so the call fills the buffer
  // with 8 bytes and copies from there, leaving one.
  io::IoSliceMut small[] = {io::IoSliceMut(Slice<u8>(a, 3)), io::IoSliceMut(Slice<u8>(b, 2)),
                            io::IoSliceMut(Slice<u8>(c, 2))};
  EXPECT_EQ(r.read_vectored(Slice<io::IoSliceMut>(small, 3)).unwrap(), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 3) + std::string(reinterpret_cast<char*>(b), 2) +
                std::string(reinterpret_cast<char*>(c), 2),
            "abcdefg");
  // One byte left: the copy stops when the buffered bytes run out.
  EXPECT_EQ(r.read_vectored(Slice<io::IoSliceMut>(small, 3)).unwrap(), 1u);
  EXPECT_EQ(a[0], 'h');
  // Empty buffer and a total of at least the capacity: the inner reader's
  // own vectored read (by default, into the first slice).
  io::IoSliceMut large[] = {io::IoSliceMut(Slice<u8>(a, 0)), io::IoSliceMut(Slice<u8>(c, 10))};
  // The total 0 + 10 decides for the bypass, not the length of a single slice. The empty first
  // slice is passed over and the bytes land in c, starting at offset 8, 'i'.
  EXPECT_EQ(r.read_vectored(Slice<io::IoSliceMut>(large, 2)).unwrap(), 10u);
  EXPECT_EQ(inner.dst_ptrs.back(), c);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c), 10), "ijklmnopqr");
}

TEST(BufReader, InnerErrorsPassThroughAndLeaveTheStateAsItWas) {
  for (ErrorKind k : {ErrorKind::Interrupted, ErrorKind::WouldBlock, ErrorKind::BrokenPipe}) {
    // The script gives 4 bytes, then one error. Once its steps are used up, the reader hands out
    // the remaining 6 bytes normally.
    ScriptedReader inner(alphabet(10), {take(4), fail(k)});
    BufReader<ScriptedReader&> r(8, inner);
    EXPECT_EQ(str(r.fill_buf().unwrap()), "abcd");
    // The buffer must be empty here, or fill_buf would return the old bytes and never reach the
    // scripted error.
    r.consume(4);
    io::Result<kelm::Slice<const u8>> e = r.fill_buf();
    ASSERT_TRUE(e.is_err());
    // Even Interrupted comes back unchanged: fill_buf does not retry, unlike the line loops built
    // on top of it.
    EXPECT_EQ(e.error().kind(), k);
    EXPECT_TRUE(r.buffer().is_empty());
    u8 out[8];
    EXPECT_EQ(r.read(Slice<u8>(out, 8)).unwrap(), 6u);  // the bypass after the error
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "efghij");
  }
}

TEST(BufReader, LineLoopsRetryInterruptionsBetweenSingleBytes) {
  std::string text = "first line\nsecond\n\nlast without newline";
  std::vector<Step> steps;
  // One pair of steps for each byte, plus one more pair so that the read that finds the end of the
  // stream is interrupted too.
  for (size_t i = 0; i < text.size() + 1; ++i) {
    steps.push_back(fail(ErrorKind::Interrupted));
    steps.push_back(take(1));
  }
  ScriptedReader inner(text, steps);
  BufReader<ScriptedReader&> r(4, inner);
  std::vector<std::string> lines;
  kelm::alloc::string::String line;
  for (;;) {
    line.clear();
    usize n = r.read_line(line).unwrap();
    if (n == 0) break;
    lines.emplace_back(line.data(), line.len());
  }
  // Lines keep their newline, so an empty line comes back as "\n" with count 1 and cannot be
  // mistaken for the count 0 that ends the loop.
  EXPECT_EQ(lines, (std::vector<std::string>{"first line\n", "second\n", "\n", "last without newline"}));

  // The same script drives read_to_end, which has to retry in the same way and count each byte
  // once.
  ScriptedReader again(text, steps);
  BufReader<ScriptedReader&> r2(4, again);
  kelm::alloc::vec::Vec<u8> all;
  EXPECT_EQ(r2.read_to_end(all).unwrap(), text.size());
  EXPECT_EQ(str(all.as_slice()), text);
}

TEST(BufReader, ReadUntilFindsDelimitersInLinesOfEveryLength) {
  // Lines from 1 to 300 bytes, searched inside one large buffer and across
  // refills of a small one.
  std::string text;
  std::vector<std::string> want;
  for (size_t n = 1; n <= 300; ++n) {
    // Line n has n - 1 letters and the delimiter, so the first is just ";". The letters never
    // include ';', so each line has exactly one match, at its end.
    std::string line = alphabet(n - 1) + ";";
    want.push_back(line);
    text += line;
  }
  // The last piece has no delimiter and must still be returned when the stream ends, before the
  // call that reports 0.
  want.push_back("tail");
  text += "tail";
  // The text is 45154 bytes long, so even the 8192-byte buffer has to be refilled. With 7 bytes,
  // the longer lines are put together from dozens of refills.
  for (usize cap : {usize{8192}, usize{7}}) {
    SCOPED_TRACE(cap);
    io::SliceReader src(bytes(text));
    BufReader<io::SliceReader&> r(cap, src);
    std::vector<std::string> got;
    kelm::alloc::vec::Vec<u8> buf;
    for (;;) {
      buf.clear();
      usize n = r.read_until(';', buf).unwrap();
      if (n == 0) break;
      // The count covers this call alone; it equals the length only because buf was cleared before
      // the call.
      EXPECT_EQ(n, buf.len());
      got.push_back(str(buf.as_slice()));
    }
    EXPECT_EQ(got, want);
  }
}

TEST(BufReader, ReadLineKeepsValidTextAndRejectsInvalidBytesAtEveryPosition) {
  // A two-byte character or a stray 0xFF at each position of lines up to
  // 40 bytes long, the previous contents of the string before it.
  for (size_t len = 2; len <= 40; ++len) {
    // The bound stops at len - 2, the last index of the len - 1 letters that are altered below.
    for (size_t at = 0; at + 1 < len; ++at) {
      SCOPED_TRACE(std::to_string(len) + " " + std::to_string(at));
      std::string good = alphabet(len - 1), bad = good;
      // Two bytes replace one, so good has len bytes while bad keeps len - 1. With len 2 they are
      // just the character and just the stray byte.
      good.replace(at, 1, "\xC3\xA9");
      bad[at] = '\xFF';
      std::string text = good + "\n" + bad + "\nnext\n";
      io::SliceReader src(bytes(text));
      // Lines longer than 16 bytes cross a refill. With at = 15 the first byte of the character
      // ends one buffer and the second starts the next, so validity can't be judged one buffer at
      // a time.
      BufReader<io::SliceReader&> r(16, src);
      kelm::alloc::string::String line;
      line.push_str("prev");
      EXPECT_EQ(r.read_line(line).unwrap(), good.size() + 1);
      EXPECT_EQ(std::string(line.data(), line.len()), "prev" + good + "\n");
      line.clear();
      // Text already in the string shows whether a failed call removes only what it added itself.
      line.push_str("prev");
      io::Result<usize> e = r.read_line(line);
      ASSERT_TRUE(e.is_err());
      EXPECT_EQ(e.error().kind(), ErrorKind::InvalidData);
      EXPECT_EQ(display(e.error()), "stream did not contain valid UTF-8");
      EXPECT_EQ(std::string(line.data(), line.len()), "prev");
      // The bad line was consumed all the same.
      line.clear();
      EXPECT_EQ(r.read_line(line).unwrap(), 5u);
      EXPECT_EQ(std::string(line.data(), line.len()), "next\n");
    }
  }
}

TEST(BufReader, ReadLineKeepsWhatItReadBeforeAnError) {
  // The literal is split because a hex escape takes in every hex digit after it: joined up,
  // "\xA9def" would be read as one escape. The steps deliver "abc", then the whole two-byte
  // character, then the error.
  ScriptedReader inner("abc\xC3\xA9" "def", {take(3), take(2), fail(ErrorKind::BrokenPipe)});
  BufReader<ScriptedReader&> r(4, inner);
  kelm::alloc::string::String line;
  io::Result<usize> e = r.read_line(line);
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.error().kind(), ErrorKind::BrokenPipe);
  // All five bytes read before the error form valid text, so they stay in the string although the
  // call failed.
  EXPECT_EQ(std::string(line.data(), line.len()), "abc\xC3\xA9");

  // Three bytes are "ab" and the first half of the character, so the error arrives while the added
  // text is not valid UTF-8.
  ScriptedReader split("ab\xC3\xA9", {take(3), fail(ErrorKind::BrokenPipe)});
  BufReader<ScriptedReader&> r2(4, split);
  line.clear();
  e = r2.read_line(line);
  ASSERT_TRUE(e.is_err());
  // Half a character is not kept; the error is the reader's.
  EXPECT_EQ(e.error().kind(), ErrorKind::BrokenPipe);
  // The "ab" is dropped as well: the bytes added by one call are kept or removed as a whole.
  EXPECT_EQ(line.len(), 0u);
}

TEST(BufReader, ForwardsTheInnerReadersInitializer) {
  io::SliceReader nop(bytes("x"));
  ScriptedReader zeroing("x");
  // The two inner readers give opposite answers, so an adapter returning a fixed value would fail
  // one of these checks.
  EXPECT_FALSE(BufReader<io::SliceReader&>(nop).initializer().should_initialize());
  EXPECT_TRUE(BufReader<ScriptedReader&>(zeroing).initializer().should_initialize());
  Pipe p;
  // Takes over the write end, so that it is closed when the test ends; the read end goes to the
  // reader below.
  FdStream keep(p.w);
  EXPECT_FALSE(BufReader<FdStream>(FdStream(p.r)).initializer().should_initialize());
}

/// An in-memory stream that records each seek it is asked for.
class SeekableReader final : public io::Read, public io::Seek {
 public:
  explicit SeekableReader(std::string data) : data_(std::move(data)) {}
  io::Result<usize> read(Slice<u8> buf) override {
    ++reads;
    // A seek may leave the position past the end of the data. The comparison comes first because
    // the unsigned subtraction would otherwise wrap to a huge count.
    usize n = std::min(buf.len(), pos_ < data_.size() ? data_.size() - pos_ : 0);
    if (n) std::memcpy(buf.as_ptr(), data_.data() + pos_, n);
    pos_ += n;
    return Ok(n);
  }
  io::Result<u64> seek(SeekFrom pos) override {
    // The request is recorded before it is checked, so a seek that fails still shows up in the
    // list.
    auto s = KELM_FORMAT("{:?}", pos);
    seeks.emplace_back(s.data(), s.len());
    i64 base = pos.tag() == SeekFrom::Tag::Start ? 0
               : pos.tag() == SeekFrom::Tag::End ? static_cast<i64>(data_.size())
                                                  : static_cast<i64>(pos_);
    i64 target;
    // Overflow and a negative target both fail before pos_ is assigned, so a refused seek leaves
    // the stream where it was.
    if (__builtin_add_overflow(base, pos.offset(), &target) || target < 0)
      return kelm::Err(io::Error::from_raw_os_error(EINVAL));
    pos_ = static_cast<usize>(target);
    return Ok(static_cast<u64>(target));
  }
  std::vector<std::string> seeks;
  // Counts read calls, including those that return no bytes, so tests can tell whether a refill
  // took place.
  int reads = 0;

 private:
  std::string data_;
  usize pos_ = 0;
};

// Makes a single read call and trims the result to the bytes received, so near the end of the
// stream it may return fewer than n.
std::string next_bytes(BufReader<SeekableReader&>& r, usize n) {
  std::string out(n, '\0');
  usize got = r.read(Slice<u8>(reinterpret_cast<u8*>(out.data()), n)).unwrap();
  return out.substr(0, got);
}

TEST(BufReader, SeekFromTheCurrentPositionAccountsForTheBufferedBytes) {
  SeekableReader inner(alphabet(100));
  BufReader<SeekableReader&> r(16, inner);
  EXPECT_EQ(next_bytes(r, 3), "abc");  // 13 buffered, inner at 16
  EXPECT_EQ(r.seek(SeekFrom::Current(2)).unwrap(), 5u);
  // The caller stands at 3 but the inner reader at 16, so the 13 unread bytes are taken off the
  // offset: 2 - 13 = -11, and 16 - 11 = 5.
  EXPECT_EQ(inner.seeks, (std::vector<std::string>{"Current(-11)"}));
  EXPECT_TRUE(r.buffer().is_empty());
  EXPECT_EQ(next_bytes(r, 2), "fg");

  EXPECT_EQ(r.seek(SeekFrom::Start(26)).unwrap(), 26u);
  EXPECT_EQ(next_bytes(r, 1), "a");
  EXPECT_EQ(r.seek(SeekFrom::End(-1)).unwrap(), 99u);
  EXPECT_EQ(next_bytes(r, 5), "v");
  // Three seeks on the adapter made three inner ones; only the relative one needed its offset
  // adjusted.
  EXPECT_EQ(inner.seeks.size(), 3u);
}

TEST(BufReader, SeekByTheMostNegativeOffsetStepsBackOverTheBufferFirst) {
  SeekableReader inner(alphabet(100));
  BufReader<SeekableReader&> r(16, inner);
  EXPECT_EQ(next_bytes(r, 1), "a");
  io::Result<u64> e = r.seek(SeekFrom::Current(std::numeric_limits<i64>::min()));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.error().raw_os_error(), kelm::Some(EINVAL));
  // Taking the 15 unread bytes off the minimum would overflow an i64, so the seek is split: -15
  // moves the inner reader from 16 to 1, then the offset goes out unchanged and fails there.
  EXPECT_EQ(inner.seeks, (std::vector<std::string>{"Current(-15)", "Current(-9223372036854775808)"}));
  // The first step was taken: the reader stands where its position said.
  EXPECT_TRUE(r.buffer().is_empty());
  EXPECT_EQ(next_bytes(r, 1), "b");
}

TEST(BufReader, SeekRelativeStaysInsideTheBufferWhenItCan) {
  struct Case {
    i64 offset;
    std::string next;
    size_t seeks;
    // Includes the one-byte read after the seek, so 2 means the buffer could still serve it and 3
    // means a refill.
    int reads;
  };
  // Standing at 24 with 20..36 buffered (12 bytes left).
  const Case cases[] = {
      {0, "y", 0, 2},   {-4, "u", 0, 2}, {12, "k", 0, 3},  // inside, up to both ends
      {-5, "t", 1, 3},  {13, "l", 1, 3}, {40, "m", 1, 3},  // outside: one inner seek
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SeekableReader inner(alphabet(100));
    BufReader<SeekableReader&> r(16, inner);
    // 20 bytes exceed the capacity of 16, so the inner reader moves to 20 with nothing buffered.
    // The read of 4 then buffers 20..36.
    EXPECT_EQ(next_bytes(r, 20), alphabet(20));  // a bypass read
    EXPECT_EQ(next_bytes(r, 4), "uvwx");
    ASSERT_TRUE(r.seek_relative(c.offset).is_ok());
    // Offset 12 lands on 36, the very end of the buffer, and still needs no seek: the inner reader
    // is already there, and the next read just refills. Offset 13 is one too far.
    EXPECT_EQ(inner.seeks.size(), c.seeks);
    EXPECT_EQ(next_bytes(r, 1), c.next);
    EXPECT_EQ(inner.reads, c.reads);
  }
}

TEST(BufReader, StreamPositionKeepsTheBuffer) {
  SeekableReader inner(alphabet(100));
  BufReader<SeekableReader&> r(16, inner);
  EXPECT_EQ(next_bytes(r, 5), "abcde");
  // The inner reader stands at 16 with 11 bytes unread, giving 16 - 11 = 5. Asking through
  // seek(Current(0)) would give the same number but throw the buffer away.
  EXPECT_EQ(r.stream_position().unwrap(), 5u);
  EXPECT_EQ(str(r.buffer()), alphabet(16).substr(5));
  EXPECT_EQ(next_bytes(r, 1), "f");
  EXPECT_EQ(inner.reads, 1);
}

TEST(BufReader, ReadsLinesFromAPipeFedInSmallPieces) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line number " + std::to_string(i) + "\n";
  // The lambda owns the write end through out, so returning closes it, and that ends the read loop
  // below. text is borrowed, so it has to stay alive until the join.
  std::thread writer([&, fd = p.w] {
    FdStream out(fd);
    // The shortest line has 14 bytes, so each line is spread over at least two writes.
    for (size_t at = 0; at < text.size(); at += 7) {
      std::string piece = text.substr(at, 7);
      ASSERT_TRUE(out.write_all(bytes(piece)).is_ok());
    }
  });
  BufReader<FdStream> r(64, FdStream(p.r));
  std::string got;
  kelm::alloc::string::String line;
  usize lines = 0;
  for (;;) {
    line.clear();
    usize n = r.read_line(line).unwrap();
    if (n == 0) break;
    // The text ends with a newline, so a line without one would mean a short read was taken for
    // the end of the stream.
    ASSERT_EQ(line.as_bytes().last().unwrap(), '\n');
    got += std::string(line.data(), line.len());
    ++lines;
  }
  writer.join();
  EXPECT_EQ(lines, 2000u);
  EXPECT_EQ(got, text);
}

TEST(BufReader, SignalsDuringBlockingReadsNeitherLoseNorRepeatBytes) {
  // The writer pauses often, so the reads block and the timer's signals make
  // them fail with EINTR; the line loop retries, fill_buf passes them on.
  Pipe p;
  ASSERT_GE(p.r, 0);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  std::thread writer = spawn_unsignalled([&, fd = p.w] {
    FdStream out(fd);
    for (size_t at = 0; at < text.size(); at += 1000) {
      ASSERT_TRUE(out.write_all(bytes(text.substr(at, 1000))).is_ok());
      ::usleep(300);
    }
  });
  std::string got;
  int interrupted;
  {
    // The timer lives only in this block, so it is gone before the join and the final comparison.
    InterruptTimer timer(100);
    BufReader<FdStream> r(256, FdStream(p.r));
    kelm::alloc::string::String line;
    for (;;) {
      line.clear();
      usize n = r.read_line(line).unwrap();
      if (n == 0) break;
      got += std::string(line.data(), line.len());
    }
    // The reader owns the stream, so the count has to be copied out before the block ends and
    // destroys both.
    interrupted = r.get_ref().interrupted;
  }
  writer.join();
  // Without at least one interrupted read, the comparison below would prove nothing about
  // retrying.
  EXPECT_GT(interrupted, 0);
  EXPECT_EQ(got, text);
}

}  // namespace
