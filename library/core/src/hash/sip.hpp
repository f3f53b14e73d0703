// SipHash, the keyed hash of the library's hash maps.
//
//   SipHasher13 h = SipHasher13::new_with_keys(k0, k1);
//   h.write(bytes);  h.write_u64(x);
//   u64 digest = h.finish();
//
// `SipHasher13` runs one compression round per 8-byte block and three
// finalisation rounds, `SipHasher24` two and four (the original strength);
// `SipHasher` is the older public name of the 2-4 variant.  A default
// constructed hasher has the key (0, 0).  Input is consumed as
// little-endian 64-bit words, so the digest depends only on the bytes
// written, not on how they were split between calls.  Everything is inline:
// hashing a short key is a few dozen instructions in the caller.
#pragma once

#include <cstring>

#include "core/src/fmt/builders.hpp"
#include "core/src/hash/mod.hpp"
#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::hash::sip {

/// The four state words.  They are declared v0, v2, v1, v3 because the
/// rounds combine v0 with v2 and v1 with v3, so each pair sits together.
struct State {
  u64 v0;
  u64 v2;
  u64 v1;
  u64 v3;
};

constexpr u64 rotl(u64 x, int b) { return (x << b) | (x >> (64 - b)); }

constexpr void sip_round(State& s) {
  s.v0 += s.v1;
  s.v1 = rotl(s.v1, 13);
  s.v1 ^= s.v0;
  s.v0 = rotl(s.v0, 32);
  s.v2 += s.v3;
  s.v3 = rotl(s.v3, 16);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  s.v3 = rotl(s.v3, 21);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  s.v1 = rotl(s.v1, 17);
  s.v1 ^= s.v2;
  s.v2 = rotl(s.v2, 32);
}

struct Sip13Rounds {
  static constexpr void c_rounds(State& s) { sip_round(s); }
  static constexpr void d_rounds(State& s) {
    sip_round(s);
    sip_round(s);
    sip_round(s);
  }
};

struct Sip24Rounds {
  static constexpr void c_rounds(State& s) {
    sip_round(s);
    sip_round(s);
  }
  static constexpr void d_rounds(State& s) {
    sip_round(s);
    sip_round(s);
    sip_round(s);
    sip_round(s);
  }
};

/// Marks which rounds a `Hasher` runs; it holds nothing.
template <class S>
struct PhantomRounds {};

namespace detail {
inline u64 load_u64_le(const u8* p) {
  u64 x;
  ::std::memcpy(&x, p, 8);
  return x;  // the library's targets are little-endian
}
/// The `len` (< 8) bytes at `p` as the low bytes of a little-endian word.
inline u64 u8to64_le(const u8* p, usize len) {
  usize i = 0;
  u64 out = 0;
  if (i + 3 < len) {
    u32 w;
    ::std::memcpy(&w, p + i, 4);
    out = w;
    i += 4;
  }
  if (i + 1 < len) {
    u16 w;
    ::std::memcpy(&w, p + i, 2);
    out |= static_cast<u64>(w) << (i * 8);
    i += 2;
  }
  if (i < len) {
    out |= static_cast<u64>(p[i]) << (i * 8);
  }
  return out;
}
}  // namespace detail

/// The SipHash state machine, generic over its rounds.
template <class S>
class Hasher {
 public:
  /// The key (0, 0).
  constexpr Hasher() : Hasher(0, 0) {}
  constexpr Hasher(u64 key0, u64 key1)
      : k0(key0), k1(key1), length(0), state{0, 0, 0, 0}, tail(0), ntail(0), _marker() {
    reset();
  }

  /// Back to the state after construction with the same key.
  constexpr void reset() {
    length = 0;
    state.v0 = k0 ^ 0x736f6d6570736575ull;
    state.v1 = k1 ^ 0x646f72616e646f6dull;
    state.v2 = k0 ^ 0x6c7967656e657261ull;
    state.v3 = k1 ^ 0x7465646279746573ull;
    tail = 0;
    ntail = 0;
  }

