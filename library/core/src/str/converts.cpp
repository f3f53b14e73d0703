#include "core/src/str/converts.hpp"

#include <cstring>

#include "core/src/str/validations.hpp"
#include "cpu_features/src/lib.hpp"

namespace kelm::core::str::converts {

namespace {

[[gnu::cold, gnu::noinline]] result::Result<Unit, Utf8Error> fail(usize valid_up_to, Option<u8> error_len) {
  return result::Err(Utf8Error{valid_up_to, error_len});
}

constexpr u64 NONASCII_MASK = 0x8080808080808080ULL;

using V16 = char __attribute__((vector_size(16)));

/// Bit n set when byte n of the 16 at `p` is not ASCII.
inline unsigned nonascii_mask16(const u8* p) {
  V16 x;
  ::std::memcpy(&x, p, 16);
  return static_cast<unsigned>(__builtin_ia32_pmovmskb128(x));
}

/// The index of the first byte that is not ASCII, or `len`.
inline usize ascii_prefix(const u8* v, usize len) {
  if (len < 16) {
    // Two overlapping words cover 8 to 15 bytes; shorter texts go byte by byte.
    if (len >= 8) {
      u64 a, b;
      ::std::memcpy(&a, v, 8);
      ::std::memcpy(&b, v + len - 8, 8);
      if (((a | b) & NONASCII_MASK) == 0) return len;
    }
    usize i = 0;
    while (i < len && v[i] < 0x80) ++i;
    return i;
  }
  usize i = 0;
  // 64 bytes per step while the text is ASCII, then 16 at a time.
  while (len - i >= 64) {
    V16 a, b, c, d;
    ::std::memcpy(&a, v + i, 16);
    ::std::memcpy(&b, v + i + 16, 16);
    ::std::memcpy(&c, v + i + 32, 16);
    ::std::memcpy(&d, v + i + 48, 16);
    if (__builtin_ia32_pmovmskb128(a | b | c | d) != 0) break;
    i += 64;
  }
  for (; len - i >= 16; i += 16) {
    const unsigned m = nonascii_mask16(v + i);
    if (m != 0) return i + static_cast<usize>(__builtin_ctz(m));
  }
  if (i == len) return len;
  // The last 16 bytes, overlapping what was already seen.
  const unsigned m = nonascii_mask16(v + len - 16);
  return m == 0 ? len : len - 16 + static_cast<usize>(__builtin_ctz(m));
}

/// The byte-at-a-time validator from `index`, a character boundary with
/// valid text before it; it finds the exact error.
result::Result<Unit, Utf8Error> validate_scalar(const u8* v, usize len, usize index) {
  while (index < len) {
    const usize old = index;
    const u8 first = v[index];
    if (first >= 0x80) {
      // The next byte of the sequence, or the incomplete-sequence error.
#define KELM_UTF8_NEXT()                                 \
  ({                                                     \
    if (++index >= len) [[unlikely]]                     \
      return fail(old, None);                            \
    v[index];                                            \
  })
      switch (validations::UTF8_CHAR_WIDTH[first]) {
        case 2:
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{1});
          break;
        case 3: {
          u8 second = KELM_UTF8_NEXT();
          bool ok = first == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                    : first <= 0xEC ? (second >= 0x80 && second <= 0xBF)
                    : first == 0xED ? (second >= 0x80 && second <= 0x9F)
                                    : (second >= 0x80 && second <= 0xBF);
          if (!ok) return fail(old, u8{1});
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{2});
          break;
        }
        case 4: {
          u8 second = KELM_UTF8_NEXT();
          bool ok = first == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                    : first <= 0xF3 ? (second >= 0x80 && second <= 0xBF)
                                    : (second >= 0x80 && second <= 0x8F);
          if (!ok) return fail(old, u8{1});
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{2});
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{3});
          break;
        }
        default:
          return fail(old, u8{1});
      }
#undef KELM_UTF8_NEXT
      ++index;
    } else if (len - index >= 16) {
      // A run of ASCII: skip the whole 16-byte block, or up to the first
      // byte that is not ASCII (which is past `index`, an ASCII byte).
      const unsigned m = nonascii_mask16(v + index);
      index += m == 0 ? 16 : static_cast<usize>(__builtin_ctz(m));
    } else {
      ++index;
    }
  }
  return result::Ok();
}

