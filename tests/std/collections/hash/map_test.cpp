/*
 * Checks the default hasher against SipHash-1-3 with both keys zero, then how the keys of separate
 * states differ within a thread and across threads. Keys are compared only through the digest of
 * one fixed u64, so an inequality could fail by a 64-bit collision, which is too rare to matter.
 * The last test pins the debug text.
 */
#include "std/src/collections/hash/map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "alloc/src/fmt.hpp"

using namespace kelm;
using kelm::std::collections::DefaultHasher;
using kelm::std::collections::RandomState;

namespace {

::std::string s(const String& x) { return ::std::string(x.data(), x.len()); }

u64 hash_of(const RandomState& state, u64 value) {
  DefaultHasher h = state.build_hasher();
  h.write_u64(value);
  return h.finish();
}

TEST(DefaultHasher, IsSipHash13UnderTheZeroKey) {
  DefaultHasher h;
  EXPECT_EQ(h.finish(), core::hash::SipHasher13::new_with_keys(0, 0).finish());
  // SipHash-1-3 of the empty message under the key (0, 0).
  EXPECT_EQ(h.finish(), 0xd1fba762150c532cull);
  h.write_str("kelm");
  core::hash::SipHasher13 same;
  same.write_str("kelm");
  EXPECT_EQ(h.finish(), same.finish());
}

TEST(RandomState, InstancesOnOneThreadHashDifferently) {
  RandomState a, b;
  EXPECT_NE(hash_of(a, 42), hash_of(b, 42));
  // Every hasher of one state hashes alike, and so do copies.
  RandomState c = a;
  EXPECT_EQ(hash_of(a, 42), hash_of(a, 42));
  EXPECT_EQ(hash_of(c, 42), hash_of(a, 42));
}

TEST(RandomState, EachThreadDrawsItsOwnKeys) {
  u64 here = hash_of(RandomState(), 7);
  u64 there1 = 0, there2 = 0;
  ::std::thread([&] { there1 = hash_of(RandomState(), 7); }).join();
  ::std::thread([&] { there2 = hash_of(RandomState(), 7); }).join();
  // Each thread is joined before its variable is read, so the captured references need no lock.
  EXPECT_NE(here, there1);
  EXPECT_NE(there1, there2);
}

TEST(RandomState, DebugFormsHideTheKey) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", RandomState())), "RandomState { .. }");
  // The form has 18 characters, so width 20 with right alignment puts two spaces in front.
  EXPECT_EQ(s(KELM_FORMAT("{:>20?}|", RandomState())), "  RandomState { .. }|");
  ::std::string d = s(KELM_FORMAT("{:?}", DefaultHasher()));
  EXPECT_EQ(d.substr(0, 45), "DefaultHasher(SipHasher13 { hasher: Hasher { ");
  EXPECT_EQ(d.substr(d.size() - 25), "_marker: PhantomData } })");
}

}  // namespace
