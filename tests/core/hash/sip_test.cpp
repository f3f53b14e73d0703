/*
 * Checks the SipHash hashers against two tables of known digests and against a plain second
 * implementation. The tables cover one key and messages of 0 to 63 bytes; they also confirm the
 * reference, which then supplies expected values for random keys, lengths and write patterns.
 * Messages are fed through hash_in_pieces, so that buffering of partial words between writes is
 * exercised. The remaining tests look at the hasher's own state: finish and reset, string
 * termination, initial values, field layout and debug text.
 */
#include "core/src/hash/sip.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"

using namespace kelm;
using core::hash::SipHasher;
using core::hash::SipHasher13;
using core::hash::SipHasher24;

namespace {

// The unnamed namespace keeps this helper local, so other test sources can define a function of
// the same name without a clash at link time.
std::string s(const String& x) { return std::string(x.data(), x.len()); }

// The authors' published SipHash-2-4 outputs for the key 00 01 .. 0f and the
// messages 00 01 .. n-1 (n = 0..63), each read as a little-endian word.
// Reproduced on this machine with OpenSSL's SipHash MAC.
constexpr u64 VECTORS_24[64] = {
    0x726fdb47dd0e0e31ull,
    0x74f839c593dc67fdull,
    0x0d6c8009d9a94f5aull,
    0x85676696d7fb7e2dull,
    0xcf2794e0277187b7ull,
    0x18765564cd99a68dull,
    0xcbc9466e58fee3ceull,
    0xab0200f58b01d137ull,
    0x93f5f5799a932462ull,
    0x9e0082df0ba9e4b0ull,
    0x7a5dbbc594ddb9f3ull,
    0xf4b32f46226bada7ull,
    0x751e8fbc860ee5fbull,
    0x14ea5627c0843d90ull,
    0xf723ca908e7af2eeull,
    0xa129ca6149be45e5ull,
    0x3f2acc7f57c29bdbull,
    0x699ae9f52cbe4794ull,
    0x4bc1b3f0968dd39cull,
    0xbb6dc91da77961bdull,
    0xbed65cf21aa2ee98ull,
    0xd0f2cbb02e3b67c7ull,
    0x93536795e3a33e88ull,
    0xa80c038ccd5ccec8ull,
    0xb8ad50c6f649af94ull,
    0xbce192de8a85b8eaull,
    0x17d835b85bbb15f3ull,
    0x2f2e6163076bcfadull,
    0xde4daaaca71dc9a5ull,
    0xa6a2506687956571ull,
    0xad87a3535c49ef28ull,
    0x32d892fad841c342ull,
    0x7127512f72f27cceull,
    0xa7f32346f95978e3ull,
    0x12e0b01abb051238ull,
    0x15e034d40fa197aeull,
    0x314dffbe0815a3b4ull,
    0x027990f029623981ull,
    0xcadcd4e59ef40c4dull,
    0x9abfd8766a33735cull,
    0x0e3ea96b5304a7d0ull,
    0xad0c42d6fc585992ull,
    0x187306c89bc215a9ull,
    0xd4a60abcf3792b95ull,
    0xf935451de4f21df2ull,
    0xa9538f0419755787ull,
    0xdb9acddff56ca510ull,
    0xd06c98cd5c0975ebull,
    0xe612a3cb9ecba951ull,
    0xc766e62cfcadaf96ull,
    0xee64435a9752fe72ull,
    0xa192d576b245165aull,
    0x0a8787bf8ecb74b2ull,
    0x81b3e73d20b49b6full,
    0x7fa8220ba3b2eceaull,
    0x245731c13ca42499ull,
    0xb78dbfaf3a8d83bdull,
    0xea1ad565322a1a0bull,
    0x60e61c23a3795013ull,
    0x6606d7e446282b93ull,
    0x6ca4ecb15c5f91e1ull,
    0x9f626da15c9625f3ull,
    0xe51b38608ef25f57ull,
    0x958a324ceb064572ull,
};

// SipHash-1-3 over the same keys and messages, from OpenSSL's SipHash MAC
// with one compression and three finalisation rounds (an implementation
// independent of ours and of the reference below).
constexpr u64 VECTORS_13[64] = {
    0xabac0158050fc4dcull,
    0xc9f49bf37d57ca93ull,
    0x82cb9b024dc7d44dull,
    0x8bf80ab8e7ddf7fbull,
    0xcf75576088d38328ull,
    0xdef9d52f49533b67ull,
    0xc50d2b50c59f22a7ull,
    0xd3927d989bb11140ull,
    0x369095118d299a8eull,
    0x25a48eb36c063de4ull,
    0x79de85ee92ff097full,
    0x70c118c1f94dc352ull,
    0x78a384b157b4d9a2ull,
    0x306f760c1229ffa7ull,
    0x605aa111c0f95d34ull,
    0xd320d86d2a519956ull,
    0xcc4fdd1a7d908b66ull,
    0x9cf2689063dbd80cull,
    0x8ffc389cb473e63eull,
    0xf21f9de58d297d1cull,
    0xc0dc2f46a6cce040ull,
    0xb992abfe2b45f844ull,
    0x7ffe7b9ba320872eull,
    0x525a0e7fdae6c123ull,
    0xf464aeb267349c8cull,
    0x45cd5928705b0979ull,
    0x3a3e35e3ca9913a5ull,
    0xa91dc74e4ade3b35ull,
    0xfb0bed02ef6cd00dull,
    0x88d93cb44ab1e1f4ull,
    0x540f11d643c5e663ull,
    0x2370dd1f8c21d1bcull,
    0x81157b6c16a7b60dull,
    0x4d54b9e57a8ff9bfull,
    0x759f12781f2a753eull,
    0xcea1a3bebf186b91ull,
    0x2cf508d3ada26206ull,
    0xb6101c2da3c33057ull,
    0xb3f47496ae3a36a1ull,
    0x626b57547b108392ull,
    0xc1d2363299e41531ull,
    0x667cc1923f1ad944ull,
    0x65704ffec8138825ull,
    0x24f280d1c28949a6ull,
    0xc2ca1cedfaf8876bull,
    0xc2164bfc9f042196ull,
    0xa16e9c9368b1d623ull,
    0x49fb169c8b5114fdull,
    0x9f3143f8df074c46ull,
    0xc6fdaf2412cc86b3ull,
    0x7eaf49d10a52098full,
    0x1cf313559d292f9aull,
    0xc44a30dda2f41f12ull,
    0x36fae98943a71ed0ull,
    0x318fb34c73f0bce6ull,
    0xa27abf3670a7e980ull,
    0xb4bcc0db243c6d75ull,
    0x23f8d852fdb71513ull,
    0x8f035f4da67d8a08ull,
    0xd89cd0e5b7e8f148ull,
    0xf6f4e6bcf7a644eeull,
    0xaec59ad80f1837f2ull,
    0xc3b2f6154b6694e0ull,
    0x9d199062b7bbb3a8ull,
};

// A reference SipHash written plainly from the published algorithm: the
// message padded to whole words in a byte vector, the state in an array.
u64 reference_siphash(int c, int d, u64 k0, u64 k1, const std::vector<u8>& msg) {
  // Each key word goes into two state words, k0 into v[0] and v[2], k1 into v[1] and v[3]. With a
  // zero key the constants remain as they are.
  u64 v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
              k1 ^ 0x7465646279746573ull};
  // The rotation count must lie between 1 and 63, since a count of 0 would shift by 64, which is
  // undefined. The rounds use 13 to 32.
  auto rotl = [](u64 x, int b) { return (x << b) | (x >> (64 - b)); };
  // The lambda changes v in place through its reference capture. The statements depend on each
  // other's results, so their order is part of the algorithm.
  auto round = [&] {
    v[0] += v[1]; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32);
    v[2] += v[3]; v[3] = rotl(v[3], 16); v[3] ^= v[2];
    v[0] += v[3]; v[3] = rotl(v[3], 21); v[3] ^= v[0];
    v[2] += v[1]; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32);
  };
  // Zeros fill the message up to 7 bytes past a word boundary, and the length modulo 256 takes the
  // last byte. Twenty bytes are padded to 23 and end as three words; an empty message still yields
  // one word.
  std::vector<u8> padded = msg;
  while (padded.size() % 8 != 7) padded.push_back(0);
  padded.push_back(static_cast<u8>(msg.size()));
  for (size_t i = 0; i < padded.size(); i += 8) {
    u64 m = 0;
    // Starting at the highest byte leaves padded[i] in the lowest eight bits, which reads the word
    // as little-endian whatever the byte order of the host.
    for (int j = 7; j >= 0; --j) m = (m << 8) | padded[i + j];
    // The message word enters v[3] before the compression rounds and v[0] after them; both steps
    // are needed for each word, including the last one with the length.
    v[3] ^= m;
    for (int r = 0; r < c; ++r) round();
    v[0] ^= m;
  }
  // This constant separates finalisation from compression, and must be mixed in after the last
  // word and before the d closing rounds.
  v[2] ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// The two halves of the key 00 01 .. 0f, each read as a little-endian word. Both digest tables
