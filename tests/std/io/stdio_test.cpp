/*
 * Runs the standard stream handles, print macros and capture sinks against real descriptors,
 * closing descriptors 0, 1 and 2 or swapping them for pipes. The scope of a helper value decides
 * when the real stream is back. Printed text goes to the calling thread's sink if one is
 * installed, otherwise to the stream's handle and from there to the descriptor. The output buffer
 * and the sinks outlive a single test, so each test has to drain what it buffers and remove what
 * it installs. The cleanup hook cannot be undone, so it runs in a forked child.
 */
#include "std/src/io/stdio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "alloc/src/fmt.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/macros.hpp"
#include "std/src/macros.hpp"
#include "std/src/panic.hpp"
#include "support/panic.hpp"

using kelm::Box;
using kelm::None;
using kelm::Ok;
using kelm::Slice;
using kelm::Some;
using kelm::String;
using kelm::u8;
using kelm::Unit;
using kelm::usize;
using kelm::alloc::vec::Vec;
namespace io = kelm::std::io;

namespace {

Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), strlen(s)); }

// Descriptor `fd` closed (or replaced) for the life of the value, then put
// back.
class Displaced {
 public:
  // The initialiser duplicates `fd` before the body closes or replaces it, so the original stays
  // open under another number. A replacement is only copied onto `fd`; closing it remains the
  // caller's job.
  explicit Displaced(int fd, int replacement = -1) : fd_(fd), saved_(dup(fd)) {
    if (replacement >= 0) {
      dup2(replacement, fd);
    } else {
      close(fd);
    }
  }
  ~Displaced() {
    // Closes whatever sits at `fd_` and restores the original in one step, after which the saved
    // copy is no longer needed.
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// Descriptor 1 on a pipe whose reader is gone (SIGPIPE ignored) for the
// life of the value: every write to it fails with EPIPE.
class BrokenStdout {
 public:
  BrokenStdout() : writer_(open_writer()), displaced_(1, writer_) {}
  // Members are destroyed after this body, so descriptor 1 still refers to the broken pipe here
  // and is put back just afterwards.
  ~BrokenStdout() {
    close(writer_);
    signal(SIGPIPE, SIG_DFL);
  }

 private:
  static int open_writer() {
    // Has to come before any write, because by default SIGPIPE ends the process and EPIPE would
    // not be seen.
    signal(SIGPIPE, SIG_IGN);
    int p[2];
    if (pipe(p) != 0) ::abort();
    close(p[0]);
    return p[1];
  }
  // Declared before `displaced_` because members are initialised in that order: the pipe must
  // exist before it can replace descriptor 1.
  int writer_;
  Displaced displaced_;
};

// What is written to descriptor 1 while the value lives.
class StdoutCapture {
 public:
  StdoutCapture() : pipe_(make_pipe()), displaced_(1, pipe_.w) {}
  // Everything written so far (after flushing standard output).
  std::string take() {
    (void)io::stdout().flush();
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_.r, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  // Only what reached the descriptor, without flushing.
  std::string peek() {
    // Reading removes the bytes from the pipe, so a later `take` returns just what came after this
    // call.
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_.r, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }

 private:
  struct Pipe {
    int r, w;
  };
  static Pipe make_pipe() {
    int p[2];
    // The write end stays open while the capture lives, so a blocking read would hang once the
    // pipe is drained; here it returns -1 and ends the loops above. EXPECT is used because ASSERT
    // cannot appear in a function that returns a value.
    EXPECT_EQ(pipe2(p, O_NONBLOCK), 0);
    return {p[0], p[1]};
  }
  Pipe pipe_;
  Displaced displaced_;
};

TEST(StdioRaw, ClosedDescriptorFollowsTheEbadfTable) {
  u8 buf[8];
  {
    Displaced closed(0);
    io::StdinRaw in = io::stdin_raw();
    // A closed standard input reads as an empty one: 0 bytes and no error, through every read
    // method below.
    EXPECT_EQ(in.read(Slice<u8>(buf, sizeof buf)).unwrap(), 0u);
    io::IoSliceMut parts[1] = {io::IoSliceMut(Slice<u8>(buf, sizeof buf))};
    EXPECT_EQ(in.read_vectored(Slice<io::IoSliceMut>(parts, 1)).unwrap(), 0u);
    Vec<u8> all;
    EXPECT_EQ(in.read_to_end(all).unwrap(), 0u);
    String text;
    EXPECT_EQ(in.read_to_string(text).unwrap(), 0u);
    String line;
    EXPECT_EQ(io::stdin().read_line(line).unwrap(), 0u);
  }
  for (int fd : {1, 2}) {
    SCOPED_TRACE(fd);
    Displaced closed(fd);
    io::StdoutRaw out1 = io::stdout_raw();
    io::StderrRaw out2 = io::stderr_raw();
    io::Write& w = fd == 1 ? static_cast<io::Write&>(out1) : static_cast<io::Write&>(out2);
    // A closed output reports the full length as written, although the bytes go nowhere. The
    // vectored write does the same with 2 + 3.
    EXPECT_EQ(w.write(bytes("hello")).unwrap(), 5u);
    io::IoSlice parts[2] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("cde"))};
    EXPECT_EQ(w.write_vectored(Slice<const io::IoSlice>(parts, 2)).unwrap(), 5u);
    EXPECT_TRUE(w.write_all(bytes("hello")).is_ok());
    Slice<io::IoSlice> rest(parts, 2);
    EXPECT_TRUE(w.write_all_vectored(rest).is_ok());
    EXPECT_TRUE(KELM_WRITE(w, "{}", 42).is_ok());
    EXPECT_TRUE(w.flush().is_ok());
  }
  // The library-level handles and printing on a closed descriptor.
  Displaced closed(1);
  EXPECT_TRUE(io::stdout().write_all(bytes("gone\n")).is_ok());
  // There is no result to check; a failed print would panic and so fail the test.
  KELM_PRINTLN("also gone");
}

TEST(StdioRaw, BrokenPipeIsPassedOn) {
  BrokenStdout broken;
  // Uses the raw handle so that no buffer delays the write. Unlike a closed descriptor, a broken
  // pipe is reported.
  auto r = io::stdout_raw().write(bytes("x"));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().raw_os_error(), Some(kelm::i32{EPIPE}));
}

