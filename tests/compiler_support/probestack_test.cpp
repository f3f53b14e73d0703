// The stack probe on a stack of its own whose pages below the top are
// inaccessible: a fault handler records each page the probe touches (and
// then makes it accessible), which shows the order of the touches; a
// harness checks that every register survives the call.
#include "compiler_support/src/probestack.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "core/src/primitive.hpp"

extern "C" void kelm_test_probe_harness(const kelm::u64* in, kelm::u64* out, void* stack_top, void* probe);

using namespace kelm;

namespace {

constexpr usize PAGE = 4096;
constexpr usize PAGES = 64;

// Written by the fault handler only.
u8* g_region = nullptr;
usize g_fault_pages[PAGES * 2];
usize g_fault_count = 0;

void on_fault(int, siginfo_t* info, void*) {
  auto* addr = static_cast<u8*>(info->si_addr);
  if (addr < g_region || addr >= g_region + PAGES * PAGE || g_fault_count == PAGES * 2) {
    ::signal(SIGSEGV, SIG_DFL);  // not ours: fault again, for real
    return;
  }
  const usize page = usize(addr - g_region) / PAGE;
  g_fault_pages[g_fault_count++] = page;
  ::mprotect(g_region + page * PAGE, PAGE, PROT_READ | PROT_WRITE);
}

class ProbeStack : public ::testing::Test {
 protected:
  void SetUp() override {
    alt_stack_.resize(256 * 1024);
    stack_t ss{};
    ss.ss_sp = alt_stack_.data();
    ss.ss_size = alt_stack_.size();
    ASSERT_EQ(::sigaltstack(&ss, &old_ss_), 0);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGSEGV, &sa, &old_sa_), 0);
  }
  void TearDown() override {
    ::sigaction(SIGSEGV, &old_sa_, nullptr);
    ::sigaltstack(&old_ss_, nullptr);
  }

  // Runs the probe for `frame` bytes on a fresh stack whose top page alone
  // is accessible; returns the pages touched, in order, numbered from the
  // top (1 = the first page below the top page).
  std::vector<usize> probe(u64 frame, u64 flags) {
    void* mem = ::mmap(nullptr, PAGES * PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mem, MAP_FAILED);
    g_region = static_cast<u8*>(mem);
    ::mprotect(g_region + (PAGES - 1) * PAGE, PAGE, PROT_READ | PROT_WRITE);
    g_fault_count = 0;
    u8* top = g_region + PAGES * PAGE - 64;

    u64 in[16], out[17] = {};
    for (int i = 0; i < 15; ++i) in[i] = 0x0101010101010101ull * u64(i + 1) ^ 0xA5A5000000005A5Aull;
    in[0] = frame;
    in[15] = flags;
    kelm_test_probe_harness(in, out, top, reinterpret_cast<void*>(&__kelm_probestack));

    const char* names[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "r8",
                           "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(out[i], in[i]) << names[i] << " changed for frame " << frame;
    // The status flags (CF, PF, AF, ZF, SF, OF).
    EXPECT_EQ(out[15] & 0x8D5, flags & 0x8D5) << "flags changed for frame " << frame;
    // The harness's stack pointer after the call: 24 bytes below the top.
    EXPECT_EQ(out[16], reinterpret_cast<u64>(top - 24));

    std::vector<usize> pages;
    for (usize i = 0; i < g_fault_count; ++i) pages.push_back(PAGES - 1 - g_fault_pages[i]);
    ::munmap(mem, PAGES * PAGE);
    return pages;
  }

 private:
  std::vector<u8> alt_stack_;
  stack_t old_ss_{};
  struct sigaction old_sa_ {};
};

// The frame that the caller will allocate after the probe lies below the
// harness's stack pointer at the call (24 bytes below the top).  Every page
// it reaches into must have been touched, from the top down, each once.
void expect_pages_in_order(const std::vector<usize>& pages, u64 frame) {
  const usize top_offset = 64 + 24;  // from the top page's end down to the pointer at the call
  const usize deepest = (top_offset + frame - 1) / PAGE;  // the lowest frame byte's page below the top one
  ASSERT_GE(pages.size(), deepest) << "frame " << frame;
  ASSERT_LE(pages.size(), deepest + 1) << "frame " << frame;
  for (usize i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i], i + 1) << "touch " << i << " of frame " << frame;
}

TEST_F(ProbeStack, TouchesEveryPageInOrderAndPreservesEveryRegister) {
  const u64 frames[] = {8, 100, 2000, 4095, 4096, 4097, 8192, 3 * 4096 + 123, 20 * 4096, 40 * 4096 + 8};
  for (u64 flags : {u64(0x202), u64(0x202 | 0x8D5)})
    for (u64 frame : frames) expect_pages_in_order(probe(frame, flags), frame);
}

TEST_F(ProbeStack, SmallFrameWithinTheTopPageTouchesNothingBelow) {
  EXPECT_TRUE(probe(100, 0x202).empty());
  EXPECT_EQ(probe(PAGE, 0x202).size(), 1u);
}

}  // namespace
