// Box: ownership, conversion to a base or to `Box<Any>`, and release.
#include "alloc/src/boxed.hpp"

#include <gtest/gtest.h>

#include "alloc/src/prelude.hpp"

using namespace kelm;

namespace {
int g_destroyed = 0;
struct First {
  virtual ~First() = default;
  long a = 1;
};
struct Second {
  virtual ~Second() { ++g_destroyed; }
  long b = 2;
};
struct Both : First, Second {
  ~Both() override { ++g_destroyed; }
  long c = 3;
};
}  // namespace

TEST(Box, ConversionToASecondBaseReleasesTheWholeObject) {
  g_destroyed = 0;
  {
    Box<Both> both = Box<Both>::make();
    Box<Second> base(::std::move(both));
    EXPECT_EQ(base->b, 2);
    EXPECT_TRUE(base.type_id() == TypeId::of<Both>());
  }
  // Both destructors ran, and the block was freed at its own address (the
  // sanitizer build checks the latter).
  EXPECT_EQ(g_destroyed, 2);
}

TEST(Box, AnyDowncastsByTypeIdentity) {
  g_destroyed = 0;
  {
    Box<Second> base(Box<Both>::make());
    Box<Any> any(::std::move(base));
    EXPECT_TRUE(any.is<Both>());
    EXPECT_FALSE(any.is<Second>());
    ASSERT_NE(any.downcast_ref<Both>(), nullptr);
    EXPECT_EQ(any.downcast_ref<Both>()->c, 3);
    auto wrong = ::std::move(any).downcast<int>();
    ASSERT_TRUE(wrong.is_err());
    auto right = ::std::move(wrong).error().downcast<Both>();
    ASSERT_TRUE(right.is_ok());
    EXPECT_EQ(right.value()->a, 1);
  }
  EXPECT_EQ(g_destroyed, 2);
  Box<Any> n = Box<Any>::make(41);
  EXPECT_EQ(*n.downcast_ref<int>(), 41);
}
