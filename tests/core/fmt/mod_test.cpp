// The formatting engine: the driver, the padding routines, pointer output,
// the estimated capacity and hand-built `Arguments`.
#include "core/src/fmt/mod.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
using kelm::core::fmt::Arguments;
using kelm::core::fmt::ArgumentV1;
using kelm::core::fmt::Count;
using kelm::core::fmt::FlagV1;
using kelm::core::fmt::Formatter;
using kelm::core::fmt::FormatSpec;
using kelm::core::num::fmt::Formatted;
using kelm::core::num::fmt::Part;
namespace fmt = kelm::core::fmt;
namespace rt = kelm::core::fmt::rt;

namespace {

// Checks formatting from two sides: many tests compare the text KELM_FORMAT returns, while others
// send output to a recording sink to see how it is split into writes and where an error stops it.
// Small value types specialise Display so a test can read the Formatter's settings from inside a
// placeholder or hand chosen inputs to a padding routine. Arguments built by hand from pieces,
// arguments and specs reach states such as an out-of-range position. Their slices view local
// arrays, which must outlive the formatting call.
std::string s(const String& x) { return std::string(x.data(), x.len()); }

/// A sink that records every `write_str` call and can fail from a given call on.
class RecordingSink final : public fmt::Write {
 public:
  // The default limit is never reached in practice, so a sink built without an argument accepts
  // all writes.
  explicit RecordingSink(size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  fmt::Result write_str(Str text) override {
    // A refused write is not recorded, so the count stays at the limit and later calls fail too.
    // With a limit of 2, the first two writes succeed and the third returns the error.
    if (calls.size() >= fail_at_) return Err(fmt::Error{});
    calls.emplace_back(text.data(), text.len());
    return Ok();
  }
  std::string joined() const {
    std::string out;
    for (const auto& c : calls) out += c;
    return out;
  }
  std::vector<std::string> calls;

 private:
  size_t fail_at_;
};

Arguments hand_built(Slice<const Str> pieces, Slice<const ArgumentV1> args, Slice<const FormatSpec> specs) {
  return Arguments::new_v1_formatted(pieces, args, specs);
}

// Equivalent to a bare `{}` for the argument at `position`, counted from 0: space fill, no
// alignment, no flags, and neither width nor precision.
FormatSpec default_spec(usize position) {
  return FormatSpec{position, U' ', rt::Alignment::Unknown, 0, Count::Implied(), Count::Implied()};
}

}  // namespace

// A value whose formatting reports what the formatter carries.
struct Probe {};
template <>
struct kelm::core::fmt::Display<Probe> {
  static Result fmt(const Probe&, Formatter& f) {
    char32_t fill = f.fill();
    Str align = f.align().is_none()                      ? Str("none")
                : *f.align() == fmt::Alignment::Left   ? Str("left")
                : *f.align() == fmt::Alignment::Right  ? Str("right")
                                                       : Str("center");
    // 999 stands for an absent width or precision in the report, so a test must not use it as a
    // real count.
    usize width = f.width().unwrap_or(usize(999));
    usize precision = f.precision().unwrap_or(usize(999));
    u32 flags = f.flags();
    bool plus = f.sign_plus(), minus = f.sign_minus(), alt = f.alternate(), zero = f.sign_aware_zero_pad();
    bool lx = f.debug_lower_hex(), ux = f.debug_upper_hex();
    return f.write_fmt(KELM_FORMAT_ARGS("fill={} align={} width={} precision={} flags={} +{}-{}#{}0{}x{}X{}", fill,
                                        align, width, precision, flags, plus, minus, alt, zero, lx, ux));
  }
};
// Sharing the report with Debug lets `{:x?}` and `{:X?}` reach it, the forms that set the two
// debug-hex flags.
template <>
struct kelm::core::fmt::Debug<Probe> : kelm::core::fmt::Display<Probe> {};

TEST(Formatter, AccessorsReflectTheSpec) {
  EXPECT_EQ(s(KELM_FORMAT("{}", Probe{})),
            "fill=  align=none width=999 precision=999 flags=0 +false-false#false0falsexfalseXfalse");
  // The 0 before 12 is the zero-padding flag and not part of the width. The flags are bits that
  // add up: 1 for `+`, 4 for `#` and 8 for `0` give 13.
  EXPECT_EQ(s(KELM_FORMAT("{:_^+#012.3}", Probe{})),
            "fill=_ align=center width=12 precision=3 flags=13 +true-false#true0truexfalseXfalse");
  // No character comes before `<`, so the fill stays a space; the `-` after it is the sign flag
  // with value 2.
  EXPECT_EQ(s(KELM_FORMAT("{:<-}", Probe{})),
            "fill=  align=left width=999 precision=999 flags=2 +false-true#false0falsexfalseXfalse");
  EXPECT_EQ(s(KELM_FORMAT("{:>x?}", Probe{})),
            "fill=  align=right width=999 precision=999 flags=16 +false-false#false0falsextrueXfalse");
  EXPECT_EQ(s(KELM_FORMAT("{:X?}", Probe{})),
            "fill=  align=none width=999 precision=999 flags=32 +false-false#false0falsexfalseXtrue");
}

TEST(Formatter, AlignmentDebugNames) {
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?} {:?}", fmt::Alignment::Left, fmt::Alignment::Right, fmt::Alignment::Center)),
            "Left Right Center");
}

