// The buffered writer: when it flushes and bypasses, what stays buffered
// after short and failed writes, dropping, and taking the writer back.
#include "std/src/io/buffered/bufwriter.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scripted.hpp"
#include "support/panic.hpp"

using namespace buffered_test;
using io::BufWriter;
using io::ErrorKind;
using kelm::Unit;

namespace {

using Calls = std::vector<std::string>;

TEST(BufWriter, FlushesPendingBytesOnlyWhenTheNewDataDoesNotFit) {
  ScriptedWriter w;
  BufWriter<ScriptedWriter&> b(8, w);
  EXPECT_EQ(b.write(bytes("abcde")).unwrap(), 5u);
  EXPECT_EQ(b.write(bytes("fgh")).unwrap(), 3u);  // exactly full: no flush yet
  EXPECT_TRUE(w.calls.empty());
  // One more byte does not fit, so all 8 pending bytes go out in one call before "i" is stored.
  EXPECT_EQ(b.write(bytes("i")).unwrap(), 1u);
  EXPECT_EQ(w.calls, (Calls{"w:abcdefgh"}));
  EXPECT_EQ(str(b.buffer()), "i");
  b.write_all(bytes("jklm")).unwrap();
  EXPECT_EQ(str(b.buffer()), "ijklm");

  ScriptedWriter w2;
  BufWriter<ScriptedWriter&> b2(8, w2);
  b2.write(bytes("abcde")).unwrap();
  // 5 + 4 = 9 exceeds 8, so "abcde" is flushed alone. The new data is not split to top up the
  // buffer, and being shorter than the capacity it is stored rather than passed on.
  EXPECT_EQ(b2.write(bytes("wxyz")).unwrap(), 4u);
  EXPECT_EQ(w2.calls, (Calls{"w:abcde"}));
  EXPECT_EQ(str(b2.buffer()), "wxyz");
}

TEST(BufWriter, DataOfAtLeastTheCapacityGoesStraightToTheInnerWriter) {
  struct Case {
    const char* name;
    // Shorter than the capacity, so it sits in the buffer and must reach the inner writer ahead of
    // the new data.
    std::string pending;
    int op;  // 0 write, 1 write_all, 2 write_vectored of two halves
    std::vector<Step> steps;
    // Each entry shows the bytes offered, not those accepted: after 3 of 8 are taken, the next
    // entry is "w:45678". A vectored call is marked "v:" with its slices kept apart by '|'.
    Calls calls;
    std::string result;
  };
  const Case cases[] = {
      {"write while empty", "", 0, {}, {"w:12345678"}, "8"},
      {"write returns the inner count", "", 0, {take(3)}, {"w:12345678"}, "3"},
      {"write after pending", "ab", 0, {}, {"w:ab", "w:12345678"}, "8"},
      {"write_all loops in the inner writer", "", 1, {take(3)}, {"w:12345678", "w:45678"}, "ok"},
      {"write_vectored keeps the slices", "", 2, {}, {"v:1234|5678"}, "8"},
      {"write_vectored after pending", "xy", 2, {take(SIZE_MAX), take(5)}, {"w:xy", "v:1234|5678"}, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWriter w;
    BufWriter<ScriptedWriter&> b(8, w);
    // Done before the script is installed. Neither pending text reaches the capacity, so this
    // makes no inner call.
    b.write(bytes(c.pending)).unwrap();
    // In the last case the flush of "xy" uses up the first step, and take(5) then applies to the
    // vectored write itself.
    w.script.steps = c.steps;
    std::string result;
    if (c.op == 0) {
      result = std::to_string(b.write(bytes("12345678")).unwrap());
    } else if (c.op == 1) {
      b.write_all(bytes("12345678")).unwrap();
      result = "ok";
    } else {
      std::string h1 = "1234", h2 = "5678";
      // Each half would fit in the buffer; only their sum, 4 + 4 = 8, reaches the capacity and
      // causes the bypass.
      io::IoSlice s[] = {io::IoSlice(bytes(h1)), io::IoSlice(bytes(h2))};
      result = std::to_string(b.write_vectored(Slice<const io::IoSlice>(s, 2)).unwrap());
    }
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_EQ(result, c.result);
    // After a short direct write the untaken bytes are not buffered either: the caller learns the
    // count, 3 or 5, and has to offer the rest again.
    EXPECT_TRUE(b.buffer().is_empty());
  }
}

TEST(BufWriter, FlushBufKeepsExactlyTheUnacceptedBytesAtTheFront) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    ErrorKind kind;
    // Together these always make up "0123456789": what the sink took before the error, then what
    // must stay buffered, in order.
    std::string sink, left;
  };
  const Case cases[] = {
      {"3 of 10, then an error", {take(3), fail(ErrorKind::BrokenPipe)}, ErrorKind::BrokenPipe, "012", "3456789"},
      {"nothing taken", {fail(ErrorKind::BrokenPipe)}, ErrorKind::BrokenPipe, "", "0123456789"},
      {"would block after two steps", {take(2), take(4), fail(ErrorKind::WouldBlock)}, ErrorKind::WouldBlock, "012345",
       "6789"},
      {"zero accepted", {take(4), take(0)}, ErrorKind::WriteZero, "0123", "456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWriter w(c.steps);
    BufWriter<ScriptedWriter&> b(16, w);
    // 10 bytes fit in 16, so the scripted steps are all left for flush_buf.
    b.write(bytes("0123456789")).unwrap();
    io::Result<Unit> r = b.flush_buf();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(w.sink, c.sink);
    EXPECT_EQ(str(b.buffer()), c.left);
    // The rest goes out on the next flush, after the bytes already sent.
    b.flush().unwrap();
    EXPECT_EQ(w.sink, "0123456789");
    EXPECT_TRUE(b.buffer().is_empty());
  }
}

TEST(BufWriter, FlushBufErrorsAreTheInnerOnesOrItsOwnWriteZero) {
  ScriptedWriter w({fail(ErrorKind::BrokenPipe)});
  BufWriter<ScriptedWriter&> b(16, w);
  b.write(bytes("abc")).unwrap();
  io::Result<Unit> r = b.flush_buf();
  // An error of the inner writer keeps its OS code on the way through.
  EXPECT_EQ(r.error().raw_os_error(), kelm::Some(EPIPE));

  // The first step is already spent, so this one applies to the next flush: the inner writer
  // succeeds but accepts nothing, and retrying that could go on forever.
  w.script.steps.push_back(take(0));
  r = b.flush_buf();
  // No system call failed here, so the error made by flush_buf carries a message instead of an OS
  // code.
  EXPECT_EQ(r.error().raw_os_error().is_some(), false);
  EXPECT_EQ(r.error().kind(), ErrorKind::WriteZero);
  EXPECT_EQ(display(r.error()), "failed to write the buffered data");
  EXPECT_EQ(str(b.buffer()), "abc");
}

TEST(BufWriter, FlushBufRetriesInterruptedBetweenSingleBytes) {
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i) {
    // An interruption comes before each byte, so a retry that skipped or repeated one would change
    // the sink.
    steps.push_back(fail(ErrorKind::Interrupted));
    steps.push_back(take(1));
  }
  ScriptedWriter w(steps);
  BufWriter<ScriptedWriter&> b(16, w);
  b.write(bytes("0123456789")).unwrap();
  b.flush().unwrap();
  EXPECT_EQ(w.sink, "0123456789");
  EXPECT_EQ(w.calls.size(), 21u);  // 10 interrupted, 10 single bytes, the inner flush
  // The inner flush comes last, once the buffer is empty; earlier it would miss bytes still held
  // here.
  EXPECT_EQ(w.calls.back(), "flush");
}

