/*
 * Checks functions looked up by name at run time: a present one is called through the slot, an
 * absent one yields -1 with `errno` set to ENOSYS. The slots are static and keep their answer, so
 * a test that needs another result replaces or resets it.
 */
#include "std/src/sys/unix/weak.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

using kelm::std::sys::unix::weak::Weak;

namespace {

int fake_strlen_like(const char*) { return 42; }

TEST(Weak, FindsPresentFunctionsAndCachesTheAnswer) {
  static Weak<kelm::usize (*)(const char*)> STRLEN("strlen");
  auto f = STRLEN.get();
  ASSERT_TRUE(f.is_some());
  EXPECT_EQ((*f)("abcd"), 4u);
  EXPECT_EQ(STRLEN.call("xyz"), 3u);
  // Threads racing the first lookup all see the same address.
  static Weak<kelm::usize (*)(const char*)> RACED("strlen");
  std::vector<std::thread> threads;
  std::vector<void*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &seen] { seen[i] = reinterpret_cast<void*>(*RACED.get()); });
  // Each thread writes its own element, so no lock is needed; the joins make the results visible
  // here.
  for (auto& t : threads) t.join();
  for (void* p : seen) EXPECT_EQ(p, reinterpret_cast<void*>(*f));
}

TEST(Weak, AbsentFunctionsFailWithEnosys) {
  static Weak<int (*)(int, int, const char*, kelm::u32)> MISSING("kelm_no_such_function_anywhere");
  EXPECT_TRUE(MISSING.get().is_none());
  // Zeroed first, so that ENOSYS can only come from the call.
  errno = 0;
  EXPECT_EQ(MISSING.call(1, 2, "x", 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  // A name with a zero byte before its end is never looked up.
  static Weak<kelm::usize (*)(const char*)> CUT("strlen\0x");
  EXPECT_TRUE(CUT.get().is_none());
}

TEST(Weak, TestHooksReplaceAndForgetTheAnswer) {
  static Weak<int (*)(const char*)> SLOT("kelm_no_such_function_anywhere");
  SLOT.set_for_test(&fake_strlen_like);
  EXPECT_EQ(SLOT.call("x"), 42);
  SLOT.set_for_test(nullptr);
  errno = 0;
  EXPECT_EQ(SLOT.call("x"), -1);
  EXPECT_EQ(errno, ENOSYS);
  // Forgetting the null override brings back a real lookup, which finds nothing under this name
  // either.
  SLOT.reset_for_test();
  EXPECT_TRUE(SLOT.get().is_none());
}

}  // namespace