// hold for this key only.
constexpr u64 K0 = 0x0706050403020100ull;
constexpr u64 K1 = 0x0f0e0d0c0b0a0908ull;

std::vector<u8> iota(size_t n) {
  std::vector<u8> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<u8>(i);
  return m;
}

// Hashes `msg` in pieces cut at `cuts` (ascending offsets).
template <class H>
u64 hash_in_pieces(H h, const std::vector<u8>& msg, const std::vector<size_t>& cuts) {
  // The hasher was passed by value, so the caller's copy stays as it was. No cut may exceed the
  // message size or fall below the one before it, or the unsigned piece length would wrap.
  size_t at = 0;
  for (size_t cut : cuts) {
    h.write(Slice<const u8>(msg.data() + at, cut - at));
    at = cut;
  }
  // The rest after the last cut is always written, even when it is empty. With no cuts this is the
  // whole message, and for an empty message it is a zero-length write whose pointer may be null.
  h.write(Slice<const u8>(msg.data() + at, msg.size() - at));
  return h.finish();
}

TEST(SipHash, TwoFourMatchesThePublishedVectors) {
  // Lengths 0 to 63 combine every tail of 0 to 7 bytes with 0 to 7 whole words before it.
  for (size_t n = 0; n < 64; ++n) {
    auto msg = iota(n);
    EXPECT_EQ(hash_in_pieces(SipHasher24::new_with_keys(K0, K1), msg, {}), VECTORS_24[n]) << "length " << n;
    // SipHasher must agree with SipHasher24, so it is held to the same table.
    EXPECT_EQ(hash_in_pieces(SipHasher::new_with_keys(K0, K1), msg, {}), VECTORS_24[n]) << "length " << n;
    EXPECT_EQ(reference_siphash(2, 4, K0, K1, msg), VECTORS_24[n]) << "reference, length " << n;
  }
}