TEST(Stdio, DebugTextsArePadded) {
  EXPECT_EQ(kelm::alloc::fmt::format(KELM_FORMAT_ARGS("{:?}", io::stdin())).as_str(), kelm::Str("Stdin { .. }"));
  // The text is 13 characters long, so a width of 14 adds a single space on the side the alignment
  // leaves free.
  EXPECT_EQ(kelm::alloc::fmt::format(KELM_FORMAT_ARGS("[{:>14?}]", io::stdout())).as_str(), kelm::Str("[ Stdout { .. }]"));
  EXPECT_EQ(kelm::alloc::fmt::format(KELM_FORMAT_ARGS("[{:<14?}]", io::stderr())).as_str(), kelm::Str("[Stderr { .. } ]"));
  io::StdoutLock lock = io::stdout().lock();
  EXPECT_EQ(kelm::alloc::fmt::format(KELM_FORMAT_ARGS("{:?}", lock)).as_str(), kelm::Str("StdoutLock { .. }"));
  EXPECT_EQ(io::Stdin::as_raw_fd(), 0);
  EXPECT_EQ(io::StdoutLock::as_raw_fd(), 1);
  EXPECT_EQ(io::StderrLock::as_raw_fd(), 2);
}

TEST(Stdout, PartialLineWaitsForNewlineOrFlush) {
  StdoutCapture cap;
  KELM_PRINT("a");
  EXPECT_EQ(cap.peek(), "");
  // The line feed completes the buffered "a", so "ab\n" leaves together while "c" waits for the
  // flush in `take`.
  KELM_PRINT("b\nc");
  EXPECT_EQ(cap.peek(), "ab\n");
  EXPECT_EQ(cap.take(), "c");
}

TEST(Stdout, PrintingWhileHoldingTheLockGoesThroughInOrder) {
  StdoutCapture cap;
  {
    io::StdoutLock lock = io::stdout().lock();
    ASSERT_TRUE(lock.write_all(bytes("one ")).is_ok());
    // Prints from the thread that already holds the lock. It must neither deadlock nor overtake
    // "one ", which is still in the same buffer.
    KELM_PRINT("two ");
    ASSERT_TRUE(KELM_WRITE(lock, "{}\n", "three").is_ok());
  }
  EXPECT_EQ(cap.take(), "one two three\n");
}