TEST(Formatter, WriteFmtInsideAPlaceholderIgnoresTheOuterSpec) {
  // Probe renders its report through f.write_fmt: the outer width 40 and
  // fill '#' must not pad the inner placeholders.
  std::string got = s(KELM_FORMAT("{:#>40}", Probe{}));
  // If the outer spec leaked inwards, the fill character would itself be padded to 40 characters
  // and the text would no longer begin this way.
  EXPECT_EQ(got.rfind("fill=# align=right width=40", 0), 0u) << got;
}

TEST(Write, DefaultWriteCharEncodesOnceIntoWriteStr) {
  RecordingSink sink;
  // The sink overrides just write_str, so write_char on this base reference runs the default,
  // which must encode the character and forward it.
  fmt::Write& w = sink;
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) ASSERT_TRUE(w.write_char(c).is_ok());
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8. Four recorded calls show that a
  // character's bytes arrive together.
  ASSERT_EQ(sink.calls.size(), 4u);
  EXPECT_EQ(sink.calls[0], "a");
  EXPECT_EQ(sink.calls[1], "\xc3\xa9");
  EXPECT_EQ(sink.calls[2], "\xe2\x82\xac");
  EXPECT_EQ(sink.calls[3], "\xf0\x9f\x98\x80");
}

TEST(Write, ErrorTexts) {
  EXPECT_EQ(s(KELM_FORMAT("{}", fmt::Error{})), "an error occurred when formatting an argument");
  EXPECT_EQ(fmt::Error::description().len(), 45u);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", fmt::Error{})), "Error");
  // The text has 45 characters, so width 47 adds two spaces: Display for the error honours
  // padding.
  EXPECT_EQ(s(KELM_FORMAT("[{:>47}]", fmt::Error{})), "[  an error occurred when formatting an argument]");
}

TEST(Write, WritesPiecesAndArgumentsInOrder) {
  RecordingSink sink;
  ASSERT_TRUE(fmt::write(sink, KELM_FORMAT_ARGS("a{}b{}c", 1, "x")).is_ok());
  // Pieces and arguments alternate, and neighbours are not merged: five parts make five writes.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"a", "1", "b", "x", "c"}));
}

TEST(Write, NoPlaceholdersWritesTheOnlyPieceAndEmptyWritesNothing) {
  RecordingSink one;
  ASSERT_TRUE(fmt::write(one, KELM_FORMAT_ARGS("just text")).is_ok());
  EXPECT_EQ(one.calls, (std::vector<std::string>{"just text"}));
  RecordingSink none;
  // With no pieces and no arguments the sink must not even see an empty write.
  ASSERT_TRUE(fmt::write(none, Arguments::new_v1({}, {})).is_ok());
  EXPECT_TRUE(none.calls.empty());
}

TEST(Write, FirstErrorStopsTheWalkAndKeepsPartialOutput) {
  // `a` and `1` use up the two allowed writes, so `b` fails and the second argument is never
  // reached.
  RecordingSink sink(/*fail_at=*/2);
  EXPECT_TRUE(fmt::write(sink, KELM_FORMAT_ARGS("a{}b{}c", 1, 2)).is_err());
  EXPECT_EQ(sink.joined(), "a1");
  // The width sends this through the path with a spec slice. The padded `  1` is the second write,
  // and its failure must stop that path as well.
  RecordingSink specs(/*fail_at=*/1);
  EXPECT_TRUE(fmt::write(specs, KELM_FORMAT_ARGS("a{:>3}b", 1)).is_err());
  EXPECT_EQ(specs.joined(), "a");
}

// The default write_fmt takes "{}" alone without the driver; every form,
// the lone one included, must write exactly what the driver writes, with
// the same result, on a working and on a failing sink.
void same_as_driver(const Arguments& args, bool lone, const char* what) {
  // A lone argument is one default placeholder with no text around it. The pointer is non-null for
  // that form alone, so it tells whether the shortcut applies.
  EXPECT_EQ(args.lone_argument() != nullptr, lone) << what;
  // The limit 0 makes the first write fail. A form that writes nothing still succeeds on such a
  // sink, and both routes must agree on that too.
  for (size_t fail_at : {SIZE_MAX, size_t(0)}) {
    RecordingSink via_default(fail_at), via_driver(fail_at);
    // Calling through the base reference reaches the default write_fmt, which the recording sink
    // does not override.
    fmt::Write& sink = via_default;
    const bool ok = sink.write_fmt(args).is_ok();
    EXPECT_EQ(ok, fmt::write(via_driver, args).is_ok()) << what;
    EXPECT_EQ(via_default.calls, via_driver.calls) << what;
  }
}

