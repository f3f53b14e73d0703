/*
 * Maps characters to lower or upper case and decides which ones can be printed as themselves,
 * using static tables. ASCII is answered by arithmetic or comparison before any table is read.
 * Other case mappings go through one binary search, while printability uses compressed tables
 * below 0x20000 and fixed ranges above.
 */
#include "core/src/unicode/mod.hpp"

namespace kelm::core::unicode {

namespace unicode_data::conversions {
namespace {
// The table must be sorted by ascending key; a character not found maps to itself.
template <usize N>
Mapped lookup(char32_t c, const CaseMapping (&table)[N]) {
  usize lo = 0, hi = N;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    char32_t key = table[mid].key;
    if (key == c) return Mapped{{table[mid].to[0], table[mid].to[1], table[mid].to[2]}};
    if (key < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return Mapped{{c, 0, 0}};
}
}  // namespace

Mapped to_lower(char32_t c) {
  // ASCII letter cases differ only in bit 0x20: 'A' is 0x41 and 'a' is 0x61.
  if (c < 0x80) return Mapped{{c >= U'A' && c <= U'Z' ? c | 0x20 : c, 0, 0}};
  return lookup(c, LOWERCASE_TABLE);
}
Mapped to_upper(char32_t c) {
  if (c < 0x80) return Mapped{{c >= U'a' && c <= U'z' ? c & ~char32_t{0x20} : c, 0, 0}};
  return lookup(c, UPPERCASE_TABLE);
}
}  // namespace unicode_data::conversions

namespace printable {
namespace {
template <usize U, usize L, usize N>
bool check(u16 x, const u8 (&uppers)[U][2], const u8 (&lowers)[L], const u8 (&normal)[N]) {
  u8 xupper = static_cast<u8>(x >> 8);
  usize lowerstart = 0;
  // Each entry holds a high byte and how many low bytes it owns in lowers, so lowerstart is a
  // running sum. Entries must ascend, or the early break would miss some.
  for (usize i = 0; i < U; ++i) {
    u8 upper = uppers[i][0];
    usize lowerend = lowerstart + uppers[i][1];
    if (xupper == upper) {
      for (usize j = lowerstart; j < lowerend; ++j)
        if (lowers[j] == static_cast<u8>(x)) return false;
    } else if (xupper < upper) {
      break;
    }
    lowerstart = lowerend;
  }
  i32 rest = x;
  bool current = true;
  for (usize i = 0; i < N; ++i) {
    i32 len = normal[i];
    if (len & 0x80) {
      // A two-byte length; the generator never ends the table inside one.
      len = ((len & 0x7F) << 8) | normal[++i];
    }
    // Runs alternate, printable first. With lengths 5 and 3, x = 6 leaves 1, flips to false, then
    // goes negative and stops.
    rest -= len;
    if (rest < 0) break;
    current = !current;
  }
  return current;
}
}  // namespace

bool is_printable(char32_t c) {
  u32 x = static_cast<u32>(c);
  if (x < 0x20) return false;
  if (x < 0x7F) return true;
  if (x < 0x10000) return check(static_cast<u16>(x), SINGLETONS0U, SINGLETONS0L, NORMAL0);
  if (x < 0x20000) return check(static_cast<u16>(x), SINGLETONS1U, SINGLETONS1L, NORMAL1);
  if (0x2A6DE <= x && x < 0x2A700) return false;
  if (0x2B735 <= x && x < 0x2B740) return false;
  if (0x2B81E <= x && x < 0x2B820) return false;
  if (0x2CEA2 <= x && x < 0x2CEB0) return false;
  if (0x2EBE1 <= x && x < 0x2F800) return false;
  if (0x2FA1E <= x && x < 0x30000) return false;
  if (0x3134B <= x && x < 0xE0100) return false;
  if (0xE01F0 <= x && x < 0x110000) return false;
  return true;
}
}  // namespace printable

}  // namespace kelm::core::unicode