// Every shape of format description: the text is the driver's, and the
// lines in it leave as soon as the print that completes them returns.
TEST(Stdout, PrintedTextAndItsLinesFollowTheWholeFormat) {
  struct Case {
    const char* name;
    void (*print)();
    const char* sent;     // reached the descriptor without a flush
    const char* pending;  // still buffered
  };
  const Case cases[] = {
      {"line feed after the last value", [] { KELM_PRINTLN("{} {}", 12, "ab"); }, "12 ab\n", ""},
      {"ends with a value", [] { KELM_PRINT("x\n{}", 3); }, "x\n", "3"},
      {"text after the last line feed", [] { KELM_PRINT("{}\nrest", 4); }, "4\n", "rest"},
      {"several lines in the last text", [] { KELM_PRINT("{}:\na\nb", 5); }, "5:\na\n", "b"},
      {"with specs", [] { KELM_PRINTLN("[{:>4}|{:<3}]", 7, "z"); }, "[   7|z  ]\n", ""},
      {"a value used twice", [] { KELM_PRINTLN("{0}-{0}", 8); }, "8-8\n", ""},
      {"specs, value last", [] { KELM_PRINT("a\n{:03}", 9); }, "a\n", "009"},
      {"literal only", [] { KELM_PRINTLN("plain"); }, "plain\n", ""},
      {"empty", [] { KELM_PRINT(""); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pipe for each row. The `take` at the end of the loop flushes, so no pending text leaks
    // into the next row.
    StdoutCapture cap;
    c.print();
    // Comes before `take`, which flushes: the other way round, sent and pending text could not be
    // told apart.
    EXPECT_EQ(cap.peek(), c.sent);
    EXPECT_EQ(cap.take(), c.pending);
  }
}

// Standard error is unbuffered: each piece reaches the descriptor at once.
TEST(Stderr, PrintedTextFollowsTheWholeFormat) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  {
    Displaced replaced(2, p[1]);
    KELM_EPRINT("{}:\n{:>3}|", 1, 2);
    KELM_EPRINTLN("{0}{0}", "x");
  }
  close(p[1]);
  char buf[64];
  // One read is enough, as nothing is buffered and all ten bytes are in the pipe by now.
  ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "1:\n  2|xx\n");
}

struct Refuses {};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, so that is closed above and
// reopened below.
template <>
struct kelm::core::fmt::Display<Refuses> {
  static Result fmt(const Refuses&, Formatter&) { return Err(Error{}); }
};

namespace {

// A formatter that fails ends the run: the text after it is not written.
TEST(Stdout, AFailingFormatterStopsTheRunBeforeTheLastPiece) {
  StdoutCapture cap;
  {
    io::StdoutLock lock = io::stdout().lock();
    auto r = KELM_WRITE(lock, "before {} after\n", Refuses{});
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind(), io::ErrorKind::Other);
    EXPECT_EQ(kelm::alloc::fmt::format(KELM_FORMAT_ARGS("{}", r.error())).as_str(), kelm::Str("formatter error"));
  }
  // The value is the first piece here, so this failed print adds no text, and the capture ends
  // with just "before " from the run above.
  EXPECT_EQ(kelm::test::panic_message([] { KELM_PRINTLN("{}", Refuses{}); }),
            "failed printing to stdout: formatter error");
  EXPECT_EQ(cap.take(), "before ");
}

// The write of the finished line fails: its error is the run's, and the
// line stays buffered, to go out with the next write that succeeds.
TEST(Stdout, AFailedLineWriteIsTheRunsError) {
  {
    // The inner scope puts descriptor 1 back before the capture below replaces it. The lock is
    // declared later and so is released first.
    BrokenStdout broken;
    io::StdoutLock lock = io::stdout().lock();
    auto r = KELM_WRITE(lock, "{} {}\n", 7, "x");
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().raw_os_error(), Some(kelm::i32{EPIPE}));
  }
  StdoutCapture cap;
  // The stuck "7 x\n" goes out ahead of the new line. This also empties the buffer for the tests
  // that follow.
  KELM_PRINTLN("then");
  EXPECT_EQ(cap.take(), "7 x\nthen\n");
}

// A sink that keeps what it receives and counts its flushes.
struct Collect final : io::Write {
  // Points at locals of the test, because the sink itself is boxed and handed over. The sink must
  // be removed before those locals go out of scope.
  std::string* text;
  int* flushes;
  Collect(std::string* t, int* f) : text(t), flushes(f) {}
  io::Result<usize> write(Slice<const u8> b) override {
    text->append(reinterpret_cast<const char*>(b.as_ptr()), b.len());
    return Ok(b.len());
  }
  io::Result<Unit> flush() override {
    ++*flushes;
    return Ok();
  }
};