TEST(Write, DefaultWriteFmtMatchesTheDriverForLoneAndOtherForms) {
  const i64 n = -42;
  const Probe probe;
  same_as_driver(KELM_FORMAT_ARGS("{}", n), true, "{}");
  same_as_driver(KELM_FORMAT_ARGS("{}", probe), true, "{} of a probe");
  same_as_driver(KELM_FORMAT_ARGS("{}", "text"), true, "{} of a string");
  // An explicit 0 for the first argument means the same as `{}`, so it still counts as lone.
  same_as_driver(KELM_FORMAT_ARGS("{0}", n), true, "{0}");
  same_as_driver(KELM_FORMAT_ARGS("{:>5}", n), false, "{:>5}");
  same_as_driver(KELM_FORMAT_ARGS("{}\n", n), false, "{}\\n");
  same_as_driver(KELM_FORMAT_ARGS("a{}", n), false, "a{}");
  same_as_driver(KELM_FORMAT_ARGS("{}{}", n, n), false, "{}{}");
  // Hand-built: an argument without a piece writes nothing; a non-empty
  // piece comes before it.
  const ArgumentV1 one[] = {fmt::argument<fmt::Display>(n)};
  const Str empty_piece[] = {Str("")};
  const Str text_piece[] = {Str("t")};
  // The driver writes nothing here, so treating the argument as lone would wrongly print -42.
  same_as_driver(Arguments::new_v1({}, Slice<const ArgumentV1>(one)), false, "no piece");
  // An empty piece adds no output, so skipping it leaves the result equal to the driver's and the
  // shortcut may be taken.
  same_as_driver(Arguments::new_v1(Slice<const Str>(empty_piece), Slice<const ArgumentV1>(one)), true, "empty piece");
  same_as_driver(Arguments::new_v1(Slice<const Str>(text_piece), Slice<const ArgumentV1>(one)), false, "text piece");

  RecordingSink sink;
  ASSERT_TRUE(KELM_WRITE(sink, "{}", n).is_ok());
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"-42"}));
}

TEST(Write, SettingsCarryOverBetweenDefaultArgumentsOnlyThroughTheirOwnChanges) {
  // Without a spec slice the formatter is not reset between arguments; each
  // routine that changes settings restores them, so the output is unaffected.
  int x = 0;
  const void* p = &x;
  String a = KELM_FORMAT("{:?}|{}|{}", p, 5, "s");
  std::string got = s(a);
  // The address changes from run to run, so the comparison starts at the first bar. Settings left
  // over from the pointer would show up as extra characters around 5 or s.
  EXPECT_EQ(got.substr(got.find('|')), "|5|s");
}

TEST(Padding, Strings) {
  // Width and precision count characters, not bytes, so `é` counts once. Text is cut first and
  // padded afterwards: `{:5.1}` reduces abc to a and adds four spaces. Strings go left by default,
  // and when centring leaves an odd remainder the extra fill goes right: ab in width 5 has three
  // spare places, one before and two after.
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:5}", "ab"), "ab   "},
      {KELM_FORMAT("{:>5}", "ab"), "   ab"},
      {KELM_FORMAT("{:^5}", "ab"), " ab  "},
      {KELM_FORMAT("{:*^6}", "ab"), "**ab**"},
      {KELM_FORMAT("{:.2}", "héllo"), "hé"},
      {KELM_FORMAT("{:5.1}", "abc"), "a    "},
      {KELM_FORMAT("{:3}", "abcd"), "abcd"},
      {KELM_FORMAT("{:.0}|", "abc"), "|"},
      {KELM_FORMAT("{:.9}", "abc"), "abc"},
      {KELM_FORMAT("{:>4.2}", "héllo"), "  hé"},
      {KELM_FORMAT("{:é>4}", "x"), "éééx"},
      {KELM_FORMAT("{:^4}", "éé"), " éé "},
      {KELM_FORMAT("{:-^7}", "abc"), "--abc--"},
      {KELM_FORMAT("{:-^8}", "abc"), "--abc---"},
      {KELM_FORMAT("{:5}|{:<5}|{:>5}", true, false, U'c'), "true |false|    c"},
      {KELM_FORMAT("{:^3}", U'\u00e9'), " é "},
      {KELM_FORMAT("{:.0}|", U'c'), "|"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(Padding, PadWritesDirectlyWithoutWidthOrPrecision) {
  RecordingSink sink;
  // A Formatter built straight on a sink has no width or precision, so pad can hand the text over
  // unchanged in a single write.
  Formatter f(sink);
  ASSERT_TRUE(f.pad("héllo").is_ok());
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"héllo"}));
}

TEST(Padding, PaddedValueReachesTheSinkInOneWriteAndEmptyPiecesInNone) {
  RecordingSink sink;
  ASSERT_TRUE(fmt::write(sink, KELM_FORMAT_ARGS("{:*^5}|{:é>3}{:+05}", "ab", U'x', -7)).is_ok());
  // Fill and value are joined before they reach the sink. The second and third placeholders touch,
  // so the piece between them is empty and causes no write. In `-0007` the sign takes one of the
  // five places.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"*ab**", "|", "ééx", "-0007"}));
}

