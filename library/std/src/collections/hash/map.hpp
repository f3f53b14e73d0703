// The key source of the hash maps: `RandomState` makes the hashers of one
// map, `DefaultHasher` is the hasher they make.
//
//   RandomState s;                        // fresh keys for one map
//   DefaultHasher h = s.build_hasher();   // SipHash-1-3 under those keys
//   h.write_u64(x);  u64 digest = h.finish();
//
// Every thread draws one random key pair (k0, k1) from the operating system
// the first time it makes a `RandomState`.  The n-th `RandomState` made on
// a thread (counting from 0) gets the key (k0 + n, k1), with wrapping
// addition: instances of one thread all differ, the secret half k1 is the
// thread's, and only the first instance costs a system call.
#pragma once

#include <utility>

#include "core/src/hash/sip.hpp"

namespace kelm::std::collections::hash::map {

/// A thread's keys (k0, k1).
using KeyPair = ::std::pair<u64, u64>;

/// SipHash-1-3; its default (`DefaultHasher()`, also `new`) has the key
/// (0, 0), so its digests are the same in every run.
class DefaultHasher {
 public:
  constexpr DefaultHasher() = default;
  constexpr explicit DefaultHasher(core::hash::SipHasher13 h) : inner(h) {}

  void write(Slice<const u8> msg) { inner.write(msg); }
  void write(const u8* msg, usize len) { inner.write(msg, len); }
  void write_u8(u8 x) { inner.write_u8(x); }
  void write_u16(u16 x) { inner.write_u16(x); }
  void write_u32(u32 x) { inner.write_u32(x); }
  void write_u64(u64 x) { inner.write_u64(x); }
  void write_usize(usize x) { inner.write_usize(x); }
  void write_str(Str s) { inner.write_str(s); }
  u64 finish() const { return inner.finish(); }

  core::hash::SipHasher13 inner;
};

/// The key of one hash map (also `new` and `default`): see the top of this
/// file for how it is derived.  Copies hash alike.
class RandomState {
 public:
  RandomState();

  /// A fresh hasher keyed with this state's key.
  DefaultHasher build_hasher() const {
    return DefaultHasher(core::hash::SipHasher13::new_with_keys(k0_, k1_));
  }

 private:
  u64 k0_;
  u64 k1_;
};

static_assert(core::hash::Hasher<DefaultHasher>);
static_assert(core::hash::BuildHasher<RandomState>);

}  // namespace kelm::std::collections::hash::map

namespace kelm::std::collections {
using hash::map::DefaultHasher;
using hash::map::RandomState;
}  // namespace kelm::std::collections

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::collections::DefaultHasher> {
  static Result fmt(const ::kelm::std::collections::DefaultHasher& h, Formatter& f);
};
/// Never shows the key.
template <>
struct Debug<::kelm::std::collections::RandomState> {
  static Result fmt(const ::kelm::std::collections::RandomState&, Formatter& f);
};
}  // namespace kelm::core::fmt