  void write(Slice<const u8> msg) { write(msg.as_ptr(), msg.len()); }

  void write(const u8* msg, usize len) {
    length += len;
    usize i = 0;
    if (ntail != 0) {
      // Complete the pending word first.
      usize needed = 8 - ntail;
      usize take = len < needed ? len : needed;
      tail |= detail::u8to64_le(msg, take) << (8 * ntail);
      if (len < needed) {
        ntail += len;
        return;
      }
      compress(state, tail);
      i = needed;
    }
    // The state lives in locals while the words go through: `msg` may alias
    // anything, and stores to members would force reloads.
    State s = state;
    usize left = (len - i) & 7;
    for (usize end = len - left; i < end; i += 8) compress(s, detail::load_u64_le(msg + i));
    state = s;
    tail = detail::u8to64_le(msg + i, left);
    ntail = left;
  }

  /// An integer as its little-endian bytes, without the general loop.
  template <class I>
  void short_write(I value) {
    static_assert(sizeof(I) <= 8);
    constexpr usize size = sizeof(I);
    u64 x = static_cast<u64>(value);
    if constexpr (size < 8) x &= (u64(1) << (8 * size)) - 1;
    length += size;
    usize needed = 8 - ntail;
    tail |= x << (8 * ntail);
    if (size < needed) {
      ntail += size;
      return;
    }
    compress(state, tail);
    ntail = size - needed;
    tail = needed < 8 ? x >> (8 * needed) : 0;
  }
  void write_u8(u8 x) { short_write(x); }
  void write_u16(u16 x) { short_write(x); }
  void write_u32(u32 x) { short_write(x); }
  void write_u64(u64 x) { short_write(x); }
  void write_usize(usize x) { short_write(x); }
  /// The bytes of `s` followed by 0xFF, so that consecutive strings stay
  /// apart ("ab", "c" hashes unlike "a", "bc").
  void write_str(Str s) {
    write(reinterpret_cast<const u8*>(s.as_ptr()), s.len());
    write_u8(0xff);
  }

  /// The digest of everything written so far; the hasher is unchanged.
  u64 finish() const {
    State s = state;
    u64 b = ((static_cast<u64>(length) & 0xff) << 56) | tail;
    s.v3 ^= b;
    S::c_rounds(s);
    s.v0 ^= b;
    s.v2 ^= 0xff;
    S::d_rounds(s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }

  u64 k0;
  u64 k1;
  /// Bytes hashed so far.
  usize length;
  State state;
  /// Up to seven bytes not yet compressed, as the low bytes of a word.
  u64 tail;
  /// The count of bytes in `tail`.
  usize ntail;
  [[no_unique_address]] PhantomRounds<S> _marker;

 private:
  static void compress(State& s, u64 m) {
    s.v3 ^= m;
    S::c_rounds(s);
    s.v0 ^= m;
  }
};

/// SipHash-1-3.
class SipHasher13 {
 public:
  constexpr SipHasher13() = default;
  static constexpr SipHasher13 new_with_keys(u64 key0, u64 key1) { return SipHasher13(key0, key1); }
  void write(Slice<const u8> msg) { hasher.write(msg); }
  void write(const u8* msg, usize len) { hasher.write(msg, len); }
  void write_u8(u8 x) { hasher.write_u8(x); }
  void write_u16(u16 x) { hasher.write_u16(x); }
  void write_u32(u32 x) { hasher.write_u32(x); }
  void write_u64(u64 x) { hasher.write_u64(x); }
  void write_usize(usize x) { hasher.write_usize(x); }
  void write_str(Str s) { hasher.write_str(s); }
  u64 finish() const { return hasher.finish(); }

  Hasher<Sip13Rounds> hasher;