TEST(Padding, LongFillGoesOutInRunsWithoutSplittingCharacters) {
  RecordingSink sink;
  ASSERT_TRUE(fmt::write(sink, KELM_FORMAT_ARGS("{:é<300}", "ab")).is_ok());
  std::string want = "ab";
  // Width 300 less the two characters of `ab` leaves 298 fill characters, each of two bytes.
  for (int i = 0; i < 298; ++i) want += "é";
  EXPECT_EQ(sink.joined(), want);
  EXPECT_GT(sink.calls.size(), 1u);
  // Each `é` takes two bytes and `ab` is two bytes as well, so an odd size would mean a write had
  // cut a character in half.
  for (const std::string& c : sink.calls) EXPECT_EQ(c.size() % 2, 0u) << "a write ends inside a character";
}

TEST(Padding, SinkErrorInTheFillStopsAtOnce) {
  // A fill longer than one staged run needs several writes; the first
  // failing one ends the output.
  RecordingSink sink(/*fail_at=*/1);
  EXPECT_TRUE(fmt::write(sink, KELM_FORMAT_ARGS("{:*>1000}", "ab")).is_err());
  ASSERT_EQ(sink.calls.size(), 1u);
  // The run length is left open; what matters is that the one accepted write holds fill alone and
  // that `ab` was never attempted.
  EXPECT_EQ(sink.calls[0], std::string(sink.calls[0].size(), '*'));
  RecordingSink right_away(/*fail_at=*/0);
  // Short padding goes out together with its value, so a failing first write leaves nothing
  // behind.
  EXPECT_TRUE(fmt::write(right_away, KELM_FORMAT_ARGS("{:*>5}", "ab")).is_err());
  EXPECT_TRUE(right_away.calls.empty());
}

