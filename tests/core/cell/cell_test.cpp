// Borrow checking of `RefCell` and the texts of its errors.
#include "core/src/cell.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
using kelm::core::cell::BorrowError;
using kelm::core::cell::BorrowMutError;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

// The line check uses __LINE__ - 4, so the borrow_mut call must stay exactly four lines above that
// expectation. A line added between them, even a comment, breaks the test.
TEST(RefCell, ConflictingBorrowsPanicAtTheCaller) {
  auto mut_while_shared = test::catch_panic([] {
    RefCell<int> c(1);
    auto r = c.borrow();
    auto w = c.borrow_mut();
  });
  ASSERT_TRUE(mut_while_shared);
  EXPECT_EQ(mut_while_shared->message, "already borrowed: BorrowMutError");
  EXPECT_EQ(mut_while_shared->line, static_cast<u32>(__LINE__ - 4));
  EXPECT_TRUE(ends_with(mut_while_shared->file, "cell_test.cpp"));

  auto shared_while_mut = test::catch_panic([] {
    RefCell<int> c(1);
    auto w = c.borrow_mut();
    auto r = c.borrow();
  });
  ASSERT_TRUE(shared_while_mut);
  EXPECT_EQ(shared_while_mut->message, "already mutably borrowed: BorrowError");

  // Replacing the value needs exclusive access, so it conflicts with the live guard. The message
  // follows the borrow that was asked for: a failed mutable one says "already borrowed" even when
  // the holder is mutable.
  auto two_mut = test::catch_panic([] {
    RefCell<int> c(1);
    auto w = c.borrow_mut();
    (void)c.replace(2);
  });
  ASSERT_TRUE(two_mut);
  EXPECT_EQ(two_mut->message, "already borrowed: BorrowMutError");
}

TEST(RefCell, BorrowsAreReleasedAndTryFormsReportErrors) {
  // The guards release their borrow when their block ends. Without the inner scopes the later
  // borrows would conflict.
  RefCell<int> c(1);
  {
    auto a = c.borrow();
    auto b = c.borrow();
    EXPECT_EQ(*a + *b, 2);
    EXPECT_TRUE(c.try_borrow_mut().is_err());
  }
  {
    auto w = c.borrow_mut();
    *w = 5;
    EXPECT_TRUE(c.try_borrow().is_err());
    EXPECT_TRUE(c.try_borrow_mut().is_err());
  }
  // The temporary guard dies at the end of this statement, which is why the replace below
  // succeeds. It returns the old value.
  EXPECT_EQ(*c.borrow(), 5);
  EXPECT_EQ(c.replace(6), 5);
}

TEST(RefCell, ErrorTextsAndDebugForms) {
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", BorrowError{}, BorrowError{})), "already mutably borrowed|BorrowError");
  EXPECT_EQ(s(KELM_FORMAT("{}|{:?}", BorrowMutError{}, BorrowMutError{})), "already borrowed|BorrowMutError");
  // The text has 16 characters, so width 18 adds two spaces.
  EXPECT_EQ(s(KELM_FORMAT("[{:>18}]", BorrowMutError{})), "[  already borrowed]");
  EXPECT_TRUE(BorrowError::description() == Str("already mutably borrowed"));
  EXPECT_TRUE(BorrowMutError::description() == Str("already borrowed"));

  RefCell<int> c(3);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", c)), "RefCell { value: 3 }");
  // While this guard lives, Debug prints a placeholder instead of panicking.
  auto w = c.borrow_mut();
  EXPECT_EQ(s(KELM_FORMAT("{:?}", c)), "RefCell { value: <borrowed> }");
  Cell<int> plain(4);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", plain)), "Cell { value: 4 }");
}
