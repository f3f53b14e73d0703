// Barrier: one leader per generation, reuse across many generations, no
// thread released before its whole party arrived.
#include "std/src/sync/barrier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/prelude.hpp"

using kelm::String;
using kelm::usize;
namespace ksync = kelm::std::sync;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(Barrier, ZeroOrOneThreadsLeadAtOnce) {
  ksync::Barrier zero(0), one(1);
  EXPECT_TRUE(zero.wait().is_leader());
  EXPECT_TRUE(one.wait().is_leader());
  EXPECT_TRUE(one.wait().is_leader());
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?}", one, one.wait())), "Barrier { .. } BarrierWaitResult { is_leader: true }");
}

TEST(Barrier, ExactlyOneLeaderPerGenerationAcrossManyGenerations) {
  constexpr usize N = 8, GENERATIONS = 3'000;
  ksync::Barrier b(N);
  std::vector<std::atomic<usize>> arrived(GENERATIONS);
  std::vector<std::atomic<usize>> leaders(GENERATIONS);
  std::atomic<bool> early{false};
  std::vector<std::thread> ts;
  for (usize t = 0; t < N; ++t)
    ts.emplace_back([&] {
      for (usize g = 0; g < GENERATIONS; ++g) {
        arrived[g].fetch_add(1);
        const bool leader = b.wait().is_leader();
        // Released only once the whole party of this generation is in.
        if (arrived[g].load() != N) early = true;
        if (leader) leaders[g].fetch_add(1);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(early.load());
  for (usize g = 0; g < GENERATIONS; ++g) ASSERT_EQ(leaders[g].load(), 1u) << "generation " << g;
}