TEST(PadIntegral, SignPrefixAndZeroPadding) {
  // Numbers go right by default. The `0` flag overrides fill and alignment and puts zeros after
  // sign and prefix: `{:#010x}` of 255 is two prefix characters, six zeros and two digits. Without
  // that flag, the sign is padded along with the digits: -1 centred in 7 gets two spaces before
  // and three after. The `-` flag prints nothing for a positive number.
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:+}", 0), "+0"},
      {KELM_FORMAT("{:+05}", 7), "+0007"},
      {KELM_FORMAT("{:<05}", 7), "00007"},
      {KELM_FORMAT("{:^05}", -7), "-0007"},
      {KELM_FORMAT("{:x} {:#x} {:#6x}", 255, 255, 255), "ff 0xff   0xff"},
      {KELM_FORMAT("{:^7}", -1), "  -1   "},
      {KELM_FORMAT("{:>6}|{:<6}|{:^6}|{:06}", -5, -5, -5, -5), "    -5|-5    |  -5  |-00005"},
      {KELM_FORMAT("{:#010x}", 255), "0x000000ff"},
      {KELM_FORMAT("{:*<+6}", 5), "+5****"},
      {KELM_FORMAT("{:2}", -123), "-123"},
      {KELM_FORMAT("{:#b} {:#o} {:#X}", 5, 8, 255), "0b101 0o10 0xFF"},
      {KELM_FORMAT("{:-}", 5), "5"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

// A value formatted straight through `pad_integral`, to reach its inputs directly.
struct Integral {
  // The minus sign comes from this flag being false; the digits hold the magnitude without a sign.
  bool nonnegative;
  Str prefix;
  Str digits;
};
template <>
struct kelm::core::fmt::Display<Integral> {
  static Result fmt(const Integral& v, Formatter& f) {
    KELM_TRY(f.pad_integral(v.nonnegative, v.prefix, v.digits));
    // The zero-padding path must hand back the fill and alignment it forced.
    char32_t fill = f.fill();
    // The alignment may be absent, so it is tested before it is read.
    bool left = f.align().is_some() && *f.align() == fmt::Alignment::Left;
    return f.write_fmt(KELM_FORMAT_ARGS("|{}{}", fill, left));
  }
};

TEST(PadIntegral, PrefixCountsCharactersAndIsDroppedWithoutAlternate) {
  // Without `#` the prefix is neither written nor counted, so `12` gets four spaces. The report
  // after the bar is the space fill followed by false.
  EXPECT_EQ(s(KELM_FORMAT("{:6}", Integral{true, "éx", "12"})), "    12| false");
  // `éx` is three bytes but two characters. With the two digits that makes four, leaving two
  // spaces to reach width 6.
  EXPECT_EQ(s(KELM_FORMAT("{:#6}", Integral{true, "éx", "12"})), "  éx12| false");
  // Sign, prefix and digits take 1 + 2 + 2 places, so three zeros fill up to 8. The report then
  // shows `*` and left alignment back in place.
  EXPECT_EQ(s(KELM_FORMAT("{:*<#08}", Integral{false, "0x", "ff"})), "-0x000ff|*true");
}

// A pre-rendered number written through `pad_formatted_parts`.
struct Parts {
  Formatted value;
  // Chooses raw output, which writes the parts as they are; otherwise the padding routine is
  // called with the placeholder's spec.
  bool raw = false;
};
template <>
struct kelm::core::fmt::Display<Parts> {
  static Result fmt(const Parts& p, Formatter& f) {
    return p.raw ? f.write_formatted_parts(p.value) : f.pad_formatted_parts(p.value);
  }
};

TEST(FormattedParts, PartLengthsAndRawOutput) {
  static const u8 dot[] = {'.'};
  const Part parts[] = {Part::Num(12), Part::Copy(Slice<const u8>(dot)), Part::Zero(3), Part::Num(5)};
  Formatted v{"-", Slice<const Part>(parts)};
  // The length includes the sign: 1 for `-`, 2 for 12, 1 for the dot, 3 zeros and 1 for 5.
  EXPECT_EQ(v.len(), 8u);
  // Raw output ignores the width, so the 8 characters are not padded to 20.
  EXPECT_EQ(s(KELM_FORMAT("{:20}", Parts{v, true})), "-12.0005");

  // Values on both sides of each power of ten test the digit count. The number 0 still takes one
  // digit, while a run of zero zeros is empty.
  struct Len {
    Part part;
    usize len;
  } lens[] = {{Part::Num(0), 1}, {Part::Num(9), 1},     {Part::Num(10), 2},   {Part::Num(99), 2},
              {Part::Num(100), 3}, {Part::Num(999), 3}, {Part::Num(1000), 4}, {Part::Num(9999), 4},
              {Part::Num(10000), 5}, {Part::Num(65535), 5}, {Part::Zero(0), 0}, {Part::Zero(7), 7}};
  for (const Len& l : lens) {
    EXPECT_EQ(l.part.len(), l.len);
    Formatted one{"", Slice<const Part>(&l.part, 1)};
    // Rendering the same part checks that the length it reports is the length written, which
    // padding relies on.
    EXPECT_EQ(s(KELM_FORMAT("{}", Parts{one, true})).size(), l.len);
  }
  const Part n[] = {Part::Num(65535), Part::Num(10000), Part::Num(7)};
  // Numbers are written in plain decimal next to each other, with no separator and no leading
  // zeros: 65535, 10000 and 7.
  EXPECT_EQ(s(KELM_FORMAT("{}", Parts{Formatted{"+", Slice<const Part>(n)}, true})), "+65535100007");
}

TEST(FormattedParts, LongZeroRunsComeInChunksOf64) {
  const Part parts[] = {Part::Zero(130)};
  RecordingSink sink;
  Formatter f(sink);
  ASSERT_TRUE(f.write_formatted_parts(Formatted{"", Slice<const Part>(parts)}).is_ok());
  // 130 zeros split into 64 + 64 + 2.
  ASSERT_EQ(sink.calls.size(), 3u);
  EXPECT_EQ(sink.calls[0], std::string(64, '0'));
  EXPECT_EQ(sink.calls[1], std::string(64, '0'));
  EXPECT_EQ(sink.calls[2], std::string(2, '0'));
  const Part exact[] = {Part::Zero(64)};
  RecordingSink one;
  Formatter g(one);
  ASSERT_TRUE(g.write_formatted_parts(Formatted{"", Slice<const Part>(exact)}).is_ok());
  // A run of exactly 64 fits one chunk and must not be followed by an empty write.
  EXPECT_EQ(one.calls, (std::vector<std::string>{std::string(64, '0')}));
}

TEST(FormattedParts, Padding) {
  static const u8 dot[] = {'.'};
  const Part parts[] = {Part::Num(12), Part::Copy(Slice<const u8>(dot)), Part::Zero(3), Part::Num(5)};
  Formatted neg{"-", Slice<const Part>(parts)};
  Formatted pos{"", Slice<const Part>(parts)};
  // The negative number has 8 characters, so width 10 leaves two places. With the `0` flag they
  // become zeros between sign and digits, even if left alignment is asked for. Centring in 11
  // leaves three places, one before and two after, and a width below 8 changes nothing.
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{}", Parts{neg}), "-12.0005"},
      {KELM_FORMAT("{:10}", Parts{neg}), "  -12.0005"},
      {KELM_FORMAT("{:<10}", Parts{neg}), "-12.0005  "},
      {KELM_FORMAT("{:^11}", Parts{neg}), " -12.0005  "},
      {KELM_FORMAT("{:*>10}", Parts{neg}), "**-12.0005"},
      {KELM_FORMAT("{:010}", Parts{neg}), "-0012.0005"},
      {KELM_FORMAT("{:<010}", Parts{neg}), "-0012.0005"},
      {KELM_FORMAT("{:08}", Parts{pos}), "012.0005"},
      {KELM_FORMAT("{:05}", Parts{neg}), "-12.0005"},
      {KELM_FORMAT("{:4}", Parts{neg}), "-12.0005"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(FormattedParts, ZeroPaddingRestoresFillAndAlignment) {
  static const u8 dot[] = {'.'};
  const Part parts[] = {Part::Num(1), Part::Copy(Slice<const u8>(dot))};
  // Serves as a holder of settings; its fields are copied into the Formatter below by hand,
  // because the driver that normally applies a spec is not involved.
  FormatSpec spec{0, U'*', rt::Alignment::Left, fmt::flag_bit(FlagV1::SignAwareZeroPad), Count::Implied(),
                  Count::Is(6)};
  RecordingSink sink;
  Formatter f(sink);
  f.fill_ = spec.fill;
  f.align_ = spec.align;
  f.flags_ = spec.flags;
  f.width_ = usize(6);
  ASSERT_TRUE(f.pad_formatted_parts(Formatted{"-", Slice<const Part>(parts)}).is_ok());
  // The sign and `1.` take three of six places, so three zeros go in between.
  EXPECT_EQ(sink.joined(), "-0001.");
  EXPECT_EQ(f.fill(), U'*');
  EXPECT_TRUE(f.align().is_some() && *f.align() == fmt::Alignment::Left);
}

TEST(Pointer, PlainAlternateAndPaddedForms) {
  // A made-up address keeps the expected text fixed. It is printed and never dereferenced.
  auto p = reinterpret_cast<const void*>(0x7ffeefbff5c8);
  EXPECT_EQ(s(KELM_FORMAT("{:p}", p)), "0x7ffeefbff5c8");
  // `#` pads with zeros to the full 64-bit size: `0x` and 16 digits, 18 characters in all.
  EXPECT_EQ(s(KELM_FORMAT("{:#p}", p)), "0x00007ffeefbff5c8");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", p)), "0x7ffeefbff5c8");
  EXPECT_EQ(s(KELM_FORMAT("{:p}", static_cast<const void*>(nullptr))), "0x0");
  EXPECT_EQ(s(KELM_FORMAT("{:#p}", static_cast<const void*>(nullptr))), "0x0000000000000000");
  // An explicit width replaces that default of 18: `0x` plus 20 digits makes 22.
  EXPECT_EQ(s(KELM_FORMAT("{:#22p}", p)), "0x000000007ffeefbff5c8");
  EXPECT_EQ(s(KELM_FORMAT("{:>16p}|", p)), "  0x7ffeefbff5c8|");
  EXPECT_EQ(s(KELM_FORMAT("{:<16p}|", p)), "0x7ffeefbff5c8  |");
}

// Formats a pointer, then reports the width and flags it finds afterwards.
struct PointerThenProbe {
  const void* p;
};
template <>
struct kelm::core::fmt::Display<PointerThenProbe> {
  static Result fmt(const PointerThenProbe& v, Formatter& f) {
    // Calls the pointer routine on the same Formatter, so settings it failed to restore would be
    // visible in the lines below.
    KELM_TRY(Pointer<const void*>::fmt(v.p, f));
    usize width = f.width().unwrap_or(usize(0));
    u32 flags = f.flags();
    return f.write_fmt(KELM_FORMAT_ARGS(" width={} flags={}", width, flags));
  }
};

TEST(Pointer, RestoresWidthAndFlags) {
  auto p = reinterpret_cast<const void*>(0x10);
  // The pointer came out 18 characters wide, yet afterwards the width is absent again, reported as
  // 0, and just the `#` bit, 4, remains.
  EXPECT_EQ(s(KELM_FORMAT("{:#}", PointerThenProbe{p})), "0x0000000000000010 width=0 flags=4");
  EXPECT_EQ(s(KELM_FORMAT("{:6}", PointerThenProbe{p})), "  0x10 width=6 flags=0");
}

TEST(Arguments, SpecSliceIsAbsentOnlyForDefaultInOrderPlaceholders) {
  EXPECT_TRUE(KELM_FORMAT_ARGS("{} {:?}", 1, 2).fmt.is_none());
  EXPECT_TRUE(KELM_FORMAT_ARGS("{0} {1}", 1, 2).fmt.is_none());
  // The hex-debug option is a flag carried in the spec, so this placeholder needs the slice.
  EXPECT_TRUE(KELM_FORMAT_ARGS("{:x?}", 1).fmt.is_some());
  EXPECT_TRUE(KELM_FORMAT_ARGS("{1}{0}", 1, 2).fmt.is_some());
  // The second placeholder reuses argument 0 instead of moving on to the next, which plain
  // in-order walking cannot express.
  EXPECT_TRUE(KELM_FORMAT_ARGS("{0}{0}", 1).fmt.is_some());
  EXPECT_TRUE(KELM_FORMAT_ARGS("{:5}", 1).fmt.is_some());
  // Unlike `{:x?}`, `{:x}` merely selects another trait for the argument and leaves all settings
  // at their defaults.
  EXPECT_TRUE(KELM_FORMAT_ARGS("{:x}", 1).fmt.is_none());
}

TEST(Arguments, PiecesPrecedePlaceholdersWithAtMostOneTrailingPiece) {
  // Arguments live for the statement that builds them, so they are looked
  // at within it.
  [](const Arguments& a) {
    // One piece stands before each placeholder, even when empty, so `{}{}x` gives two empty pieces
    // and the trailing `x`.
    ASSERT_EQ(a.pieces.len(), 3u);
    EXPECT_TRUE(a.pieces[0] == Str(""));
    EXPECT_TRUE(a.pieces[1] == Str(""));
    EXPECT_TRUE(a.pieces[2] == Str("x"));
  }(KELM_FORMAT_ARGS("{}{}x", 1, 2));
  // Text that ends in a placeholder gets no empty trailing piece.
  EXPECT_EQ(KELM_FORMAT_ARGS("a{}", 1).pieces.len(), 1u);
  EXPECT_EQ(KELM_FORMAT_ARGS("").pieces.len(), 0u);
}

TEST(Arguments, AsStr) {
  [](const Arguments& lit) {
    ASSERT_TRUE(lit.as_str().is_some());
    EXPECT_TRUE(*lit.as_str() == Str("literal"));
  }(KELM_FORMAT_ARGS("literal"));
  // The empty format string has no pieces at all, yet still counts as plain text.
  EXPECT_TRUE(KELM_FORMAT_ARGS("").as_str().is_some());
  EXPECT_TRUE(KELM_FORMAT_ARGS("{}", 1).as_str().is_none());
}

TEST(Arguments, DisplayAndDebugRenderWithAFreshWrite) {
  // The outer width 20 is ignored because the inner Arguments are written with settings of their
  // own; the next case shows that their own specs still apply.
  EXPECT_EQ(s(KELM_FORMAT("[{:>20}]", KELM_FORMAT_ARGS("{}-{}", 1, 2))), "[1-2]");
  EXPECT_EQ(s(KELM_FORMAT("[{:?}]", KELM_FORMAT_ARGS("{:>3}", 1))), "[  1]");
}

TEST(Arguments, PositionalCountAndBraceForms) {
  // `n$` reads a count from argument n: `{:2$.1$}` cuts abcdef to 3 characters and pads to 5. `.*`
  // takes two arguments, the count first and then the value. In `{:0>4}` the 0 stands before an
  // alignment, so it is the fill and not the flag.
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{1} {0} {1}", "a", "b"), "b a b"},
      {KELM_FORMAT("{:1$}|", 7, 4), "   7|"},
      {KELM_FORMAT("{0:>1$}|{0:<1$}|", 7, 3), "  7|7  |"},
      {KELM_FORMAT("{:.*}|", 2, "abcdef"), "ab|"},
      {KELM_FORMAT("{:>5.*}|", 2, "abcdef"), "   ab|"},
      {KELM_FORMAT("{:.1$}|", "abcdef", 3), "abc|"},
      {KELM_FORMAT("{:2$.1$}|", "abcdef", 3, 5), "abc  |"},
      {KELM_FORMAT("{{}} {{{}}}", 1), "{} {1}"},
      {KELM_FORMAT("}}{{"), "}{"},
      {KELM_FORMAT("{0:?} {0}", "q"), "\"q\" q"},
      {KELM_FORMAT("{:0>4}", 7), "0007"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(Arguments, WidthFromArgumentNotBuiltAsCountIsIgnored) {
  usize w = 6;
  Str text = "ab";
  const Str pieces[] = {"", "|"};
  ArgumentV1 args[] = {fmt::argument<fmt::Display>(text), fmt::argument<fmt::Display>(w)};
  FormatSpec spec = default_spec(0);
  // Takes the width from argument 1, which at this point was built for Display and not as a count,
  // so the first format call behaves as if no width were given.
  spec.width = Count::Param(1);
  const FormatSpec specs[] = {spec};
  Arguments a = hand_built(Slice<const Str>(pieces), Slice<const ArgumentV1>(args), Slice<const FormatSpec>(specs));
  EXPECT_EQ(s(alloc::fmt::format(a)), "ab|");
  // The Arguments view this array rather than a copy, so replacing the element changes the next
  // format call: width 6 now adds four spaces after `ab`.
  args[1] = ArgumentV1::from_usize(w);
  EXPECT_EQ(s(alloc::fmt::format(a)), "ab    |");
  EXPECT_TRUE(args[1].as_usize().is_some());
  // What decides is how the argument was built, not the type of its value: the same usize made for
  // Display yields no count.
  EXPECT_TRUE(fmt::argument<fmt::Display>(w).as_usize().is_none());
}

TEST(Arguments, HandBuiltOutOfRangePositionOrCountPanicsWithTheBoundsMessage) {
  // Hand-built Arguments skip the checks KELM_FORMAT_ARGS makes at compile time, so a bad position
  // is found while formatting. Position 3 with one argument must panic and not read past the
  // array.
  auto position = test::catch_panic([] {
    int v = 1;
    const Str pieces[] = {"x"};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(v)};
    const FormatSpec specs[] = {default_spec(3)};
    (void)alloc::fmt::format(
        hand_built(Slice<const Str>(pieces), Slice<const ArgumentV1>(args), Slice<const FormatSpec>(specs)));
  });
  ASSERT_TRUE(position);
  EXPECT_EQ(position->message, "index out of bounds: the len is 1 but the index is 3");
  // The panic must be reported from the formatting module, not from this test.
  EXPECT_EQ(position->file, "library/core/src/fmt/mod");

  auto count = test::catch_panic([] {
    int v = 1;
    const Str pieces[] = {"x"};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(v)};
    FormatSpec spec = default_spec(0);
    // The value's own position is valid here; just the precision points past the end, so this
    // covers the separate lookup of counts.
    spec.precision = Count::Param(2);
    const FormatSpec specs[] = {spec};
    (void)alloc::fmt::format(
        hand_built(Slice<const Str>(pieces), Slice<const ArgumentV1>(args), Slice<const FormatSpec>(specs)));
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(count->message, "index out of bounds: the len is 1 but the index is 2");
  EXPECT_EQ(count->file, "library/core/src/fmt/mod");
}

TEST(Arguments, HandBuiltSpecsTakeFillAlignFlagsAndCounts) {
  int v = 42;
  const Str pieces[] = {"<", "><", ">"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(v), fmt::argument<fmt::LowerHex>(v)};
  // The first spec centres 42 in six places with two `~` on each side. The second sets the `#`
  // flag for the hex argument, giving `0x2a`. The third piece has no argument and is written last.
  const FormatSpec specs[] = {
      FormatSpec{0, U'~', rt::Alignment::Center, 0, Count::Implied(), Count::Is(6)},
      FormatSpec{1, U' ', rt::Alignment::Unknown, fmt::flag_bit(FlagV1::Alternate), Count::Implied(), Count::Implied()},
  };
  EXPECT_EQ(s(alloc::fmt::format(
                hand_built(Slice<const Str>(pieces), Slice<const ArgumentV1>(args), Slice<const FormatSpec>(specs)))),
            "<~~42~~><0x2a>");
}

TEST(Arguments, EstimatedCapacity) {
  // Without arguments the estimate is the exact text length. With arguments it is doubled, so
  // `value: ` gives 14, unless the text starts with a placeholder and has fewer than 16 bytes,
  // which gives 0. The cases with 15 and 16 bytes sit on either side of that limit.
  EXPECT_EQ(KELM_FORMAT_ARGS("{} items", 3).estimated_capacity(), 0u);
  EXPECT_EQ(KELM_FORMAT_ARGS("value: {}", 3).estimated_capacity(), 14u);
  EXPECT_EQ(KELM_FORMAT_ARGS("{}01234567890123456789", 3).estimated_capacity(), 40u);
  EXPECT_EQ(KELM_FORMAT_ARGS("{}0123456789abcde", 3).estimated_capacity(), 0u);   // 15 bytes
  EXPECT_EQ(KELM_FORMAT_ARGS("{}0123456789abcdef", 3).estimated_capacity(), 32u);  // 16 bytes
  EXPECT_EQ(KELM_FORMAT_ARGS("no args").estimated_capacity(), 7u);
  EXPECT_EQ(Arguments::new_v1({}, {}).estimated_capacity(), 0u);

  // Doubling that overflows gives 0.
  static const char byte = 'x';
  // Claims 2^63 + 1 bytes although one exists, so just its length may be used. Doubled, that is
  // 2^64 + 2, more than a 64-bit usize can hold.
  const Str huge[] = {Str::from_utf8_unchecked(&byte, (usize(1) << 63) + 1)};
  int v = 0;
  const ArgumentV1 one[] = {fmt::argument<fmt::Display>(v)};
  EXPECT_EQ(Arguments::new_v1(Slice<const Str>(huge), Slice<const ArgumentV1>(one)).estimated_capacity(), 0u);
}

TEST(Arguments, EstimatedCapacityWithArgumentsButNoPiecesPanics) {
  // With arguments present the estimate looks at the first piece, so an empty piece list fails the
  // bounds check. Without arguments, as in the test above, no piece is looked up.
  auto caught = test::catch_panic([] {
    int v = 0;
    const ArgumentV1 one[] = {fmt::argument<fmt::Display>(v)};
    (void)Arguments::new_v1({}, Slice<const ArgumentV1>(one)).estimated_capacity();
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "index out of bounds: the len is 0 but the index is 0");
}

TEST(BasicValues, CharAndBoolDisplay) {
  EXPECT_EQ(s(KELM_FORMAT("{}{}{}", U'\u00e9', U'a', U'\U0001F600')), "éa\xf0\x9f\x98\x80");
  // Debug of a bool honours the width as well: two fill spaces and the separator make three before
  // the last word.
  EXPECT_EQ(s(KELM_FORMAT("{} {:?} {:>6?}", true, false, true)), "true false   true");
}

TEST(BasicValues, StrDebugEscapesControlsAndQuotes) {
  // The surrounding quotes belong to the Debug output, and the inner quote, the tab and the
  // newline come out as two-character escapes.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", "a\tb\nc\"d")), "\"a\\tb\\nc\\\"d\"");
}
