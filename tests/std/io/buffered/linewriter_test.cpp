// The line writer: where each kind of write is split between the inner
// writer and the buffer, as a table of cases, then short and failed writes
// at random and a real pipe.
#include "std/src/io/buffered/linewriter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scripted.hpp"
#include "support/panic.hpp"

using namespace buffered_test;
using io::ErrorKind;
using io::LineWriter;
using kelm::Unit;

namespace {

using Calls = std::vector<std::string>;

/// One call on the line writer: `write` of one slice, `write_vectored` of
/// all slices, `write_all` of one slice, or `flush`.
struct Op {
  enum Kind { W, V, A, F } kind;
  std::vector<std::string> data;
};
Op w(std::string s) { return Op{Op::W, {std::move(s)}}; }
Op v(std::vector<std::string> s) { return Op{Op::V, std::move(s)}; }
Op all(std::string s) { return Op{Op::A, {std::move(s)}}; }

std::string kind_of(const io::Error& e) {
  kelm::Str name = io::variant_name(e.kind());
  return "err:" + std::string(name.data(), name.len());
}
std::string outcome(const io::Result<usize>& r) { return r.is_ok() ? std::to_string(r.value()) : kind_of(r.error()); }
std::string outcome(const io::Result<Unit>& r) { return r.is_ok() ? "ok" : kind_of(r.error()); }

std::string run(LineWriter<ScriptedWriter&>& lw, const Op& op) {
  switch (op.kind) {
    case Op::W:
      return outcome(lw.write(bytes(op.data[0])));
    case Op::A:
      return outcome(lw.write_all(bytes(op.data[0])));
    case Op::F:
      return outcome(lw.flush());
    case Op::V:
      break;
  }
  std::vector<io::IoSlice> s;
  for (const std::string& d : op.data) s.emplace_back(bytes(d));
  return outcome(lw.write_vectored(Slice<const io::IoSlice>(s.data(), s.size())));
}

struct Case {
  const char* name;
  usize capacity;
  std::vector<Op> ops;
  std::vector<Step> steps;  // the inner writer's behaviour, call by call
  bool vectored;            // whether the inner writer has vectored writes
  Calls calls;              // what each inner call was offered
  std::vector<std::string> results;
  std::string buffered;  // pending afterwards
};

TEST(LineWriter, SplitsEachWriteAsTheRulesSay) {
  const Case cases[] = {
      // write: the lines go out in one call, the partial last line is buffered.
      {"lines out, tail buffered", 1024, {w("ab\ncd")}, {}, true, {"w:ab\n"}, {"5"}, "cd"},
      {"no newline only buffers", 1024, {w("ab\ncd"), w("ef")}, {}, true, {"w:ab\n"}, {"5", "2"}, "cdef"},
      {"pending and lines leave in order",
       1024,
       {w("pp"), w("a\nb")},
       {},
       true,
       {"w:pp", "w:a\n"},
       {"2", "3"},
       "b"},
      {"inner takes none of the lines", 1024, {w("ab\ncd")}, {take(0)}, true, {"w:ab\n"}, {"0"}, ""},
      {"short line write buffers the unwritten lines only",
       1024,
       {w("abc\nde")},
       {take(2)},
       true,
       {"w:abc\n"},
       {"4"},
       "c\n"},
      {"a completed line in the buffer goes out before a plain write",
       1024,
       {w("abc\nde"), w("zz")},
       {take(2)},
       true,
       {"w:abc\n", "w:c\n"},
       {"4", "2"},
       "zz"},
      {"unwritten lines longer than the buffer: as much as fits",
       4,
       {w("012345678\n")},
       {take(2)},
       true,
       {"w:012345678\n"},
       {"6"},
       "2345"},
      {"unwritten lines longer than the buffer: cut after a newline",
       4,
       {w("0123\n56\n89\n")},
       {take(2)},
       true,
       {"w:0123\n56\n89\n"},
       {"5"},
       "23\n"},
      {"tail longer than the buffer", 4, {w("a\nbcdefg")}, {}, true, {"w:a\n"}, {"6"}, "bcde"},
      {"capacity zero", 0, {w("a\nbc"), w("bc")}, {}, true, {"w:a\n", "w:bc"}, {"2", "2"}, ""},
      // Errors: each single attempt passes the inner error on.
      {"flush of pending fails", 1024, {w("pp"), w("a\nb")}, {fail(ErrorKind::BrokenPipe)}, true, {"w:pp"},
       {"2", "err:BrokenPipe"}, "pp"},
      {"line write interrupted", 1024, {w("a\nb")}, {fail(ErrorKind::Interrupted)}, true, {"w:a\n"},
       {"err:Interrupted"}, ""},
      {"line write would block", 1024, {w("a\nb")}, {fail(ErrorKind::WouldBlock)}, true, {"w:a\n"},
       {"err:WouldBlock"}, ""},
      {"completed-line flush fails before a plain write",
       1024,
       {w("abc\nde"), w("zz")},
       {take(2), fail(ErrorKind::BrokenPipe)},
       true,
       {"w:abc\n", "w:c\n"},
       {"4", "err:BrokenPipe"},
       "c\n"},
      // write_vectored: slices up to the last one with a newline in one call.
      {"vectored lines and tail",
       1024,
       {v({"ab", "c\nd", "ef", ""})},
       {},
       true,
       {"v:ab|c\nd"},
       {"7"},
       "ef"},
      {"vectored short line write buffers nothing", 1024, {v({"ab", "c\nd", "ef"})}, {take(3)}, true,
       {"v:ab|c\nd"}, {"3"}, ""},
      {"vectored inner takes nothing", 1024, {v({"a\n", "b"})}, {take(0)}, true, {"v:a\n"}, {"0"}, ""},
      {"vectored tail stops at the first slice that does not fit",
       3,
       {v({"a\n", "bc", "", "de", "x"})},
       {},
       true,
       {"v:a\n"},
       {"5"},
       "bcd"},
      {"vectored without newline flushes a completed line first",
       1024,
       {w("abc\nde"), v({"x", "y"})},
       {take(2)},
       true,
       {"w:abc\n", "w:c\n"},
       {"4", "2"},
       "xy"},
      {"vectored flushes pending before the lines",
       1024,
       {w("pp"), v({"a", "\n", "b"})},
       {},
       true,
       {"w:pp", "v:a|\n"},
       {"2", "3"},
       "b"},
      {"vectored over a writer without vectored writes",
       1024,
       {v({"ab\n", "cd"})},
       {},
       false,
       {"w:ab\n"},
       {"3"},
       ""},
      // write_all: pending data and new lines leave in one call.
      {"write_all joins pending and lines", 1024, {w("pp"), all("a\nb\nc")}, {}, true, {"w:ppa\nb\n"},
       {"2", "ok"}, "c"},
      {"write_all with nothing pending", 1024, {all("a\nbc")}, {}, true, {"w:a\n"}, {"ok"}, "bc"},
      {"write_all loops over a short inner writer",
       1024,
       {all("abc\nd")},
       {take(1), fail(ErrorKind::Interrupted), take(2)},
       true,
       {"w:abc\n", "w:bc\n", "w:bc\n", "w:\n"},
       {"ok"},
       "d"},
      {"write_all lines longer than the buffer after pending",
       4,
       {w("pp"), all("abcdef\nz")},
       {},
       true,
       {"w:pp", "w:abcdef\n"},
       {"2", "ok"},
       "z"},
      {"write_all without newline flushes a completed line",
       1024,
       {w("abc\nde"), all("zz")},
       {take(2)},
       true,
       {"w:abc\n", "w:c\n"},
       {"4", "ok"},
       "zz"},
      {"write_all fails in the joined flush",
       1024,
       {w("pp"), all("a\nb")},
       {take(1), fail(ErrorKind::BrokenPipe)},
       true,
       {"w:ppa\n", "w:pa\n"},
       {"2", "err:BrokenPipe"},
       "pa\n"},
      {"flush sends the partial line", 1024, {w("ab"), Op{Op::F, {}}}, {}, true, {"w:ab", "flush"}, {"2", "ok"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWriter inner(c.steps, c.vectored);
    LineWriter<ScriptedWriter&> lw(c.capacity, inner);
    std::vector<std::string> results;
    for (const Op& op : c.ops) results.push_back(run(lw, op));
    EXPECT_EQ(inner.calls, c.calls);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(str(lw.buffer()), c.buffered);
  }
}

TEST(LineWriter, WriteAllOfRandomTextSendsEveryCompleteLineAtOnce) {
  // Over an inner writer that takes a few bytes at a time and is often
  // interrupted, every write_all succeeds, and afterwards the sink holds
  // exactly the text up to its last newline and the buffer the rest.
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Step> steps;
    for (int i = 0; i < 3000; ++i) steps.push_back(pick(4) == 0 ? fail(ErrorKind::Interrupted) : take(1 + pick(6)));
    ScriptedWriter inner(steps);
    LineWriter<ScriptedWriter&> lw(static_cast<usize>(1 + pick(16)), inner);
    std::string text;
    for (int op = 0; op < 40; ++op) {
      std::string data;
      for (int n = pick(20); n > 0; --n) data += pick(5) == 0 ? '\n' : static_cast<char>('a' + pick(26));
      text += data;
      ASSERT_TRUE(lw.write_all(bytes(data)).is_ok());
      size_t nl = text.rfind('\n');
      std::string lines = nl == std::string::npos ? "" : text.substr(0, nl + 1);
      ASSERT_EQ(inner.sink + str(lw.buffer()), text);
      ASSERT_EQ(inner.sink.substr(0, lines.size()), lines);
      ASSERT_EQ(str(lw.buffer()).find('\n'), std::string::npos);
    }
    ASSERT_TRUE(lw.flush().is_ok());
    ASSERT_EQ(inner.sink, text);
  }
}

TEST(LineWriter, RandomShortAndFailedWritesLoseAndRepeatNothing) {
  // write and write_vectored with the caller retrying from the count: the
  // sink followed by the buffer is always what the calls reported taken.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Step> steps;
    for (int i = 0; i < 600; ++i) {
      int k = pick(9);
      steps.push_back(k < 5   ? take(static_cast<usize>(k))
                      : k < 6 ? fail(ErrorKind::Interrupted)
                      : k < 7 ? fail(ErrorKind::WouldBlock)
                              : take(SIZE_MAX));
    }
    ScriptedWriter inner(steps, seed % 4 != 0);
    LineWriter<ScriptedWriter&> lw(static_cast<usize>(pick(12)), inner);
    std::string text, taken;
    for (int op = 0; op < 40; ++op) {
      std::string data;
      for (int n = pick(24); n > 0; --n) data += pick(4) == 0 ? '\n' : static_cast<char>('a' + pick(26));
      text += data;
      usize done = 0;
      for (int tries = 0; done < data.size() || tries == 0; ++tries) {
        std::string rest = data.substr(done);
        io::Result<usize> r = io::Result<usize>(Ok(usize{0}));
        if (pick(2) == 0) {
          r = lw.write(bytes(rest));
        } else {
          std::vector<std::string> parts;
          std::string left = rest;
          while (!left.empty()) {
            usize cut = static_cast<usize>(pick(static_cast<int>(left.size()) + 1));
            parts.push_back(left.substr(0, cut));
            left = left.substr(cut);
          }
          std::vector<io::IoSlice> s;
          for (const std::string& part : parts) s.emplace_back(bytes(part));
          r = lw.write_vectored(Slice<const io::IoSlice>(s.data(), s.size()));
        }
        if (r.is_ok()) {
          ASSERT_LE(r.value(), rest.size());
          taken += rest.substr(0, r.value());
          done += r.value();
        }
        ASSERT_EQ(inner.sink + str(lw.buffer()), taken);
        if (data.empty()) break;
      }
    }
    while (lw.flush().is_err()) {
    }
    ASSERT_EQ(inner.sink, text);
  }
}

TEST(LineWriter, LastLineFeedOfShortPiecesIsFoundAtEveryPlace) {
  // Every length up to past the short search, with no line feed, one at
  // each place, or two; bytes 0x0B and 0x8A beside them must not count.
  for (usize n = 0; n <= 20; ++n) {
    for (usize first = 0; first <= n; ++first) {
      for (usize second = first; second <= n; ++second) {
        std::string text(n, '\x0b');
        for (usize i = 0; i < n; i += 3) text[i] = '\x8a';
        if (first < n) text[first] = '\n';
        if (second < n) text[second] = '\n';
        size_t want = text.rfind('\n');
        kelm::Option<usize> got = io::detail::last_line_feed(bytes(text));
        ASSERT_EQ(got.is_some(), want != std::string::npos) << n << " " << first << " " << second;
        if (got.is_some()) {
          ASSERT_EQ(*got, want) << n << " " << first << " " << second;
        }
      }
    }
  }
}

TEST(LineWriter, InlineAppendsMatchTheShimCallForCall) {
  // `write` and `write_all` append short pieces without the shim; over the
  // same scripts, a line writer and the shim over a bare buffered writer
  // must make the same inner calls, return the same and keep the same
  // bytes.  Piece lengths reach past the room left and the capacity, and
  // past the short search, with line feeds anywhere or nowhere.
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Step> steps;
    for (int i = 0; i < 200; ++i) {
      int k = pick(8);
      steps.push_back(k < 3 ? take(static_cast<usize>(k)) : k < 4 ? fail(ErrorKind::Interrupted) : take(SIZE_MAX));
    }
    const usize caps[] = {0, 1, 2, 5, 8, 16, 17, 40};
    usize cap = caps[pick(8)];
    ScriptedWriter a(steps), b(steps);
    LineWriter<ScriptedWriter&> lw(cap, a);
    io::BufWriter<ScriptedWriter&> bw(cap, b);
    for (int op = 0; op < 60; ++op) {
      std::string data;
      int feeds = pick(3);  // none, rare, or often
      for (int n = pick(4) == 0 ? pick(40) : pick(6); n > 0; --n)
        data += feeds != 0 && pick(feeds == 1 ? 12 : 3) == 0 ? '\n' : static_cast<char>('a' + pick(26));
      io::LineWriterShim<ScriptedWriter&> shim(bw);
      std::string got, want;
      if (pick(2) == 0) {
        got = outcome(lw.write(bytes(data)));
        want = outcome(shim.write(bytes(data)));
      } else {
        got = outcome(lw.write_all(bytes(data)));
        want = outcome(shim.write_all(bytes(data)));
      }
      ASSERT_EQ(got, want) << "data " << data;
      ASSERT_EQ(a.calls, b.calls);
      ASSERT_EQ(str(lw.buffer()), str(bw.buffer()));
    }
  }
}