TEST(BufWriter, WritesAndWriteToBufWithCapacityZeroAndWhenFull) {
  ScriptedWriter w;
  BufWriter<ScriptedWriter&> zero(0, w);
  // With capacity 0 a write of any length is at least the capacity, so it goes straight through
  // and the buffer is never used.
  EXPECT_EQ(zero.write(bytes("a")).unwrap(), 1u);
  zero.write_all(bytes("bc")).unwrap();
  // write_to_buf stores only what fits, here nothing, and leaves it to the caller to look at the
  // count.
  EXPECT_EQ(zero.write_to_buf(bytes("d")), 0u);
  EXPECT_EQ(w.calls, (Calls{"w:a", "w:bc"}));

  ScriptedWriter w2;
  BufWriter<ScriptedWriter&> b(4, w2);
  b.write(bytes("x")).unwrap();
  // One of 4 bytes is in use, so 3 of the 6 are stored. A full buffer then gives 0 instead of
  // causing a flush.
  EXPECT_EQ(b.write_to_buf(bytes("abcdef")), 3u);
  EXPECT_EQ(b.write_to_buf(bytes("g")), 0u);
  EXPECT_EQ(str(b.buffer()), "xabc");
  EXPECT_TRUE(w2.calls.empty());
}

TEST(BufWriter, DropFlushesAndIgnoresAFailure) {
  // The adapter in the next block is a temporary, destroyed at the end of its statement, so the
  // flush comes from the destructor alone.
  ScriptedWriter ok;
  { BufWriter<ScriptedWriter&>(8, ok).write(bytes("abc")).unwrap(); }
  EXPECT_EQ(ok.sink, "abc");

  // Calls into the inner writer that return leave the flag clear.
  ScriptedWriter later;
  {
    BufWriter<ScriptedWriter&> b(8, later);
    b.write(bytes("abc")).unwrap();
    b.flush().unwrap();
    // The buffer is empty after the flush and 10 bytes exceed the capacity, so these go out
    // directly; "def" then waits for the drop.
    b.write(bytes("0123456789")).unwrap();
    b.write(bytes("def")).unwrap();
    EXPECT_FALSE(b.panicked());
  }
  EXPECT_EQ(later.sink, "abc0123456789def");

  ScriptedWriter failing({take(1), fail(ErrorKind::BrokenPipe)});
  { BufWriter<ScriptedWriter&>(8, failing).write(bytes("abc")).unwrap(); }
  // The drop sends "a", fails on "bc" and gives up. A destructor has no result to return, so
  // callers who need to see the error must flush first.
  EXPECT_EQ(failing.calls, (Calls{"w:abc", "w:bc"}));
  EXPECT_EQ(failing.sink, "a");
}

