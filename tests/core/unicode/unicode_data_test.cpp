/*
 * Compares the compressed Unicode tables and their lookup functions with uncompressed reference
 * data. The first two tests pin array lengths, so a table regenerated with another size is
 * noticed. The property sweep rebuilds a bit vector from each range list and compares it with the
 * lookup of the same name; the case sweep does the same for to_lower and to_upper, with combine
 * building the expected mappings and sweep_case walking the code points. The last test uses
 * characters written out by hand, so it does not depend on the reference data. The tests share no
 * mutable state and may run in any order.
 */
#include "core/src/unicode/mod.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/src/char/mod.hpp"
#include "unicode_ranges.hpp"

using namespace kelm;
namespace ud = kelm::core::unicode::unicode_data;
namespace pr = kelm::core::unicode::printable;

// The reference parameter lets N be deduced from the array type. A table that had decayed to a
// pointer would not compile here, rather than give a wrong count.
template <class T, usize N>
constexpr usize count(const T (&)[N]) {
  return N;
}

TEST(UnicodeTables, SkipSearchDimensions) {
  EXPECT_EQ(count(ud::alphabetic::SHORT_OFFSET_RUNS), 52u);
  EXPECT_EQ(count(ud::alphabetic::OFFSETS), 1391u);
  EXPECT_EQ(count(ud::case_ignorable::SHORT_OFFSET_RUNS), 32u);
  EXPECT_EQ(count(ud::case_ignorable::OFFSETS), 821u);
  EXPECT_EQ(count(ud::cased::SHORT_OFFSET_RUNS), 19u);
  EXPECT_EQ(count(ud::cased::OFFSETS), 283u);
  EXPECT_EQ(count(ud::grapheme_extend::SHORT_OFFSET_RUNS), 31u);
  EXPECT_EQ(count(ud::grapheme_extend::OFFSETS), 689u);
  EXPECT_EQ(count(ud::n::SHORT_OFFSET_RUNS), 38u);
  EXPECT_EQ(count(ud::n::OFFSETS), 267u);
  EXPECT_EQ(count(ud::white_space::SHORT_OFFSET_RUNS), 4u);
  EXPECT_EQ(count(ud::white_space::OFFSETS), 21u);
  // The last prefix sum lies beyond every code point.
  EXPECT_GT(ud::alphabetic::SHORT_OFFSET_RUNS[51] & 0x1FFFFF, 0x10FFFFu);
  // Index 3 is the last of the 4 entries, as 51 is of the 52 above. The mask keeps the low 21
  // bits, enough to hold 0x10FFFF, and drops what is packed above them.
  EXPECT_GT(ud::white_space::SHORT_OFFSET_RUNS[3] & 0x1FFFFF, 0x10FFFFu);
}

TEST(UnicodeTables, BitsetAndPrintableAndCaseDimensions) {
  EXPECT_EQ(count(ud::lowercase::BITSET_CHUNKS_MAP), 123u);
  EXPECT_EQ(count(ud::lowercase::BITSET_INDEX_CHUNKS), 18u);
  EXPECT_EQ(count(ud::lowercase::BITSET_CANONICAL), 52u);
  EXPECT_EQ(count(ud::lowercase::BITSET_MAPPING), 20u);
  EXPECT_EQ(count(ud::uppercase::BITSET_CHUNKS_MAP), 125u);
  EXPECT_EQ(count(ud::uppercase::BITSET_INDEX_CHUNKS), 17u);
  EXPECT_EQ(count(ud::uppercase::BITSET_CANONICAL), 41u);
  EXPECT_EQ(count(ud::uppercase::BITSET_MAPPING), 26u);
  EXPECT_EQ(count(pr::SINGLETONS0U), 41u);
  EXPECT_EQ(count(pr::SINGLETONS0L), 290u);
  EXPECT_EQ(count(pr::NORMAL0), 309u);
  EXPECT_EQ(count(pr::SINGLETONS1U), 38u);
  EXPECT_EQ(count(pr::SINGLETONS1L), 175u);
  EXPECT_EQ(count(pr::NORMAL1), 419u);
  // The case sweep expects the same 1393 and 1485 of the maps it builds, so table and data must
  // agree in size as well as in content.
  EXPECT_EQ(count(ud::conversions::LOWERCASE_TABLE), 1393u);
  EXPECT_EQ(count(ud::conversions::UPPERCASE_TABLE), 1485u);
}

