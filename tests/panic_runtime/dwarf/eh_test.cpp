// The exception-table reader over hand-built tables: every pointer encoding
// and base, and the call-site search, including malformed tables.
#include "panic_runtime/src/dwarf/eh.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "panic_runtime/src/mod.hpp"

using kelm::u8;
using kelm::usize;
using namespace kelm::panic_runtime::dwarf;
using namespace kelm::panic_runtime::dwarf::eh;

namespace {

// Decodes pointers and searches call-site tables over bytes laid out in memory, so the expected
// results can be worked out by hand. The pointer tests mostly go through `decode`, which runs
// `read_encoded_pointer` over a vector and reports success, value and bytes consumed. The search
// tests build a `Table`, which writes the header and call sites, and ask it about an offset that
// `find` adds to FUNC_START. The three bases are far apart, so a wrong one shows in the sum. The
// final test calls the personality routine with a version it must refuse.
constexpr usize TEXT_BASE = 0x10000;
constexpr usize DATA_BASE = 0x20000;
constexpr usize FUNC_START = 0x400000;

// Both counters outlive a test, so one that reads them has to zero them first, as AppliesEveryBase
// does.
int text_asked = 0;
int data_asked = 0;
usize text_start(void*) {
  ++text_asked;
  return TEXT_BASE;
}
usize data_start(void*) {
  ++data_asked;
  return DATA_BASE;
}

// Pointer decoding gets an `ip` of 0 here; only the call-site search passes a real one. A
// `func_start` of 0 stands for an unknown function start and makes function-relative pointers
// fail.
EHContext context(usize ip, usize func_start = FUNC_START) {
  return EHContext{ip, func_start, &text_start, &data_start, nullptr};
}

// `value` is 0 on failure, while `consumed` is filled in either way.
struct Decoded {
  bool ok;
  usize value;
  usize consumed;
};

Decoded decode(const std::vector<u8>& bytes, u8 encoding, usize func_start = FUNC_START) {
  DwarfReader reader(bytes.data(), bytes.size());
  auto ctx = context(0, func_start);
  auto r = read_encoded_pointer(reader, ctx, encoding);
  // `pos()` is an absolute address, so the buffer's start is subtracted to get a byte count.
  usize consumed = reader.pos() - reinterpret_cast<usize>(bytes.data());
  return r.is_ok() ? Decoded{true, r.unwrap(), consumed} : Decoded{false, 0, consumed};
}

// Matches what `decode` reads from, because the vector is passed by reference and its buffer does
// not move.
usize address_of(const std::vector<u8>& bytes) { return reinterpret_cast<usize>(bytes.data()); }

}  // namespace

TEST(ReadEncodedPointer, DecodesEveryValueFormat) {
  struct Case {
    u8 encoding;
    std::vector<u8> bytes;
    usize value;
    usize consumed;
  };
  // Signed formats are sign-extended to 64 bits and unsigned ones are not, hence 0xff34 stays
  // positive. In LEB128 each byte gives seven bits, lowest first: 0x65 + (0x0e << 7) + (0x26 <<
  // 14) = 624485. Bit 6 of the last signed byte is the sign, so 0x3f is 63 but 0x40 is -64.
  const Case cases[] = {
      {DW_EH_PE_absptr, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201, 8},
      {DW_EH_PE_udata8, {0xff, 0, 0, 0, 0, 0, 0, 0x80}, 0x80000000000000ff, 8},
      {DW_EH_PE_uleb128, {0xe5, 0x8e, 0x26}, 624485, 3},
      {DW_EH_PE_udata2, {0x34, 0xff}, 0xff34, 2},
      {DW_EH_PE_udata4, {0x78, 0x56, 0x34, 0xf2}, 0xf2345678, 4},
      {DW_EH_PE_sleb128, {0xc0, 0xbb, 0x78}, static_cast<usize>(-123456), 3},
      {DW_EH_PE_sleb128, {0x3f}, 63, 1},
      {DW_EH_PE_sleb128, {0x40}, static_cast<usize>(-64), 1},
      {DW_EH_PE_sdata2, {0xfe, 0xff}, static_cast<usize>(-2), 2},
      {DW_EH_PE_sdata4, {0xfc, 0xff, 0xff, 0xff}, static_cast<usize>(-4), 4},
      {DW_EH_PE_sdata4, {0x04, 0, 0, 0}, 4, 4},
      {DW_EH_PE_sdata8, {0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, static_cast<usize>(-8), 8},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.bytes, c.encoding);
    // The cast to int prints a number; a bare `u8` would be streamed as a character.
    EXPECT_TRUE(d.ok) << int(c.encoding);
    EXPECT_EQ(d.value, c.value) << int(c.encoding);
    EXPECT_EQ(d.consumed, c.consumed) << int(c.encoding);
  }
}