TEST(Capture, PrintGoesOnlyToTheSinkUntilRemoved) {
  StdoutCapture cap;
  std::string text;
  int flushes = 0;
  // `set_print` returns the sink it replaces, so none here shows that no earlier test left one
  // installed.
  EXPECT_TRUE(io::set_print(Some(io::CaptureSink(Box<Collect>::make(&text, &flushes)))).is_none());
  KELM_PRINTLN("{} into the sink", 1);
  KELM_PRINT("and {}", 2);
  EXPECT_EQ(text, "1 into the sink\nand 2");
  auto back = io::set_print(None);
  EXPECT_TRUE(back.is_some());
  EXPECT_EQ(flushes, 1);  // flushed as it was handed back
  KELM_PRINTLN("to stdout");
  EXPECT_EQ(text, "1 into the sink\nand 2");
  EXPECT_EQ(cap.take(), "to stdout\n");
}

TEST(Capture, PanicMessageGoesToThePanicSinkAndTheSinkStays) {
  std::string text;
  int flushes = 0;
  (void)io::set_panic(Some(io::CaptureSink(Box<Collect>::make(&text, &flushes))));
  // Through the default hook (the test helper's recording hook would keep
  // the message from any stream).
  auto caught = kelm::std::panic::catch_unwind([] { KELM_PANIC("captured {}", 7); });
  ASSERT_TRUE(caught.is_err());
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("thread '", 0), 0u) << text;
  EXPECT_NE(text.find("' panicked at 'captured 7', tests/std/io/stdio_test.cpp:"), std::string::npos) << text;
  // Standard error prints share the sink that `set_panic` installs.
  KELM_EPRINT("eprint too");
  EXPECT_NE(text.find("eprint too"), std::string::npos);
  EXPECT_TRUE(io::set_panic(None).is_some());  // still installed after the panic
}

struct Failing final : io::Write {
  io::Result<usize> write(Slice<const u8>) override { return kelm::Err(io::Error::new_(io::ErrorKind::Other, "sink is full")); }
  io::Result<Unit> flush() override { return Ok(); }
};

TEST(Capture, AFailingWritePanicsWithTheStreamLabel) {
  (void)io::set_print(Some(io::CaptureSink(Box<Failing>::make())));
  // The stream name in the message follows the macro that was used, while the reason after the
  // colon is the sink's own error.
  EXPECT_EQ(kelm::test::panic_message([] { KELM_PRINT("x"); }), "failed printing to stdout: sink is full");
  (void)io::set_print(None);
  (void)io::set_panic(Some(io::CaptureSink(Box<Failing>::make())));
  EXPECT_EQ(kelm::test::panic_message([] { KELM_EPRINT("x"); }), "failed printing to stderr: sink is full");
  (void)io::set_panic(None);
}

TEST(Capture, SinksArePerThread) {
  std::string text;
  int flushes = 0;
  (void)io::set_print(Some(io::CaptureSink(Box<Collect>::make(&text, &flushes))));
  StdoutCapture cap;
  // The new thread has no sink, so its line goes to the captured descriptor. Joining at once
  // ensures that it is written before `take` reads.
  std::thread([] { KELM_PRINTLN("from another thread"); }).join();
  (void)io::set_print(None);
  EXPECT_EQ(text, "");
  EXPECT_EQ(cap.take(), "from another thread\n");
}

TEST(Stdin, ReadsLinesThroughTheBuffer) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "first\nsecond", 12), 12);
  // With the write end closed, the reader sees the end of the stream after "second" instead of
  // waiting for more.
  close(p[1]);
  Displaced replaced(0, p[0]);
  close(p[0]);
  String line;
  EXPECT_EQ(io::stdin().read_line(line).unwrap(), 6u);
  EXPECT_EQ(line.as_str(), kelm::Str("first\n"));
  // The bytes after the first line wait in a buffer that belongs to the stream rather than to one
  // handle, so the lock still finds "second" there.
  io::StdinLock lock = io::stdin().lock();
  Slice<const u8> rest = lock.fill_buf().unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.as_ptr()), rest.len()), "second");
  // Uses up the rest, so the next fill must go to the pipe, where it meets the end. No bytes are
  // left over for later tests.
  lock.consume(rest.len());
  EXPECT_EQ(lock.fill_buf().unwrap().len(), 0u);
}

TEST(Stdout, CleanupFlushesAndLeavesItUnbuffered) {
  // In a forked child: the hook changes the process-wide handle for good.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    KELM_PRINT("pending");
    io::cleanup();
    // Has no line feed and no flush after it, so it reaches the pipe only if `cleanup` turned
    // buffering off.
    KELM_PRINT("|unbuffered");
    // Nothing flushes from here on: `_exit` skips every exit hook.
    _exit(0);
  }
  // The parent's copy of the write end would keep the pipe open, and the read loop below would
  // wait forever after the child exits.
  close(p[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(out, "pending|unbuffered");
}

}  // namespace