TEST(LineWriter, WriteAllVectoredAdvancesOverTheShimsCounts) {
  ScriptedWriter inner({take(3), fail(ErrorKind::Interrupted), take(0)});
  LineWriter<ScriptedWriter&> lw(8, inner);
  std::string a = "ab\nc", b = "d\ne", c = "f";
  io::IoSlice s[] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b)), io::IoSlice(bytes(c))};
  Slice<io::IoSlice> bufs(s, 3);
  io::Result<Unit> r = lw.write_all_vectored(bufs);
  // The line part goes out short (3 of 6), then the retry is interrupted,
  // then the inner writer takes nothing: WriteZero from the generic loop.
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::WriteZero);
  EXPECT_EQ(inner.sink, "ab\n");
  // The slices were advanced past what was taken: carrying on sends the rest.
  ASSERT_EQ(bufs.len(), 3u);
  EXPECT_EQ(str(bufs[0].as_slice()), "c");
  lw.get_mut().script.steps.clear();
  lw.write_all_vectored(bufs).unwrap();
  // The slice holding the last newline goes out whole; what follows it is buffered.
  EXPECT_EQ(inner.sink, "ab\ncd\ne");
  EXPECT_EQ(str(lw.buffer()), "f");
}

TEST(LineWriter, IntoInnerGivesBackTheWriterOrTheLineWriterWithItsBytes) {
  LineWriter<ScriptedWriter> lw(16, ScriptedWriter({take(SIZE_MAX), fail(ErrorKind::BrokenPipe)}));
  lw.write(bytes("a\nbc")).unwrap();
  auto r = std::move(lw).into_inner();
  ASSERT_TRUE(r.is_err());
  auto e = std::move(r).error();
  EXPECT_EQ(e.error().kind(), ErrorKind::BrokenPipe);
  LineWriter<ScriptedWriter> back = std::move(e).into_inner();
  EXPECT_EQ(str(back.buffer()), "bc");
  auto ok = std::move(back).into_inner();
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.value().sink, "a\nbc");
}