namespace {
using Lookup = bool (*)(char32_t);
// The reference data lists the code points that cannot be printed, while is_printable answers the
// opposite. The wrapper flips the answer and has the signature that Lookup needs.
bool not_printable(char32_t c) { return !pr::is_printable(c); }

// The keys must equal the name fields of PROPERTIES, since the sweep finds its function with at(),
// which throws on an unknown name.
const std::map<std::string, Lookup>& lookups() {
  static const std::map<std::string, Lookup> m = {
      {"alphabetic", &ud::alphabetic::lookup},
      {"case_ignorable", &ud::case_ignorable::lookup},
      {"cased", &ud::cased::lookup},
      {"grapheme_extend", &ud::grapheme_extend::lookup},
      {"n", &ud::n::lookup},
      {"white_space", &ud::white_space::lookup},
      {"lowercase", &ud::lowercase::lookup},
      {"uppercase", &ud::uppercase::lookup},
      {"non_printable", &not_printable},
  };
  return m;
}
}  // namespace

// Every lookup over every code point (surrogates included, as the tables
// cover them) against the uncompressed ranges.
TEST(UnicodeTables, EveryLookupMatchesTheRangeListAtEveryCodePoint) {
  // Together with the at() below this works in both directions: given distinct names, equal sizes
  // mean that no lookup is left without a range list.
  ASSERT_EQ(unicode_ranges::PROPERTY_COUNT, lookups().size());
  for (usize p = 0; p < unicode_ranges::PROPERTY_COUNT; ++p) {
    const auto& prop = unicode_ranges::PROPERTIES[p];
    Lookup lookup = lookups().at(prop.name);
    // One bit for each value from 0 to 0x10FFFF. Range ends are exclusive, so {0x41, 0x5B} would
    // set 0x41 to 0x5A, and an end of 0x110000 still stays inside the vector.
    std::vector<bool> want(0x110000, false);
    for (usize i = 0; i < prop.len; ++i)
      for (u32 c = prop.ranges[i].begin; c < prop.ranges[i].end; ++c) want[c] = true;
    usize mismatches = 0;
    for (u32 c = 0; c <= 0x10FFFF; ++c) {
      if (lookup(static_cast<char32_t>(c)) != want[c]) {
        // Five differences are reported in detail, but counting goes on, so the total below shows
        // how far a fault reaches.
        if (mismatches++ < 5) ADD_FAILURE() << prop.name << " differs at U+" << std::hex << c;
      }
    }
    EXPECT_EQ(mismatches, 0u) << prop.name;
  }
}

namespace {
// Builds the expected mapping for one direction; a key that is absent from the result maps to
// itself.
std::map<u32, std::vector<u32>> combine(const unicode_ranges::RawMapping* simple, usize ns,
                                        const unicode_ranges::RawMapping* special, usize nsp) {
  std::map<u32, std::vector<u32>> m;
  for (usize i = 0; i < ns; ++i) m[simple[i].key] = {simple[i].to[0]};
  // Full mappings go in second so that they replace a simple mapping of the same key. In upper
  // case U+1F80 has the simple mapping U+1F88 and the full one U+1F08 U+0399, and the latter must
  // win.
  for (usize i = 0; i < nsp; ++i) m[special[i].key] = std::vector<u32>(special[i].to, special[i].to + special[i].len);
  // Identities are removed after the merge, because a full mapping that is an identity must first
  // displace the simple one. erase returns the next iterator; the erased one may not be
  // incremented.
  for (auto it = m.begin(); it != m.end();) {
    if (it->second.size() == 1 && it->second[0] == it->first)
      it = m.erase(it);
    else
      ++it;
  }
  return m;
}

template <class F>
void sweep_case(const std::map<u32, std::vector<u32>>& want, F map, const char* name) {
  usize mismatches = 0;
  for (u32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not Unicode scalar values, so the case functions are not asked about them,
    // unlike the property lookups.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    auto mapped = map(static_cast<char32_t>(c));
    const auto& got = mapped.chars;
    std::vector<u32> expect = {c};
    auto it = want.find(c);
    if (it != want.end()) expect = it->second;
    // The first result is always present (NUL maps to itself).
    std::vector<u32> have = {static_cast<u32>(got[0])};
    // A zero ends a shorter result: U+00DF in upper case is {0x53, 0x53, 0} and gives two entries.
    // A result of three has no terminator, so k must stop at 3.
    for (usize k = 1; k < 3 && got[k] != 0; ++k) have.push_back(got[k]);
    bool ok = have == expect && (have.size() == 3 || got[have.size()] == 0);
    if (!ok && mismatches++ < 5) ADD_FAILURE() << name << " differs at U+" << std::hex << c;
  }
  EXPECT_EQ(mismatches, 0u);
}
}  // namespace