TEST(ReadEncodedPointer, ReadsMultiByteValuesUnaligned) {
  std::vector<u8> bytes = {0xaa, 0x78, 0x56, 0x34, 0x12};
  // Starting one byte in puts the four-byte value at an odd address when the buffer itself is
  // aligned, and 0xaa must not leak into the result.
  DwarfReader reader(bytes.data() + 1, 4);
  auto ctx = context(0);
  EXPECT_EQ(read_encoded_pointer(reader, ctx, DW_EH_PE_udata4).unwrap(), 0x12345678u);
}

TEST(ReadEncodedPointer, AppliesEveryBase) {
  std::vector<u8> four = {0x10, 0, 0, 0};
  text_asked = data_asked = 0;
  EXPECT_EQ(decode(four, DW_EH_PE_udata4).value, 0x10u);
  EXPECT_EQ(text_asked + data_asked, 0) << "bases are fetched only when an encoding needs them";
  // The value is the first thing in the buffer, so its own address is the buffer's start.
  EXPECT_EQ(decode(four, DW_EH_PE_pcrel | DW_EH_PE_udata4).value, address_of(four) + 0x10);
  EXPECT_EQ(decode(four, DW_EH_PE_textrel | DW_EH_PE_udata4).value, TEXT_BASE + 0x10);
  EXPECT_EQ(text_asked, 1);
  EXPECT_EQ(decode(four, DW_EH_PE_datarel | DW_EH_PE_udata4).value, DATA_BASE + 0x10);
  EXPECT_EQ(data_asked, 1);
  EXPECT_EQ(decode(four, DW_EH_PE_funcrel | DW_EH_PE_udata4).value, FUNC_START + 0x10);
  // A signed pc-relative offset points backwards.
  std::vector<u8> back = {0xf0, 0xff, 0xff, 0xff};
  // 0xfffffff0 read as a signed 32-bit number is -16.
  EXPECT_EQ(decode(back, DW_EH_PE_pcrel | DW_EH_PE_sdata4).value, address_of(back) - 0x10);
}

TEST(ReadEncodedPointer, PcRelativeBaseIsTheAddressOfTheValueItself) {
  std::vector<u8> bytes = {0, 0, 0x08, 0, 0, 0};
  DwarfReader reader(bytes.data(), bytes.size());
  auto ctx = context(0);
  ASSERT_TRUE(read_encoded_pointer(reader, ctx, DW_EH_PE_udata2).is_ok());
  // The first read consumes two bytes, so the second value sits at offset 2 and its base is that
  // address, neither the reader's start nor the position after the value.
  EXPECT_EQ(read_encoded_pointer(reader, ctx, DW_EH_PE_pcrel | DW_EH_PE_udata4).unwrap(), address_of(bytes) + 2 + 8);
}

TEST(ReadEncodedPointer, IndirectLoadsTheWordAtTheComputedAddress) {
  static const usize target = 0x1122334455667788;
  usize where = reinterpret_cast<usize>(&target);
  std::vector<u8> abs(8);
  std::memcpy(abs.data(), &where, 8);
  // Without the indirect flag the result would be `where`; with it, the word stored there is
  // loaded.
  EXPECT_EQ(decode(abs, DW_EH_PE_indirect | DW_EH_PE_absptr).value, target);
  // Indirect through a pc-relative offset, the form compilers use for
  // personality and type references in shared objects.
  // (Static storage, so that the 32-bit offset to `target` is in range.)
  static u8 rel[4];
  // The unsigned difference wraps when `target` lies below `rel`; the signed casts turn it back
  // into a negative offset.
  auto offset = static_cast<int32_t>(static_cast<int64_t>(where - reinterpret_cast<usize>(rel)));
  std::memcpy(rel, &offset, 4);
  DwarfReader reader(rel, sizeof rel);
  auto ctx = context(0);
  EXPECT_EQ(read_encoded_pointer(reader, ctx, DW_EH_PE_indirect | DW_EH_PE_pcrel | DW_EH_PE_sdata4).unwrap(), target);
}