 private:
  constexpr SipHasher13(u64 key0, u64 key1) : hasher(key0, key1) {}
};

/// SipHash-2-4.
class SipHasher24 {
 public:
  constexpr SipHasher24() = default;
  static constexpr SipHasher24 new_with_keys(u64 key0, u64 key1) { return SipHasher24(key0, key1); }
  void write(Slice<const u8> msg) { hasher.write(msg); }
  void write(const u8* msg, usize len) { hasher.write(msg, len); }
  void write_u8(u8 x) { hasher.write_u8(x); }
  void write_u16(u16 x) { hasher.write_u16(x); }
  void write_u32(u32 x) { hasher.write_u32(x); }
  void write_u64(u64 x) { hasher.write_u64(x); }
  void write_usize(usize x) { hasher.write_usize(x); }
  void write_str(Str s) { hasher.write_str(s); }
  u64 finish() const { return hasher.finish(); }

  Hasher<Sip24Rounds> hasher;

 private:
  constexpr SipHasher24(u64 key0, u64 key1) : hasher(key0, key1) {}
};

}  // namespace kelm::core::hash::sip

namespace kelm::core::hash {

using sip::SipHasher13;
using sip::SipHasher24;

/// SipHash-2-4 under its older public name; prefer `SipHasher13` for speed
/// or `SipHasher24` to say which variant is meant.
class SipHasher {
 public:
  constexpr SipHasher() = default;
  static constexpr SipHasher new_with_keys(u64 key0, u64 key1) { return SipHasher(SipHasher24::new_with_keys(key0, key1)); }
  void write(Slice<const u8> msg) { inner.write(msg); }
  void write(const u8* msg, usize len) { inner.write(msg, len); }
  void write_u8(u8 x) { inner.write_u8(x); }
  void write_u16(u16 x) { inner.write_u16(x); }
  void write_u32(u32 x) { inner.write_u32(x); }
  void write_u64(u64 x) { inner.write_u64(x); }
  void write_usize(usize x) { inner.write_usize(x); }
  void write_str(Str s) { inner.write_str(s); }
  u64 finish() const { return inner.finish(); }

  SipHasher24 inner;

 private:
  constexpr explicit SipHasher(SipHasher24 h) : inner(h) {}
};

static_assert(Hasher<SipHasher13> && Hasher<SipHasher24> && Hasher<SipHasher>);

}  // namespace kelm::core::hash

namespace kelm::core::fmt {

template <>
struct Debug<hash::sip::State> {
  static Result fmt(const hash::sip::State& s, Formatter& f);
};
template <>
struct Debug<hash::sip::Sip13Rounds> {
  static Result fmt(const hash::sip::Sip13Rounds&, Formatter& f);
};
template <>
struct Debug<hash::sip::Sip24Rounds> {
  static Result fmt(const hash::sip::Sip24Rounds&, Formatter& f);
};
/// A marker prints as the zero-sized marker it stands for.
template <class S>
struct Debug<hash::sip::PhantomRounds<S>> {
  static Result fmt(const hash::sip::PhantomRounds<S>&, Formatter& f) { return f.pad("PhantomData"); }
};
template <class S>
struct Debug<hash::sip::Hasher<S>> {
  static Result fmt(const hash::sip::Hasher<S>& h, Formatter& f) {
    return f.debug_struct("Hasher")
        .field("k0", h.k0)
        .field("k1", h.k1)
        .field("length", h.length)
        .field("state", h.state)
        .field("tail", h.tail)
        .field("ntail", h.ntail)
        .field("_marker", h._marker)
        .finish();
  }
};
template <>
struct Debug<hash::SipHasher13> {
  static Result fmt(const hash::SipHasher13& h, Formatter& f);
};
template <>
struct Debug<hash::SipHasher24> {
  static Result fmt(const hash::SipHasher24& h, Formatter& f);
};
template <>
struct Debug<hash::SipHasher> {
  static Result fmt(const hash::SipHasher& h, Formatter& f);
};

}  // namespace kelm::core::fmt