TEST(UnicodeTables, CaseTablesMatchTheDataAtEveryCodePoint) {
  auto lower = combine(unicode_ranges::SIMPLE_LOWER, unicode_ranges::SIMPLE_LOWER_LEN, unicode_ranges::SPECIAL_LOWER,
                       unicode_ranges::SPECIAL_LOWER_LEN);
  auto upper = combine(unicode_ranges::SIMPLE_UPPER, unicode_ranges::SIMPLE_UPPER_LEN, unicode_ranges::SPECIAL_UPPER,
                       unicode_ranges::SPECIAL_UPPER_LEN);
  EXPECT_EQ(lower.size(), 1393u);
  EXPECT_EQ(upper.size(), 1485u);
  sweep_case(lower, ud::conversions::to_lower, "to_lower");
  sweep_case(upper, ud::conversions::to_upper, "to_upper");
  // The tables are sorted by key, which the binary search relies on.
  for (usize i = 1; i < count(ud::conversions::LOWERCASE_TABLE); ++i)
    ASSERT_LT(ud::conversions::LOWERCASE_TABLE[i - 1].key, ud::conversions::LOWERCASE_TABLE[i].key);
  // Strict less-than also rules out duplicate keys.
  for (usize i = 1; i < count(ud::conversions::UPPERCASE_TABLE); ++i)
    ASSERT_LT(ud::conversions::UPPERCASE_TABLE[i - 1].key, ud::conversions::UPPERCASE_TABLE[i].key);
}

// These expectations tie the tables to one Unicode version. If tables and reference data were both
// generated from another version, the sweeps would still agree with each other, but characters
// assigned since then would show up here.
TEST(UnicodeTables, KnownPropertiesOfUnicode13) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x3000}})
    EXPECT_TRUE(ud::white_space::lookup(c)) << static_cast<u32>(c);
  // U+200B, the zero width space, is a format character without the White_Space property, despite
  // its name.
  EXPECT_FALSE(ud::white_space::lookup(0x200B));
  EXPECT_TRUE(ud::grapheme_extend::lookup(0x300));
  EXPECT_TRUE(ud::grapheme_extend::lookup(0x1734));  // no longer so after 13.0
  EXPECT_TRUE(ud::uppercase::lookup(0xA7C7));
  EXPECT_FALSE(ud::uppercase::lookup(0xA7C0));
  EXPECT_TRUE(ud::alphabetic::lookup(0x30000));
  EXPECT_FALSE(ud::alphabetic::lookup(0x0C04));  // assigned Alphabetic only later
  EXPECT_FALSE(ud::cased::lookup(0x10FC));
  // U+1FBF0 is a digit that was new in 13.0. U+0870 is unassigned in that version and U+10FFFF is
  // a noncharacter, so neither counts as printable.
  EXPECT_TRUE(pr::is_printable(0x1FBF0));
  EXPECT_FALSE(pr::is_printable(0x0870));
  EXPECT_FALSE(pr::is_printable(0x10FFFF));
  EXPECT_TRUE(ud::n::lookup(U'7'));
  EXPECT_TRUE(ud::n::lookup(0x2155));  // a vulgar fraction (No)
  // cc is not among the swept lookups, so the upper edges of the control characters are probed
  // directly: 0x7F and 0x9F belong, 0xA0 (no-break space) is the first value past them.
  EXPECT_TRUE(ud::cc::lookup(0x7F));
  EXPECT_TRUE(ud::cc::lookup(0x9F));
  EXPECT_FALSE(ud::cc::lookup(0xA0));
}