TEST(BufWriter, AfterAnInnerPanicDropDoesNotWriteTheBufferAgain) {
  // Unwinding through the writer's own frame: its drop runs during the
  // unwinding and must not call the writer again.
  ScriptedWriter w({panics()});
  // b lives inside the lambda, so its destructor runs while the panic is on its way out.
  auto caught = kelm::test::catch_panic([&] {
    BufWriter<ScriptedWriter&> b(8, w);
    b.write(bytes("abc")).unwrap();
    (void)b.flush();
  });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "inner writer panicked");
  // A second entry would mean the drop had offered the bytes again, although it is unknown how
  // many the writer took before it panicked.
  EXPECT_EQ(w.calls, (Calls{"w:abc"}));

  // A writer that outlives the panic keeps the flag and its bytes.
  ScriptedWriter w2({panics()});
  {
    BufWriter<ScriptedWriter&> b(8, w2);
    b.write(bytes("abc")).unwrap();
    EXPECT_FALSE(b.panicked());
    // The 10 new bytes do not fit, so the pending "abc" is flushed first. The panic happens in
    // that call, and the new data is never offered.
    EXPECT_TRUE(kelm::test::catch_panic([&] { (void)b.write(bytes("0123456789")); }).has_value());
    EXPECT_TRUE(b.panicked());
    EXPECT_EQ(str(b.buffer()), "abc");
  }
  // Still a single call after the block: the flag set by the panic made the destructor skip its
  // flush.
  EXPECT_EQ(w2.calls, (Calls{"w:abc"}));
}

TEST(BufWriter, IntoInnerFlushesAndGivesTheWriterBack) {
  BufWriter<ScriptedWriter> b(8, ScriptedWriter());
  b.write(bytes("abc")).unwrap();
  // The call consumes the adapter, so b must not be used afterwards; its destructor still runs at
  // the end of the test.
  auto r = std::move(b).into_inner();
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value().sink, "abc");
  // The moved-from adapter has nothing left to flush.
  EXPECT_EQ(r.value().calls, (Calls{"w:abc"}));

  ScriptedWriter w;
  BufWriter<ScriptedWriter&> by_ref(8, w);
  by_ref.write(bytes("xy")).unwrap();
  auto p = std::move(by_ref).into_inner();
  ASSERT_TRUE(p.is_ok());
  // For an adapter over a reference the result is a pointer to the caller's own writer, not a copy
  // of it.
  EXPECT_EQ(p.value(), &w);
  EXPECT_EQ(w.sink, "xy");
}