TEST(ReadEncodedPointer, AlignedReadsTheNextAlignedWord) {
  alignas(8) u8 storage[24] = {};
  const usize word = 0xdeadbeefcafef00d;
  std::memcpy(storage + 8, &word, 8);
  // From offset 3 the next multiple of 8 is offset 8, so five bytes are skipped and the reader
  // ends at 16. The `alignas` on the storage makes these offsets fixed.
  DwarfReader reader(storage + 3, sizeof storage - 3);
  auto ctx = context(0);
  EXPECT_EQ(read_encoded_pointer(reader, ctx, DW_EH_PE_aligned).unwrap(), word);
  EXPECT_EQ(reader.pos(), reinterpret_cast<usize>(storage + 16));
}

TEST(ReadEncodedPointer, RejectsOmitUnknownFormsAndShortInput) {
  std::vector<u8> eight(8, 0);
  EXPECT_FALSE(decode(eight, DW_EH_PE_omit).ok);
  // These low-nibble values name no format, and eight readable bytes rule out short input as the
  // cause of the error.
  for (u8 format : {0x05, 0x06, 0x07, 0x08, 0x0d, 0x0e, 0x0f}) EXPECT_FALSE(decode(eight, format).ok) << int(format);
  EXPECT_FALSE(decode(eight, 0x60 | DW_EH_PE_udata4).ok) << "unknown base";
  EXPECT_FALSE(decode(eight, 0x70 | DW_EH_PE_udata4).ok) << "unknown base";
  EXPECT_FALSE(decode(eight, DW_EH_PE_funcrel | DW_EH_PE_udata4, /*func_start=*/0).ok);
  EXPECT_FALSE(decode({1, 2, 3}, DW_EH_PE_udata4).ok);
  EXPECT_FALSE(decode({0x80, 0x80}, DW_EH_PE_uleb128).ok) << "unterminated";
  EXPECT_FALSE(decode({0x80}, DW_EH_PE_sleb128).ok) << "unterminated";
  EXPECT_FALSE(decode({}, DW_EH_PE_absptr).ok);
  alignas(8) u8 storage[12] = {};
  // The reader covers offsets 1 to 11. The aligned word would start at 8, where only four bytes
  // remain.
  DwarfReader reader(storage + 1, 11);
  auto ctx = context(0);
  EXPECT_TRUE(read_encoded_pointer(reader, ctx, DW_EH_PE_aligned).is_err()) << "aligned word past the end";
}

namespace {

/// Builds an exception table: header, then call-site entries in uleb128.
struct Table {
  // With both optional encodings omitted, byte 0 is the landing-pad base encoding, byte 1 the
  // type-table encoding, byte 2 the call-site encoding and byte 3 the call-site length, as long as
  // that is below 128. The malformed-table test patches bytes by these indices.
  std::vector<u8> bytes;

  // Seven bits go out at a time, lowest first, with the high bit set while more follow: 300
  // becomes 0xac 0x02. The loop tests at the end so that 0 still yields one byte.
  static void uleb(std::vector<u8>& out, usize v) {
    do {
      u8 b = v & 0x7f;
      v >>= 7;
      out.push_back(v != 0 ? (b | 0x80) : b);
    } while (v != 0);
  }

  struct Site {
    // `start` and `len` give a half-open range from the function start. `lpad` is relative to the
    // landing-pad base, with 0 meaning none; `action` 0 is a clean-up and the nonzero one used
    // here a catch.
    usize start, len, lpad, action;
  };

  static Table make(std::vector<Site> sites, u8 lpad_base_encoding = DW_EH_PE_omit,
                    std::vector<u8> lpad_base = {}, u8 ttype_encoding = DW_EH_PE_omit, usize ttype_offset = 0) {
    // The entries are encoded first because their total byte length has to be written ahead of
    // them.
    std::vector<u8> cs;
    for (const Site& s : sites) {
      uleb(cs, s.start);
      uleb(cs, s.len);
      uleb(cs, s.lpad);
      uleb(cs, s.action);
    }
    Table t;
    t.bytes.push_back(lpad_base_encoding);
    // `lpad_base` holds bytes already encoded to match `lpad_base_encoding`; nothing is converted
    // here.
    t.bytes.insert(t.bytes.end(), lpad_base.begin(), lpad_base.end());
    t.bytes.push_back(ttype_encoding);
    if (ttype_encoding != DW_EH_PE_omit) uleb(t.bytes, ttype_offset);
    t.bytes.push_back(DW_EH_PE_uleb128);
    uleb(t.bytes, cs.size());
    t.bytes.insert(t.bytes.end(), cs.begin(), cs.end());
    t.bytes.insert(t.bytes.end(), {1, 0});  // an action record
    return t;
  }

  kelm::Result<EHAction, Malformed> find(usize offset_in_function) const {
    return find_eh_action(bytes.data(), bytes.size(), context(FUNC_START + offset_in_function));
  }
};

}  // namespace

