// Cow: borrowed until written, then owned.
#include "alloc/src/borrow.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/prelude.hpp"

using namespace kelm;

namespace {
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(Cow, CopiesOnFirstWriteOnly) {
  static const char text[] = "guest";
  Cow<Str> name = Cow<Str>::Borrowed(Str(text));
  EXPECT_TRUE(name.is_borrowed());
  // Equal addresses show that borrowing copied nothing; after the first `to_mut` the address must
  // differ, because the static text cannot be written to.
  EXPECT_EQ(name.get().data(), text);
  name.to_mut().push_str("!");
  EXPECT_TRUE(name.is_owned());
  EXPECT_NE(name.get().data(), text);
  name.to_mut().push_str("?");
  // The same value is printed twice: `{}` gives the bare text, `{:?}` adds the quotes.
  EXPECT_EQ(s(KELM_FORMAT("{} {:?}", name, name)), "guest!? \"guest!?\"");
  String owned = std::move(name).into_owned();
  EXPECT_EQ(s(owned), "guest!?");
}

TEST(Cow, OwnedSlicesAndComparison) {
  const int items[] = {1, 2};
  Cow<Slice<const int>> b = Cow<Slice<const int>>::Borrowed(Slice<const int>(items));
  Cow<Slice<const int>> o = Cow<Slice<const int>>::Owned(Vec<int>::from({1, 2}));
  // Equality looks at the elements, not at who owns them, so a borrowed and an owned slice of 1, 2
  // compare equal until 3 is pushed.
  EXPECT_TRUE(b == o);
  o.to_mut().push(3);
  EXPECT_FALSE(b == o);
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?}", b, o)), "[1, 2] [1, 2, 3]");
  Cow<Slice<const int>> moved = std::move(o);
  EXPECT_EQ(moved.get().len(), 3u);
  Cow<Slice<const int>> c = moved.clone();
  EXPECT_TRUE(c.is_owned());
  EXPECT_EQ(std::move(b).into_owned().len(), 2u);
}