// ------------------------------------------------------------------ AVX2
//
// 32 bytes per step, each checked against the three bytes before it with
// three table lookups: the high nibble of the previous byte, its low nibble
// and the high nibble of the byte itself each map to a set of the error
// kinds that combination may belong to, and a byte pair is wrong when all
// three sets share a kind.  The third and fourth bytes of long sequences,
// which pair a continuation with a continuation, are told apart from excess
// continuations by the lead two or three bytes back.  The vector path only
// answers "valid up to here"; the scalar validator finds the exact error.

using U8x32 = u8 __attribute__((vector_size(32)));
using C8x32 = char __attribute__((vector_size(32)));

// Error kinds, one bit each (two kinds share the bit that only 0xF0 and
// 0xF5.. raise with a second byte 0x80..0x8F).
constexpr u8 TOO_SHORT = 1 << 0;       // a lead or ASCII where a continuation is due
constexpr u8 TOO_LONG = 1 << 1;        // a continuation after ASCII
constexpr u8 OVERLONG_3 = 1 << 2;      // 0xE0 0x80..0x9F
constexpr u8 TOO_LARGE = 1 << 3;       // 0xF4 0x90.., or 0xF5..
constexpr u8 SURROGATE = 1 << 4;       // 0xED 0xA0..0xBF
constexpr u8 OVERLONG_2 = 1 << 5;      // 0xC0, 0xC1
constexpr u8 TOO_LARGE_1000 = 1 << 6;  // 0xF5.. 0x80..0x8F
constexpr u8 OVERLONG_4 = 1 << 6;      // 0xF0 0x80..0x8F
constexpr u8 TWO_CONTS = 1 << 7;       // a continuation after a continuation
constexpr u8 CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

#define KELM_TABLE16(...) \
  U8x32 { __VA_ARGS__, __VA_ARGS__ }

[[gnu::target("avx2")]] inline U8x32 load32(const u8* p) {
  U8x32 x;
  ::std::memcpy(&x, p, 32);
  return x;
}

[[gnu::target("avx2")]] inline U8x32 lookup(U8x32 table, U8x32 nibbles) {
  return reinterpret_cast<U8x32>(
      __builtin_ia32_pshufb256(reinterpret_cast<C8x32>(table), reinterpret_cast<C8x32>(nibbles)));
}

/// Non-zero bytes where the 32 bytes at `p` break a rule; p[-3..-1] must
/// be readable.
[[gnu::target("avx2")]] inline U8x32 block_errors(const u8* p) {
  const U8x32 byte_1_high_table = KELM_TABLE16(
      TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,  // 0___
      TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,                                      // 10__
      TOO_SHORT | OVERLONG_2,                                                          // 1100
      TOO_SHORT,                                                                       // 1101
      TOO_SHORT | OVERLONG_3 | SURROGATE,                                              // 1110
      TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);                            // 1111
  const u8 FROM_5 = CARRY | TOO_LARGE | TOO_LARGE_1000;
  const U8x32 byte_1_low_table = KELM_TABLE16(
      CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,  // 0..4
      FROM_5, FROM_5, FROM_5, FROM_5, FROM_5, FROM_5, FROM_5, FROM_5,                                     // 5..C
      FROM_5 | SURROGATE, FROM_5, FROM_5);                                                                // D..F
  const u8 CONT = TOO_LONG | OVERLONG_2 | TWO_CONTS;
  const U8x32 byte_2_high_table = KELM_TABLE16(
      TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,  // 0___
      CONT | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,                                        // 1000
      CONT | OVERLONG_3 | TOO_LARGE,                                                          // 1001
      CONT | SURROGATE | TOO_LARGE, CONT | SURROGATE | TOO_LARGE,                             // 101_
      TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT);                                            // 11__
  const U8x32 low_nibble = U8x32{} + u8{0x0F};
  const U8x32 input = load32(p), prev1 = load32(p - 1), prev2 = load32(p - 2), prev3 = load32(p - 3);
  const U8x32 special = lookup(byte_1_high_table, prev1 >> 4) & lookup(byte_1_low_table, prev1 & low_nibble) &
                        lookup(byte_2_high_table, input >> 4);
  const U8x32 must_be_cont_cont =
      reinterpret_cast<U8x32>((prev2 >= (U8x32{} + u8{0xE0})) | (prev3 >= (U8x32{} + u8{0xF0})));
  return special ^ (must_be_cont_cont & u8{0x80});
}