TEST(BufWriter, IntoInnerErrorKeepsTheWriterWithItsUnsentBytes) {
  // The flush inside into_inner gets "a" out and fails on the rest, so the writer cannot be handed
  // back yet.
  BufWriter<ScriptedWriter> b(8, ScriptedWriter({take(1), fail(ErrorKind::BrokenPipe)}));
  b.write(bytes("abc")).unwrap();
  auto r = std::move(b).into_inner();
  ASSERT_TRUE(r.is_err());
  // The error carries the whole adapter as well as the cause; without it the unsent bytes would be
  // lost with the consumed b.
  io::IntoInnerError<BufWriter<ScriptedWriter>> e = std::move(r).error();
  EXPECT_EQ(e.error().raw_os_error(), kelm::Some(EPIPE));
  auto shown = KELM_FORMAT("{}", e);
  auto debugged = KELM_FORMAT("{:?}", e);
  // Both forms print exactly like the I/O error inside; the adapter and its buffer do not appear.
  EXPECT_EQ(std::string(shown.data(), shown.len()), display(io::Error::from_raw_os_error(EPIPE)));
  EXPECT_EQ(std::string(debugged.data(), debugged.len()), debug(io::Error::from_raw_os_error(EPIPE)));
  EXPECT_EQ(str(e.writer().buffer()), "bc");

  // Taking the writer back and retrying sends the rest after the first byte.
  BufWriter<ScriptedWriter> again = std::move(e).into_inner();
  auto w = std::move(again).into_inner();
  ASSERT_TRUE(w.is_ok());
  EXPECT_EQ(w.value().sink, "abc");
}

TEST(BufWriter, RandomShortAndFailedWritesLoseAndRepeatNothing) {
  // After every call, the bytes the sink holds followed by the pending ones
  // are exactly the bytes the calls reported as taken.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    // The generator is seeded with this number alone, so a failing seed can be replayed by itself.
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Step> steps;
    for (int i = 0; i < 400; ++i) {
      int k = pick(8);
      // Of the 8 values, 0 to 4 accept that many bytes, with 0 leading to WriteZero in a flush; 5
      // interrupts, 6 would block, and 7 accepts everything.
      steps.push_back(k < 5   ? take(static_cast<usize>(k))
                      : k < 6 ? fail(ErrorKind::Interrupted)
                      : k < 7 ? fail(ErrorKind::WouldBlock)
                              : take(SIZE_MAX));
    }
    ScriptedWriter w(steps);
    // Capacities run from 0 to 16 and data from 0 to 29 bytes, so buffering, flushing and direct
    // writes all get mixed.
    BufWriter<ScriptedWriter&> b(static_cast<usize>(pick(17)), w);
    std::string all, taken;
    for (int op = 0; op < 40; ++op) {
      std::string data;
      for (int n = pick(30); n > 0; --n) data += static_cast<char>('a' + pick(26));
      all += data;
      usize done = 0;
      // Empty data still gets a call. Its count never moves done from 0, so that case repeats
      // after errors and leaves through the break on success.
      while (done < data.size() || (data.empty() && done == 0)) {
        std::string rest = data.substr(done);
        io::Result<usize> r = io::Result<usize>(Ok(usize{0}));
        if (pick(2) == 0) {
          r = b.write(bytes(rest));
        } else {
          // The cut may be 0 or the full length, so either slice can be empty.
          usize cut = rest.size() ? static_cast<usize>(pick(static_cast<int>(rest.size()) + 1)) : 0;
          std::string s1 = rest.substr(0, cut), s2 = rest.substr(cut);
          io::IoSlice s[] = {io::IoSlice(bytes(s1)), io::IoSlice(bytes(s2))};
          r = b.write_vectored(Slice<const io::IoSlice>(s, 2));
        }
        if (r.is_ok()) {
          ASSERT_LE(r.value(), rest.size());
          // Only the reported prefix counts as taken. A failed call adds nothing, so its data must
          // be in neither the sink nor the buffer when it is offered again.
          taken += rest.substr(0, r.value());
          done += r.value();
          if (data.empty()) break;
        }
        // Checked after failures too, when a flush may have moved some pending bytes into the sink
        // and kept the others.
        ASSERT_EQ(w.sink + str(b.buffer()), taken);
      }
    }
    // Each failed flush uses up at least one step, and the script is finite, so this loop ends
    // once the inner writer accepts everything.
    while (b.flush().is_err()) {
    }
    ASSERT_EQ(w.sink, all);
  }
}