TEST(FindEhAction, ClassifiesEachCallSite) {
  // [0x10, 0x20): clean-up at 0x80; [0x20, 0x28): no landing pad;
  // [0x30, 0x40): catch at 0x90.
  Table t = Table::make({{0x10, 0x10, 0x80, 0}, {0x20, 0x08, 0, 0}, {0x30, 0x10, 0x90, 1}});
  struct Case {
    usize ip;
    EHAction expected;
  };
  const Case cases[] = {
      {0x00, EHAction::none()},  // before the first range: the search stops
      {0x10, EHAction::cleanup(FUNC_START + 0x80)},
      {0x1f, EHAction::cleanup(FUNC_START + 0x80)},
      {0x20, EHAction::none()},  // landing pad 0
      {0x2c, EHAction::none()},  // between ranges
      {0x30, EHAction::catch_(FUNC_START + 0x90)},
      {0x3f, EHAction::catch_(FUNC_START + 0x90)},
      {0x40, EHAction::none()},  // one past the end of the last range
      {0x1000, EHAction::none()},
  };
  for (const Case& c : cases) {
    auto r = t.find(c.ip);
    ASSERT_TRUE(r.is_ok()) << c.ip;
    EXPECT_EQ(r.unwrap(), c.expected) << std::hex << c.ip;
  }
}

TEST(FindEhAction, NoTableMeansNothingToRun) {
  // A null table is a valid answer of "none". A non-null table of length 0 is an error, as the
  // first truncation in MalformedTablesAreErrors shows.
  EXPECT_EQ(find_eh_action(nullptr, 0, context(FUNC_START)).unwrap(), EHAction::none());
}

TEST(FindEhAction, UsesAnEncodedLandingPadBase) {
  const usize base = 0x7000000;
  std::vector<u8> encoded(8);
  std::memcpy(encoded.data(), &base, 8);
  Table t = Table::make({{0x10, 0x10, 0x80, 0}}, DW_EH_PE_udata8, encoded);
  // The encoded base replaces the function start for landing pads only; the range is still matched
  // relative to FUNC_START.
  EXPECT_EQ(t.find(0x10).unwrap(), EHAction::cleanup(base + 0x80));
}

TEST(FindEhAction, SkipsTheTypeTableOffset) {
  // A multi-byte offset: reading it as anything but one uleb128 would shift
  // the call-site table.
  Table t = Table::make({{0x10, 0x10, 0x80, 1}}, DW_EH_PE_omit, {}, 0x9b, 300);
  EXPECT_EQ(t.find(0x18).unwrap(), EHAction::catch_(FUNC_START + 0x80));
}

TEST(FindEhAction, MalformedTablesAreErrors) {
  Table good = Table::make({{0x10, 0x10, 0x80, 0}, {0x30, 0x10, 0x90, 1}});
  // Every truncation that cuts into the header or the call-site table.
  const usize action_table = good.bytes.size() - 2;
  for (usize n = 0; n < action_table; ++n) {
    auto r = find_eh_action(good.bytes.data(), n, context(FUNC_START + 0x38));
    EXPECT_TRUE(r.is_err()) << "cut at " << n;
  }
  // A call-site table length running past the end.
  Table longer = good;
  // The two entries take 10 bytes; 0x7f claims 127.
  longer.bytes[3] = 0x7f;
  EXPECT_TRUE(longer.find(0x38).is_err());
  // An entry that straddles the end of the call-site table.
  Table straddle = good;
  // A length of 9 cuts off the second entry's action byte.
  straddle.bytes[3] -= 1;
  EXPECT_TRUE(straddle.find(0x38).is_err());
  // Unknown encodings.
  Table bad_cs = good;
  bad_cs.bytes[2] = 0x07;
  EXPECT_TRUE(bad_cs.find(0x38).is_err());
  Table bad_base = Table::make({{0x10, 0x10, 0x80, 0}}, 0x0f, {0});
  EXPECT_TRUE(bad_base.find(0x10).is_err());
}

TEST(Personality, RejectsUnknownVersions) {
  // Version is checked before anything is read from the (here absent) context.
  EXPECT_EQ(kelm_eh_personality(2, _UA_SEARCH_PHASE, 0, nullptr, nullptr), _URC_FATAL_PHASE1_ERROR);
  // The phase-one code is expected even when the clean-up phase is asked for.
  EXPECT_EQ(kelm_eh_personality(0, _UA_CLEANUP_PHASE, 0, nullptr, nullptr), _URC_FATAL_PHASE1_ERROR);
}
