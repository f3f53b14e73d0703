/*
 * Checks UTF-8 validation, its in-place form and the lossy view. Most inputs go through
 * `check_against_reference`, which asks a slow decoder written from the bit patterns for the
 * verdict, the position and the length of the first error, and then compares the lossy text as
 * well. The inputs range from fixed sequences through faults at each position of a short buffer to
 * random text built with `encode`. The last test also switches a processor feature off in a shared
 * cache and puts the old value back when it ends.
 */
#include "core/src/str/converts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/str/lossy.hpp"
#include "cpu_features/src/lib.hpp"

using namespace kelm;
using core::str::Utf8Error;
using core::str::converts::from_utf8;
using core::str::lossy::Utf8Lossy;

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }

// ------------------------------------------------------------ reference

// An independent decoder: the sequence length comes from the lead byte's
// bit pattern, and a prefix of j bytes is acceptable when some completion
// of it is a scalar value that needs exactly that many bytes.
struct RefResult {
  bool ok;
  // Number of bytes before the first fault, or the whole length when `ok`.
  usize valid_up_to;
  // Empty for a fault when the input ends inside a sequence that was acceptable so far; more bytes
  // could still complete it.
  std::optional<usize> error_len;
};

// Looks at the leading bits alone. Bytes such as 0xC0 or 0xF5 therefore get a length here and are
// turned down by the range test in `prefix_ok`; 0 is returned for continuation bytes and for 0xF8
// and above.
usize pattern_len(u8 b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// `n` is the full length of the sequence and `j`, from 1 to `n`, the number of bytes looked at;
// those `j` bytes must be readable.
bool prefix_ok(const u8* p, usize j, usize n) {
  // The smallest number that needs 1, 2, 3 or 4 bytes; anything lower is an overlong form.
  static const u32 MIN[] = {0, 0x80, 0x800, 0x10000};
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // For one byte it is 0x3F, which drops a bit of 'a', but no range test below can fail for such a
  // small number.
  u32 v = p[0] & (0xFF >> (n + 1));
  for (usize k = 1; k < j; ++k) {
    if ((p[k] & 0xC0) != 0x80) return false;
    v = (v << 6) | (p[k] & 0x3F);
  }
  // The missing bytes contribute six free bits each, so `lo` and `hi` enclose all completions. For
  // ED A0 the value is 0x360 with 6 bits free, giving 0xD800 to 0xD83F, all surrogates, so it is
  // refused. ED alone spans 0xD000 to 0xDFFF and passes, because part of that range is usable.
  u32 free_bits = 6 * static_cast<u32>(n - j);
  u64 lo = static_cast<u64>(v) << free_bits;
  u64 hi = lo | ((u64{1} << free_bits) - 1);
  // C0 reaches at most 0x3F, below 0x80, and is refused as overlong. F4 90 starts at 0x110000,
  // past the last scalar value.
  if (hi < MIN[n - 1] || lo > 0x10FFFF) return false;
  // Entirely inside the surrogates?
  if (lo >= 0xD800 && hi <= 0xDFFF) return false;
  return true;
}

/// Decodes one step at `i`: the sequence length, or the error.
RefResult ref_validate(const u8* p, usize len) {
  usize i = 0;
  while (i < len) {
    usize n = pattern_len(p[i]);
    // A lead byte that can't start any sequence is an error of length 1.
    if (n == 0 || !prefix_ok(p + i, 1, n)) return {false, i, 1};
    for (usize j = 2; j <= n; ++j) {
      // Must precede the next test, which reads byte `j` of the sequence. Reaching the end with a
      // good prefix means incomplete, not wrong.
      if (i + j > len) return {false, i, std::nullopt};
      // Byte `j` spoiled the sequence, so the error covers the `j - 1` bytes before it: E2 82 28
      // fails at j = 3 and gives 2, and 0x28 is decoded afresh.
      if (!prefix_ok(p + i, j, n)) return {false, i, j - 1};
    }
    i += n;
  }
  return {true, len, std::nullopt};
}

/// The lossy decoding by the same reference: U+FFFD per maximal ill-formed subpart.
std::string ref_lossy(const u8* p, usize len) {
  std::string out;
  usize i = 0;
  while (i < len) {
    // Validates the rest from `i`, so `valid_up_to` is relative to `i`.
    RefResult r = ref_validate(p + i, len - i);
    out.append(reinterpret_cast<const char*>(p + i), r.valid_up_to);
    if (r.ok) break;
    out += "\xEF\xBF\xBD";
    // Without an error length the input ended inside a sequence, and the whole rest is skipped.
    // For 61 E2 82 that is 1 + (3 - 0 - 1) = 3, giving 'a' and a single replacement. The step is
    // at least 1, so the loop ends.
    i += r.valid_up_to + r.error_len.value_or(len - i - r.valid_up_to);
  }
  return out;
}

// A failed assertion returns from this function only, so callers that loop have to ask
// `HasFatalFailure` themselves.
void check_against_reference(const u8* p, usize len) {
  RefResult want = ref_validate(p, len);
  auto got = from_utf8(Slice<const u8>(p, len));
  ASSERT_EQ(got.is_ok(), want.ok) << "len " << len;
  if (!want.ok) {
    ASSERT_EQ(got.error().valid_up_to(), want.valid_up_to);
    Option<usize> el = got.error().error_len();
    ASSERT_EQ(el.is_some(), want.error_len.has_value());
    if (el.is_some()) {
      ASSERT_EQ(*el, *want.error_len);
    }
  } else {
    // On success the result must be the caller's own bytes, not a copy.
    ASSERT_EQ(got.value().as_ptr(), p);
    ASSERT_EQ(got.value().len(), len);
  }
  // The lossy view, through its Display.
  String shown = KELM_FORMAT("{}", Utf8Lossy::from_bytes(Slice<const u8>(p, len)));
  ASSERT_EQ(s(shown), ref_lossy(p, len));
}

// Writes up to four bytes to `out`. It checks nothing: callers keep `c` at or below 0x10FFFF and
// replace surrogates first.
usize encode(u32 c, u8* out) {
  if (c < 0x80) {
    out[0] = static_cast<u8>(c);
    return 1;
  }
  usize n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  // Fills from the last byte backwards, six bits at a time, leaving the lead byte's bits in `c`.
  for (usize k = n - 1; k > 0; --k) {
    out[k] = static_cast<u8>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  // The shift and the cast to one byte give the marks 0xC0, 0xE0 and 0xF0 for 2, 3 and 4 bytes.
  // For 0xE9 the loop stores 0xA9 and leaves 3, so the lead byte is 0xC3.
  out[0] = static_cast<u8>((0xF00 >> n) | c);
  return n;
}

std::vector<u8> bytes(std::initializer_list<int> b) {
  std::vector<u8> v;
  for (int x : b) v.push_back(static_cast<u8>(x));
  return v;
}

// On success the `Str` points into `v`, so the vector has to outlive it.
Result<Str, Utf8Error> validate(const std::vector<u8>& v) { return from_utf8(Slice<const u8>(v.data(), v.size())); }

}  // namespace

// Besides broken sequences the rows mark the edges of the valid range: ED 9F BF is the last
// character before the surrogates and F4 8F BF BF the last of all, while ED A0 and F4 90 are one
// step too far. An error there has length 1, because the second byte already rules out the lead.
TEST(FromUtf8, FixedCases) {
  struct Case {
    std::vector<u8> in;
    bool ok;
    usize valid_up_to;
    int error_len;  // -1: absent
  } cases[] = {
      {{}, true, 0, -1},
      {bytes({0x61, 0xE2, 0x82}), false, 1, -1},
      {bytes({0xE2, 0x28, 0xA1}), false, 0, 1},
      {bytes({0xE2, 0x82, 0x28}), false, 0, 2},
      {bytes({0xF0, 0x9F, 0x98, 0x41}), false, 0, 3},
      {bytes({0xC0, 0x80}), false, 0, 1},
      {bytes({0xED, 0xA0, 0x80}), false, 0, 1},
      {bytes({0xF4, 0x90, 0x80, 0x80}), false, 0, 1},
      {bytes({0xF5, 0x80}), false, 0, 1},
      {bytes({0xFF}), false, 0, 1},
      {bytes({0x80}), false, 0, 1},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), true, 4, -1},
      {bytes({0xED, 0x9F, 0xBF}), true, 3, -1},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), true, 4, -1},
      {bytes({0x61, 0xF0, 0x90, 0x80}), false, 1, -1},
  };
  for (auto& c : cases) {
    auto r = validate(c.in);
    ASSERT_EQ(r.is_ok(), c.ok);
    // A valid row has no error to ask for.
    if (c.ok) continue;
    EXPECT_EQ(r.error().valid_up_to(), c.valid_up_to);
    if (c.error_len < 0)
      EXPECT_TRUE(r.error().error_len().is_none());
    else
      EXPECT_EQ(r.error().error_len(), Option<usize>(static_cast<usize>(c.error_len)));
  }
}