TEST(SipHash, OneThreeMatchesIndependentVectors) {
  for (size_t n = 0; n < 64; ++n) {
    auto msg = iota(n);
    // The reference is checked in the same loop, so a failure shows whether the reference, the
    // hasher or both disagree with the table.
    EXPECT_EQ(reference_siphash(1, 3, K0, K1, msg), VECTORS_13[n]) << "reference, length " << n;
    EXPECT_EQ(hash_in_pieces(SipHasher13::new_with_keys(K0, K1), msg, {}), VECTORS_13[n]) << "length " << n;
  }
}

// The digest depends on the bytes alone: every way of cutting a message,
// and integers written whole, must give the reference's value.
TEST(SipHash, AnySplitOfTheInputHashesAlike) {
  std::mt19937_64 rng(1);
  for (int trial = 0; trial < 400; ++trial) {
    u64 k0 = rng(), k1 = rng();
    size_t n = rng() % 150;
    std::vector<u8> msg(n);
    for (auto& b : msg) b = static_cast<u8>(rng());
    std::vector<size_t> cuts;
    // Steps of 1 to 11 bytes give pieces shorter than, equal to and longer than an 8-byte word.
    // With n = 20 and steps 7, 11 and 5 the cuts are 7 and 18, and the pieces have 7, 11 and 2
    // bytes.
    for (size_t at = 0; at < n;) {
      at += 1 + rng() % 11;
      if (at < n) cuts.push_back(at);
    }
    u64 want13 = reference_siphash(1, 3, k0, k1, msg);
    u64 want24 = reference_siphash(2, 4, k0, k1, msg);
    ASSERT_EQ(hash_in_pieces(SipHasher13::new_with_keys(k0, k1), msg, cuts), want13) << trial;
    ASSERT_EQ(hash_in_pieces(SipHasher24::new_with_keys(k0, k1), msg, cuts), want24) << trial;
  }
  // Byte by byte.
  auto msg = iota(63);
  // Cuts at 1 to 62 turn the 63 bytes into 63 writes of one byte each, so every word has to be
  // gathered across writes.
  std::vector<size_t> every;
  for (size_t i = 1; i < msg.size(); ++i) every.push_back(i);
  EXPECT_EQ(hash_in_pieces(SipHasher24::new_with_keys(K0, K1), msg, every), VECTORS_24[63]);
}