TEST(LineWriter, AssigningFlushesTheWriterReplaced) {
  // The standard output's switch to an unbuffered writer at exit.
  ScriptedWriter first, second;
  LineWriter<ScriptedWriter&> lw(16, first);
  lw.write(bytes("a\nbc")).unwrap();
  lw = LineWriter<ScriptedWriter&>(0, second);
  EXPECT_EQ(first.sink, "a\nbc");
  EXPECT_EQ(lw.capacity(), 0u);
  lw.write(bytes("de")).unwrap();
  EXPECT_EQ(second.calls, (Calls{"w:de"}));
}

TEST(LineWriter, OverAPipeEveryCompleteLineArrivesAtOnce) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  FdStream rd(p.r);
  std::string expected;
  {
    FdStream wr(p.w);
    LineWriter<FdStream&> lw(64, wr);
    char buf[256];
    for (int i = 0; i < 50; ++i) {
      std::string piece = "line " + std::to_string(i) + (i % 3 == 2 ? "\n" : " ");
      expected += piece;
      lw.write_all(bytes(piece)).unwrap();
      if (i % 3 == 2) {
        // Every complete line is in the pipe already; nothing is pending.
        EXPECT_TRUE(lw.buffer().is_empty());
        ssize_t n = ::read(p.r, buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), expected);
        expected.clear();
      }
    }
    EXPECT_EQ(str(lw.buffer()), expected);
  }  // dropping the line writer sends the partial line, then the end closes
  EXPECT_EQ(drain(p.r), expected);
}

}  // namespace