TEST(FromUtf8, ErrorTexts) {
  // `auto` takes the error by value, so it survives the temporary vector.
  auto incomplete = validate(bytes({0x61, 0x62, 0xE2, 0x82})).error();
  EXPECT_EQ(s(KELM_FORMAT("{}", incomplete)), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", incomplete)), "Utf8Error { valid_up_to: 2, error_len: None }");
  auto bad = validate(bytes({0x61, 0xE2, 0x82, 0x28})).error();
  EXPECT_EQ(s(KELM_FORMAT("{}", bad)), "invalid utf-8 sequence of 2 bytes from index 1");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", bad)), "Utf8Error { valid_up_to: 1, error_len: Some(2) }");
  EXPECT_TRUE(Utf8Error::description() == Str("invalid utf-8: corrupt contents"));
}

// The fast path starts only at 8-aligned addresses and stops 15 bytes
// before the end: faults placed around those points at every alignment.
TEST(FromUtf8, FaultsAroundTheBlockBoundariesAtEveryAlignment) {
  // Large enough for the greatest offset, 15, plus 80 bytes.
  alignas(64) u8 buf[160];
  const std::vector<std::vector<u8>> inserts = {
      bytes({0xF0, 0x9F, 0x98, 0x80}), bytes({0xF0, 0x9F, 0x98}), bytes({0xE2, 0x82}), bytes({0xC3, 0xA9}),
      bytes({0x80}),                   bytes({0xED, 0xA0, 0x80}), bytes({0xF4, 0x90, 0x80, 0x80}),
  };
  for (usize align = 0; align < 16; ++align) {
    for (usize len = 0; len <= 80; ++len) {
      for (const auto& ins : inserts) {
        // Written as a sum because `len - ins.size()` would wrap for texts shorter than the
        // insert.
        for (usize at = 0; at + ins.size() <= len; ++at) {
          u8* p = buf + align;
          // Wipes out the previous insert, so a buffer holds exactly one.
          std::memset(p, 'a', len);
          std::memcpy(p + at, ins.data(), ins.size());
          check_against_reference(p, len);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(FromUtf8, RandomAndAdversarialBytesAgreeWithTheReference) {
  std::mt19937_64 rng(12345);
  alignas(64) u8 buf[600];
  const u8 interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                            0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    usize align = rng() % 16;
    // One round in ten may reach 511 bytes; the others stay below 40, where the ends of the text
    // weigh more.
    usize len = rng() % (round % 10 == 0 ? 512 : 40);
    u8* p = buf + align;
    int mode = static_cast<int>(rng() % 3);
    for (usize i = 0; i < len; ++i) {
      if (mode == 0) {
        p[i] = static_cast<u8>(rng());
      } else if (mode == 1) {
        p[i] = interesting[rng() % sizeof(interesting)];
      } else {
        // Mostly valid text with rare faults.
        p[i] = 'x';
      }
    }
    if (mode == 2) {
      usize i = 0;
      while (i < len) {
        // About a quarter of the characters come from the whole code range, the rest from ASCII.
        u32 c = static_cast<u32>(rng() % 4 == 0 ? rng() % 0x110000 : rng() % 0x80);
        if (c >= 0xD800 && c <= 0xDFFF) c = 0x41;
        u8 enc[4];
        usize n = encode(c, enc);
        // A character that no longer fits is dropped, and the tail keeps the 'x' bytes written
        // above.
        if (i + n > len) break;
        std::memcpy(p + i, enc, n);
        i += n;
      }
      if (len > 0 && rng() % 2 == 0) p[rng() % len] = interesting[rng() % sizeof(interesting)];
    }
    check_against_reference(p, len);
    if (HasFatalFailure()) return;
  }
}

TEST(FromUtf8, LongAsciiAtAnOddAddressAndAStraddlingCharacter) {
  // One byte more than the slice, which starts at `data() + 1`.
  std::vector<u8> v(4096 + 1, 'q');
  ASSERT_TRUE(from_utf8(Slice<const u8>(v.data() + 1, 4096)).is_ok());
  // Index 4000 of the slice, not of the vector.
  v[1 + 4000] = 0xFF;
  auto r = from_utf8(Slice<const u8>(v.data() + 1, 4096));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().valid_up_to(), 4000u);
}

TEST(Utf8Lossy, ChunksAndReplacement) {
  // Returns an owned string, since the view into `v` ends with the call.
  auto show = [](std::vector<u8> v) {
    return s(KELM_FORMAT("{}", Utf8Lossy::from_bytes(Slice<const u8>(v.data(), v.size()))));
  };
  // F0 90 80 is a good start of a four-byte character cut short by 'b', so three bytes share one
  // replacement. C0 80 below needs two, as neither byte can begin a character.
  EXPECT_EQ(show(bytes({0x61, 0xF0, 0x90, 0x80, 0x62})), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(show(bytes({0xC0, 0x80})), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(show(bytes({0x61, 0xE2, 0x82})), "a\xEF\xBF\xBD");

  std::vector<u8> v = bytes({0x61, 0xF0, 0x90, 0x80, 0x62, 0xFF});
  // The chunks refer to `v`, which must stay alive while they are read.
  auto it = Utf8Lossy::from_bytes(Slice<const u8>(v.data(), v.size())).chunks();
  EXPECT_EQ(s(KELM_FORMAT("{:?}", *it.next())), "Utf8LossyChunk { valid: \"a\", broken: [240, 144, 128] }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", *it.next())), "Utf8LossyChunk { valid: \"b\", broken: [255] }");
  // The last fault ends the input, so no empty chunk follows it.
  EXPECT_TRUE(it.next().is_none());
  EXPECT_TRUE(Utf8Lossy::from_bytes(Slice<const u8>()).chunks().next().is_none());
}

TEST(Utf8Lossy, DisplayPadsOnlyValidInputAndDebugEscapes) {
  std::vector<u8> valid = bytes({0x61, 0x62});
  std::vector<u8> broken = bytes({0x61, 0xFF});
  EXPECT_EQ(s(KELM_FORMAT("[{:>4}]", Utf8Lossy::from_bytes(Slice<const u8>(valid.data(), 2)))), "[  ab]");
  // The width of 4 is ignored once a byte is invalid; otherwise there would be padding here.
  EXPECT_EQ(s(KELM_FORMAT("[{:>4}]", Utf8Lossy::from_bytes(Slice<const u8>(broken.data(), 2)))), "[a\xEF\xBF\xBD]");
  // Empty input counts as valid and is padded, although it yields no chunk.
  EXPECT_EQ(s(KELM_FORMAT("[{:>3}]", Utf8Lossy::from_bytes(Slice<const u8>()))), "[   ]");
  std::vector<u8> dbg = bytes({0x61, 0xFF, 0x22});
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Utf8Lossy::from_bytes(Slice<const u8>(dbg.data(), 3)))), "\"a\\xff\\\"\"");
  // A combining accent and a zero-width space are valid text but can't be seen on their own, so
  // `Debug` escapes them.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Utf8Lossy::from_str("t\tb\xCC\x81\xE2\x80\x8B"))), "\"t\\tb\\u{301}\\u{200b}\"");
}

TEST(FromUtf8, MutableFormKeepsTheMemory) {
  char text[] = "AbC\xC3\x89z";
  // Six bytes, leaving out the terminator. The change is then read back through the array itself,
  // and the two bytes of 'É' stay as they are because only ASCII letters are converted.
  auto r = core::str::converts::from_utf8_mut(Slice<u8>(reinterpret_cast<u8*>(text), 6));
  ASSERT_TRUE(r.is_ok());
  r.value().make_ascii_lowercase();
  EXPECT_EQ(std::string(text), "abc\xC3\x89z");
  char bad[] = "a\xFF";
  EXPECT_EQ(core::str::converts::from_utf8_mut(Slice<u8>(reinterpret_cast<u8*>(bad), 2)).error().valid_up_to(), 1u);
}

// Long mostly-valid texts with a fault or two, through the vector path
// (when the processor has it) and again with the vector path switched off
// in the feature cache: both must report the exact error of the reference.
TEST(FromUtf8, VectorAndScalarPathsFindTheSameErrorAsTheReference) {
  namespace cache = kelm::cpu_features::cache;
  using kelm::cpu_features::Feature;
  // `check_for` comes first, since it fills the cache that is then read; loading before it could
  // save an unfilled value.
  const usize saved = (cpu_features::check_for(Feature::avx2), cache::CACHE[0].load());
  const u8 faults[] = {0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x41};
  // Holds the greatest offset, 31, plus 2047 bytes.
  std::vector<u8> buf(2100);
  for (bool vector : {true, false}) {
    // Clears one bit and leaves the other features as detected. On a processor without it both
    // passes store the same value.
    cache::CACHE[0].store_raw(vector ? saved : (saved & ~(usize(1) << u32(Feature::avx2))));
    std::mt19937_64 rng(vector ? 7 : 8);
    for (int round = 0; round < 6000; ++round) {
      const usize align = rng() % 32, len = rng() % (round % 4 == 0 ? 2048 : 200);
      u8* p = buf.data() + align;
      // Drawn per round, so texts range from pure ASCII to nearly none.
      const unsigned ascii_percent = static_cast<unsigned>(rng() % 101);
      usize i = 0;
      while (i < len) {
        u32 c = rng() % 100 < ascii_percent ? static_cast<u32>(rng() % 0x80) : static_cast<u32>(rng() % 0x110000);
        if (c >= 0xD800 && c <= 0xDFFF) c = 0x41;
        u8 enc[4];
        const usize n = encode(c, enc);
        if (i + n > len) break;
        std::memcpy(p + i, enc, n);
        i += n;
      }
      // The buffer still holds bytes of earlier rounds, so the gap after the last character is
      // overwritten.
      for (; i < len; ++i) p[i] = 'z';
      for (usize k = rng() % 3; k > 0 && len > 0; --k) p[rng() % len] = faults[rng() % sizeof faults];
      // Sometimes cut the text inside its last character.
      const usize cut = len > 0 && rng() % 4 == 0 ? len - 1 - rng() % (len < 3 ? len : 3) : len;
      check_against_reference(p, cut);
      // Breaks instead of returning, so that the cache is restored below even after a failure.
      if (HasFatalFailure()) break;
    }
  }
  // The cache outlives this test; without this line later tests in the same process would run with
  // the feature switched off.
  cache::CACHE[0].store_raw(saved);
}