TEST(SipHash, IntegerWritesAreTheirLittleEndianBytes) {
  std::mt19937_64 rng(2);
  for (int trial = 0; trial < 300; ++trial) {
    u64 k0 = rng(), k1 = rng();
    SipHasher13 h = SipHasher13::new_with_keys(k0, k1);
    std::vector<u8> bytes;
    int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      u64 x = rng();
      // The width is 1, 2, 4 or 8 bytes. The casts below keep the low bytes of x, the same ones
      // the byte loop appends.
      int width = 1 << (rng() % 4);
      switch (width) {
        case 1: h.write_u8(static_cast<u8>(x)); break;
        case 2: h.write_u16(static_cast<u16>(x)); break;
        case 4: h.write_u32(static_cast<u32>(x)); break;
        default: h.write_u64(x); break;
      }
      // Low byte first: 0x0201 at width 2 adds 01 and then 02.
      for (int b = 0; b < width; ++b) bytes.push_back(static_cast<u8>(x >> (8 * b)));
      // Now and then 0 to 3 loose bytes go in between, so that later integers start at odd offsets
      // and straddle a word boundary. A length of 0 also tests an empty write among others.
      if (rng() % 3 == 0) {
        u8 odd[3] = {static_cast<u8>(rng()), static_cast<u8>(rng()), static_cast<u8>(rng())};
        size_t len = rng() % 4;
        h.write(Slice<const u8>(odd, len));
        bytes.insert(bytes.end(), odd, odd + len);
      }
    }
    ASSERT_EQ(h.finish(), reference_siphash(1, 3, k0, k1, bytes)) << trial;
    // The length counter has to count bytes, not writes, since its low byte becomes part of the
    // last word hashed.
    ASSERT_EQ(h.hasher.length, bytes.size());
  }
}

TEST(SipHash, FinishDoesNotResetAndResetDoes) {
  SipHasher13 h = SipHasher13::new_with_keys(K0, K1);
  auto msg = iota(20);
  h.write(Slice<const u8>(msg.data(), 10));
  // finish is called halfway, and must leave no trace: a second call gives the same digest, and
  // writing the other ten bytes still leads to the digest of the whole 20-byte message.
  u64 first = h.finish();
  EXPECT_EQ(h.finish(), first);
  h.write(Slice<const u8>(msg.data() + 10, 10));
  EXPECT_EQ(h.finish(), VECTORS_13[20]);
  h.hasher.reset();
  // The digest after the reset is that of the empty message under K0 and K1, so reset must discard
  // the data but keep the key.
  EXPECT_EQ(h.finish(), VECTORS_13[0]);
}