#undef KELM_TABLE16

[[gnu::target("avx2")]] inline bool any(U8x32 x) {
  using U64x4 = u64 __attribute__((vector_size(32)));
  const U64x4 w = reinterpret_cast<U64x4>(x);
  return (w[0] | w[1] | w[2] | w[3]) != 0;
}

/// Where the scalar validator resumes when the vector path saw an error at
/// or after `p`: the first character that starts in the three bytes before
/// `p` (a sequence there may be the broken one), or `p`.
usize resume_point(const u8* v, usize from, usize p) {
  usize q = p - from > 3 ? p - 3 : from;
  while (q < p && validations::utf8_is_cont_byte(v[q])) ++q;
  return q;
}

/// Validates `v[from..len)`, with `v[0..from)` ASCII and `len - from >= 32`:
/// `len` when it is all valid, otherwise a character boundary at or before
/// the first error from which the scalar validator must go on.
[[gnu::target("avx2")]] usize avx2_valid_up_to(const u8* v, usize len, usize from) {
  usize p = from;
  if (from < 3) {
    // The bytes before the first block stand in as ASCII.
    u8 head[35] = {};
    ::std::memcpy(head + 3, v + from, 32);
    if (any(block_errors(head + 3))) return from;
    p += 32;
  }
  for (; len - p >= 32; p += 32)
    if (any(block_errors(v + p))) return resume_point(v, from, p);
  // The last 32 bytes, overlapping what was already seen, and a sequence
  // left open by the last three bytes.
  if (p < len && any(block_errors(v + len - 32))) return resume_point(v, from, len - 32);
  if (v[len - 1] >= 0xC0 || v[len - 2] >= 0xE0 || v[len - 3] >= 0xF0) return resume_point(v, from, len);
  return len;
}

/// The general path, from the first byte that is not ASCII.
[[gnu::noinline]] result::Result<Unit, Utf8Error> validate_general(const u8* v, usize len) {
  usize index = ascii_prefix(v, len);
  if (index == len) return result::Ok();
  if (len - index >= 64 && cpu_features::check_for(cpu_features::Feature::avx2)) {
    index = avx2_valid_up_to(v, len, index);
    if (index == len) return result::Ok();
  }
  return validate_scalar(v, len, index);
}

}  // namespace

result::Result<Unit, Utf8Error> run_utf8_validation(const u8* v, usize len) {
  // Short ASCII text, the most common input, is settled here by two
  // overlapping loads without a loop or a saved register.
  if (len >= 16 && len <= 32) {
    if ((nonascii_mask16(v) | nonascii_mask16(v + len - 16)) == 0) return result::Ok();
  } else if (len >= 8 && len < 16) {
    u64 a, b;
    ::std::memcpy(&a, v, 8);
    ::std::memcpy(&b, v + len - 8, 8);
    if (((a | b) & NONASCII_MASK) == 0) return result::Ok();
  }
  return validate_general(v, len);
}

}  // namespace kelm::core::str::converts
