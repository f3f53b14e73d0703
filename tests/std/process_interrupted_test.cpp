// Child processes while this thread is hit by signals without SA_RESTART:
// spawning (both roads, including the fork road's error-pipe read), waiting,
// the two-pipe `poll` loop of `output()` and writes into a child's standard
// input all come back with their real outcome and every byte in order.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "alloc/src/fmt.hpp"
#include "std/src/process.hpp"
#include "support/interrupt.hpp"

using kelm::Slice;
using kelm::u8;
using kelm::usize;
namespace process = kelm::std::process;
namespace io = kelm::std::io;
namespace ti = kelm::test::interrupt;
using namespace std::chrono_literals;
using process::Command;
using process::Stdio;

namespace {

std::string s(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }

template <class E>
std::string dbg(const E& e) {
  kelm::String t = KELM_FORMAT("{:?}", e);
  return std::string(t.data(), t.len());
}

// "1\n2\n...n\n", what `seq 1 n` prints.
std::string seq(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += std::to_string(i) + "\n";
  return out;
}

enum class Road { Spawn, Fork };

Command& on(Command& c, Road r) {
  if (r == Road::Fork) c.pre_exec([] { return io::Result<kelm::Unit>(kelm::Ok()); });
  return c;
}

}  // namespace

TEST(ProcessInterrupted, StatusAndWaitOnBothRoads) {
  ti::SignalStorm storm(300us);
  for (Road r : {Road::Spawn, Road::Fork}) {
    SCOPED_TRACE(r == Road::Spawn ? "posix_spawn" : "fork");
    Command c("/bin/sh");
    c.arg("-c").arg("sleep 0.05; exit 5");
    auto st = on(c, r).status();
    ASSERT_TRUE(st.is_ok()) << dbg(st.error());
    EXPECT_EQ(st.value().code(), kelm::Some(5));

    Command sleeper("/bin/sleep");
    sleeper.arg("0.05");
    auto child = on(sleeper, r).spawn();
    ASSERT_TRUE(child.is_ok()) << dbg(child.error());
    auto w = child.value().wait();
    ASSERT_TRUE(w.is_ok()) << dbg(w.error());
    EXPECT_TRUE(w.value().success());

    // A program that does not exist: the fork road reads its error through
    // the pipe while signals arrive, and must still report NotFound.
    Command missing("/nonexistent/kelm-no-such-program");
    auto e = on(missing, r).status();
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.error().kind(), io::ErrorKind::NotFound);
  }
  EXPECT_GT(storm.delivered(), 0);
}

TEST(ProcessInterrupted, OutputKeepsEveryByteOfBothStreams) {
  // The child writes in bursts with pauses between them, so the parent's
  // poll loop blocks (and is interrupted) many times on both pipes.
  Command c("/bin/sh");
  c.arg("-c").arg("seq 1 20000; sleep 0.03; seq 1 30000 >&2; sleep 0.03; seq 1 20000; seq 1 5 >&2");
  ti::SignalStorm storm(200us);
  auto out = c.output();
  ASSERT_TRUE(out.is_ok()) << dbg(out.error());
  EXPECT_TRUE(out.value().status.success());
  EXPECT_EQ(s(out.value().stdout.as_slice()), seq(20000) + seq(20000));
  EXPECT_EQ(s(out.value().stderr.as_slice()), seq(30000) + seq(5));
  EXPECT_GT(storm.delivered(), 0);
}

TEST(ProcessInterrupted, WritesIntoAChildsInputAreNotCutShort) {
  // 4 MiB into a child that starts reading only after a pause: `write_all`
  // blocks on the full pipe and is interrupted over and over.
  constexpr usize N = 4 << 20;
  kelm::alloc::vec::Vec<u8> data;
  for (usize i = 0; i < N; ++i) data.push(u8(i * 31 + i / 4093));
  Command wc("/bin/sh");
  wc.arg("-c").arg("sleep 0.05; exec wc -c").stdin(Stdio::piped()).stdout(Stdio::piped());
  auto ch = wc.spawn();
  ASSERT_TRUE(ch.is_ok()) << dbg(ch.error());
  process::Child child = std::move(ch).value();
  {
    ti::SignalStorm storm(200us);
    auto w = child.stdin->write_all(data.as_slice());
    ASSERT_TRUE(w.is_ok()) << dbg(w.error());
    EXPECT_GT(storm.delivered(), 0);
  }
  auto out = std::move(child).wait_with_output();
  ASSERT_TRUE(out.is_ok()) << dbg(out.error());
  EXPECT_EQ(s(out.value().stdout.as_slice()), std::to_string(N) + "\n");
}