TEST(SipHash, StringsAreTerminated) {
  SipHasher13 a, b;
  // Both hashers receive the letters a, b, c in the same order and differ only in where the
  // strings end. The byte 0xff after each string tells them apart; it never occurs in valid UTF-8,
  // so text cannot imitate it.
  a.write_str("ab");
  a.write_str("c");
  b.write_str("a");
  b.write_str("bc");
  EXPECT_NE(a.finish(), b.finish());
  std::vector<u8> bytes = {'a', 'b', 0xff, 'c', 0xff};
  EXPECT_EQ(a.finish(), reference_siphash(1, 3, 0, 0, bytes));
}

TEST(SipHash, DefaultKeyGivesTheInitialisationConstants) {
  // A default hasher has a zero key, and XOR with zero leaves the constants visible in the state.
  core::hash::sip::Hasher<core::hash::sip::Sip13Rounds> h;
  EXPECT_EQ(h.state.v0, 0x736F6D6570736575ull);
  EXPECT_EQ(h.state.v1, 0x646F72616E646F6Dull);
  EXPECT_EQ(h.state.v2, 0x6C7967656E657261ull);
  EXPECT_EQ(h.state.v3, 0x7465646279746573ull);
  EXPECT_EQ(h.length, 0u);
  EXPECT_EQ(h.tail, 0u);
  EXPECT_EQ(h.ntail, 0u);
  EXPECT_EQ(SipHasher13().finish(), reference_siphash(1, 3, 0, 0, {}));
  // The state words are laid out in their pairing order.
  EXPECT_EQ(offsetof(core::hash::sip::State, v2), 8u);
  // v2 comes before v1 in memory, so positional initialisation and the debug text follow the order
  // v0, v2, v1, v3.
  EXPECT_EQ(offsetof(core::hash::sip::State, v1), 16u);
}

TEST(SipHash, DebugForms) {
  // One text serves all three default hashers, because the number of rounds is part of the type
  // and shows up only as PhantomData. The state values are the initial constants in decimal.
  const char* hasher13 =
      "Hasher { k0: 0, k1: 0, length: 0, state: State { v0: 8317987319222330741, v2: 7816392313619706465, "
      "v1: 7237128888997146477, v3: 8387220255154660723 }, tail: 0, ntail: 0, _marker: PhantomData }";
  EXPECT_EQ(s(KELM_FORMAT("{:?}", SipHasher13())), std::string("SipHasher13 { hasher: ") + hasher13 + " }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", SipHasher24())), std::string("SipHasher24 { hasher: ") + hasher13 + " }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", SipHasher())), std::string("SipHasher(SipHasher24 { hasher: ") + hasher13 + " })");

  SipHasher13 h = SipHasher13::new_with_keys(1, 2);
  // The low byte comes first, so the pending bytes are 01 02 03 and the tail reads 0x030201, or
  // 197121. Three bytes do not fill a word, so they stay in the tail with ntail at 3.
  h.write_u16(0x0201);
  h.write_u8(3);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", h.hasher)).substr(0, 33), "Hasher { k0: 1, k1: 2, length: 3,");
  std::string text = s(KELM_FORMAT("{:?}", h.hasher));
  EXPECT_NE(text.find("tail: 197121, ntail: 3, _marker: PhantomData }"), std::string::npos) << text;

  EXPECT_EQ(s(KELM_FORMAT("{:?}", core::hash::sip::Sip13Rounds{})), "Sip13Rounds");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", core::hash::sip::Sip24Rounds{})), "Sip24Rounds");
  // The initialiser fills the fields in declaration order, so v2 receives 2 and v1 receives 3.
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", core::hash::sip::State{1, 2, 3, 4})),
            "State {\n    v0: 1,\n    v2: 2,\n    v1: 3,\n    v3: 4,\n}");
}

}  // namespace
