// Character properties of Unicode 13.0 from compact static tables, and the
// simple and unconditional full case mappings.
//
// Membership of the run-length properties (`alphabetic`, `case_ignorable`,
// `cased`, `grapheme_extend`, `n`, `white_space`) is a skip search: a
// binary search over at most 52 headers and a short scan of run lengths.
// `lowercase` and `uppercase` are bitsets: three array reads and a word
// transform.  Nothing here allocates or fails.
#pragma once
#include "core/src/cycle/enter.hpp"

#include <bit>

#include "core/src/primitive.hpp"
#include "core/src/unicode/unicode_data.hpp"

namespace kelm::core::unicode {

/// Membership of `c` in a skip-searched set.  Each header holds a prefix
/// sum (the code point where the next header's runs begin) in its low 21
/// bits and the index of its first run in `offsets` in its high 11 bits;
/// runs alternate outside/inside starting outside, so the parity of the run
/// index that contains `c` is the answer.
template <usize H, usize O>
inline bool skip_search(u32 c, const u32 (&runs)[H], const u8 (&offsets)[O]) {
  const u32 needle = c << 11;
  // Binary search on the prefix sums alone.
  usize lo = 0, hi = H;
  usize last = H;
  bool found = false;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    u32 key = runs[mid] << 11;
    if (key == needle) {
      last = mid + 1;
      found = true;
      break;
    }
    if (key < needle)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (!found) last = lo;
  // The last header's prefix sum exceeds every code point, so `last < H`.
  usize offset_idx = runs[last] >> 21;
  usize length = last + 1 < H ? (runs[last + 1] >> 21) - offset_idx : O - offset_idx;
  u32 prev = last > 0 ? runs[last - 1] & ((1u << 21) - 1) : 0;
  u32 total = c - prev;
  u32 prefix = 0;
  for (usize i = 0; i + 1 < length; ++i) {
    prefix += offsets[offset_idx];
    if (prefix > total) break;
    ++offset_idx;
  }
  return offset_idx % 2 == 1;
}

/// Membership of `c` in a bitset: chunk map -> index chunk -> 64-bit word,
/// either canonical or derived from a canonical word by the transform byte
/// (bit 6 invert, then bit 7 shift right, else rotate left, by the low six
/// bits).
template <usize M, usize C, usize W, usize P>
inline bool bitset_search(u32 c, const u8 (&chunks_map)[M], const u8 (&index_chunks)[C][16],
                          const u64 (&canonical)[W], const u8 (&mapping)[P][2]) {
  usize bucket = c / 64;
  usize chunk = bucket / 16;
  usize piece = bucket % 16;
  if (chunk >= M) return false;
  usize idx = index_chunks[chunks_map[chunk]][piece];
  u64 word;
  if (idx < W) {
    word = canonical[idx];
  } else {
    const u8* m = mapping[idx - W];
    word = canonical[m[0]];
    u8 transform = m[1];
    u32 amount = transform & 0x3F;
    if (transform & (1u << 6)) word = ~word;
    if (transform & (1u << 7))
      word >>= amount;
    else
      word = ::std::rotl(word, static_cast<int>(amount));
  }
  return (word >> (c % 64)) & 1;
}

namespace unicode_data::cc {
/// Control characters: below U+0020, and U+007F to U+009F.
constexpr bool lookup(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
}  // namespace unicode_data::cc

namespace unicode_data::conversions {
/// The mapping of `c`: its one to three results, NUL after the last; a
/// character without a mapping gives itself and two NULs.
struct Mapped {
  char32_t chars[3];
};
Mapped to_lower(char32_t c);
Mapped to_upper(char32_t c);
}  // namespace unicode_data::conversions

namespace printable {
/// Whether `c` is shown as itself by `Debug`: false for separators other
/// than the space, controls, format characters, surrogates, private use and
/// unassigned code points.
bool is_printable(char32_t c);
}  // namespace printable

// Short names of the lookups, as the rest of the library spells them.
inline bool is_alphabetic(char32_t c) { return unicode_data::alphabetic::lookup(c); }
inline bool is_case_ignorable(char32_t c) { return unicode_data::case_ignorable::lookup(c); }
inline bool is_cased(char32_t c) { return unicode_data::cased::lookup(c); }
inline bool is_grapheme_extended(char32_t c) { return unicode_data::grapheme_extend::lookup(c); }
inline bool is_numeric(char32_t c) { return unicode_data::n::lookup(c); }
inline bool is_white_space(char32_t c) { return unicode_data::white_space::lookup(c); }
inline bool is_lowercase(char32_t c) { return unicode_data::lowercase::lookup(c); }
inline bool is_uppercase(char32_t c) { return unicode_data::uppercase::lookup(c); }

}  // namespace kelm::core::unicode

#include "core/src/cycle/leave.hpp"