TEST(BufWriter, WriteAllThroughSingleBytesAndInterruptionsIsExact) {
  std::vector<Step> steps;
  // One step in three is an interruption and the others accept 1 to 4 bytes. There is no zero and
  // no WouldBlock, so write_all has no reason to fail.
  for (int i = 0; i < 2000; ++i) steps.push_back(i % 3 == 0 ? fail(ErrorKind::Interrupted) : take(1 + i % 4));
  ScriptedWriter w(steps);
  BufWriter<ScriptedWriter&> b(7, w);
  std::string all;
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 12 around the capacity of 7: shorter data is buffered, longer data is
    // written directly.
    std::string data(static_cast<size_t>(i % 13), static_cast<char>('A' + i % 26));
    all += data;
    b.write_all(bytes(data)).unwrap();
    ASSERT_EQ(w.sink + str(b.buffer()), all);
  }
  b.flush().unwrap();
  EXPECT_EQ(w.sink, all);
}

TEST(BufWriter, OverAFullNonBlockingPipeKeepsTheUnsentBytes) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  FdStream rd(p.r);
  // Only the write end is switched: a pipe's ends have separate status flags, so the draining
  // thread still blocks while it waits for data.
  ASSERT_EQ(::fcntl(p.w, F_SETFL, O_NONBLOCK), 0);
  std::string all, got;
  // Declared outside the block so it can be joined after the write end is closed; joined earlier,
  // it would wait for an end of stream that never comes.
  std::thread reader;
  {
    FdStream wr(p.w);
    BufWriter<FdStream&> b(1000, wr);
    // Fill the pipe until the kernel refuses: the error is WouldBlock and
    // the buffer keeps what did not fit.
    io::Result<usize> r = io::Result<usize>(Ok(usize{0}));
    for (int i = 0; r.is_ok() && i < 10000000; ++i) {
      std::string item = std::to_string(i) + ",";
      r = b.write(bytes(item));
      // Items are far shorter than the capacity, so a write stores the item or fails in the flush
      // before it. The refused item is in neither place and is left out.
      if (r.is_ok()) all += item.substr(0, r.value());
    }
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind(), ErrorKind::WouldBlock);
    EXPECT_GT(b.buffer().len(), 0u);
    // Drained on another thread, the pipe takes the rest on a retried flush.
    reader = std::thread([&] { got = drain(p.r); });
    while (b.flush().is_err()) std::this_thread::yield();
  }  // closes the write end: the reader sees end of stream
  reader.join();
  EXPECT_EQ(got, all);
}

TEST(BufWriter, SignalsDuringBlockingWritesNeitherLoseNorRepeatBytes) {
  // A slow reader keeps the pipe full, so the writes block and the timer's
  // signals cut them short or make them fail with EINTR; flush_buf retries.
  Pipe p;
  ASSERT_GE(p.r, 0);
  std::string all;
  // At least 4 MiB, far more than a pipe holds by default, so the writer has to wait for the
  // reader again and again.
  for (int i = 0; all.size() < (4u << 20); ++i) all += std::to_string(i) + ",";
  std::string got;
  std::thread reader = spawn_unsignalled([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(p.r, buf, sizeof buf);
      // A failed read ends the loop just like the end of the stream, so an interruption in this
      // thread would cut got short; hence spawn_unsignalled.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  int interrupted;
  {
    InterruptTimer timer(200);
    FdStream wr(p.w);
    BufWriter<FdStream&> b(3000, wr);
    // Three pieces fill the 3000 bytes exactly, so the fourth and then every third one after it
    // sets off a flush.
    for (size_t at = 0; at < all.size(); at += 1000) ASSERT_TRUE(b.write_all(bytes(all.substr(at, 1000))).is_ok());
    // Flushed explicitly because the drop would ignore a failure.
    ASSERT_TRUE(b.flush().is_ok());
    interrupted = wr.interrupted;
  }
  reader.join();
  // Makes sure that signals really did hit the writes, or the comparison would pass without
  // testing a retry.
  EXPECT_GT(interrupted, 0);
  EXPECT_EQ(got, all);
}

}  // namespace
