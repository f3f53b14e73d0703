// Both mangling schemes, in plain and alternate display, their suffix
// rules, and inputs that are not (or not quite) mangled symbols.
#include "demangle/src/lib.hpp"

#include <gtest/gtest.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/macros.hpp"

using kelm::Str;
namespace demangle = kelm::demangle;

namespace {

// Formats without flags. Both temporaries live until the end of the full expression, so the
// pointer from the first is still valid while the string copies; the second supplies the length of
// the same text.
std::string plain(const char* s) {
  const auto d = demangle::demangle(Str::from_c_str(s));
  return std::string(KELM_FORMAT("{}", d).as_str().data(), KELM_FORMAT("{}", d).len());
}
// The "#" flag selects the alternate display, which leaves out the hash of legacy symbols, and the
// crate disambiguators and constant types of v0 symbols.
std::string alt(const char* s) {
  const auto d = demangle::demangle(Str::from_c_str(s));
  const auto text = KELM_FORMAT("{:#}", d);
  return std::string(text.data(), text.len());
}

// A mangled symbol with the text expected from plain and from alt.
struct Case {
  const char* symbol;
  const char* plain;
  const char* alternate;
};


// N is deduced, so a table can grow without a count to update. The symbol is printed on failure,
// because the line number is the same for all rows.
template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    EXPECT_EQ(plain(c.symbol), c.plain) << c.symbol;
    EXPECT_EQ(alt(c.symbol), c.alternate) << c.symbol;
  }
}

TEST(Legacy, PathsHashesAndEscapes) {
  // The number before an element is its length in bytes. In "5hABCDE" it takes "hABCD" and leaves
  // the E that closes the path; the element is last and all hex, so the alternate form drops it
  // even though it is shorter than a usual hash. A leading underscore goes when "$" follows
  // ("_$LT$" gives "<") but stays in "_ab". Two dots become "::", while a single dot is kept.
  const Case cases[] = {
      {"_ZN4core3fmt5write17h0123456789abcdefE", "core::fmt::write::h0123456789abcdef", "core::fmt::write"},
      {"ZN3foo3barE", "foo::bar", "foo::bar"},
      {"__ZN3foo3barE", "foo::bar", "foo::bar"},
      // The hash is only dropped when it is the last element and all hex.
      {"_ZN17h0123456789abcdef3fooE", "h0123456789abcdef::foo", "h0123456789abcdef::foo"},
      {"_ZN3foo5hxyz0E", "foo::hxyz0", "foo::hxyz0"},
      {"_ZN3foo5hABCDE", "foo::hABCD", "foo"},
      {"_ZN4test9$LT$T$GT$E", "test::<T>", "test::<T>"},
      {"_ZN3foo23$SP$$BP$$RF$$C$$LP$$RP$E", "foo::@*&,()", "foo::@*&,()"},
      {"_ZN3foo5$u7e$E", "foo::~", "foo::~"},
      {"_ZN3foo9a$u20ac$bE", "foo::a\u20acb", "foo::a\u20acb"},
      // A control character, an unknown escape and an unclosed one are
      // written literally from the "$" on.
      {"_ZN3foo7a$u0a$bE", "foo::a$u0a$b", "foo::a$u0a$b"},
      {"_ZN3foo8a$XX$b.cE", "foo::a$XX$b.c", "foo::a$XX$b.c"},
      {"_ZN3foo4a$bcE", "foo::a$bc", "foo::a$bc"},
      {"_ZN3foo5a..b.E", "foo::a::b.", "foo::a::b."},
      {"_ZN3foo5_$LT$E", "foo::<", "foo::<"},
      {"_ZN3foo3_abE", "foo::_ab", "foo::_ab"},
  };
  check_all(cases);
}

TEST(Legacy, Suffixes) {
  // What follows the closing E decides. ".llvm." with upper-case hex digits or "@" is cut, another
  // printable suffix that starts with a dot is kept, and anything else leaves the symbol as it
  // was. The "v" in the plain C++ symbol "_ZN3foo3barEv" is a parameter list, so that name is not
  // taken for one of these.
  const Case cases[] = {
      {"_ZN3foo3barE.cold", "foo::bar.cold", "foo::bar.cold"},
      {"_ZN3foo3barE.llvm.1234ABCD@", "foo::bar", "foo::bar"},
      // Not the optimiser's suffix (lower case): kept as a printable suffix.
      {"_ZN3foo3barE.llvm.12ab", "foo::bar.llvm.12ab", "foo::bar.llvm.12ab"},
      // A rest that is not a printable "." suffix prevents demangling.
      {"_ZN3foo3barE.llvm.1 2", "_ZN3foo3barE.llvm.1 2", "_ZN3foo3barE.llvm.1 2"},
      {"_ZN3foo3barEv", "_ZN3foo3barEv", "_ZN3foo3barEv"},
      {"_ZN4kelm3std9panicking12default_hookERKNS_4core5panic9PanicInfoE",
       "_ZN4kelm3std9panicking12default_hookERKNS_4core5panic9PanicInfoE",
       "_ZN4kelm3std9panicking12default_hookERKNS_4core5panic9PanicInfoE"},
  };
  check_all(cases);
  // as_str gives the mangled text that was recognised, without the suffix that was cut; a kept
  // suffix is available separately through suffix().
  EXPECT_EQ(demangle::demangle("_ZN3foo3barE.llvm.1234").as_str(), Str("_ZN3foo3barE"));
  EXPECT_EQ(demangle::demangle("_ZN3foo3barE.cold").suffix(), Str(".cold"));
}

TEST(V0, Paths) {
  // Numbers are base 62 (0-9, a-z, A-Z) ended by "_", which alone means 0; other values are one
  // more than their digits. A disambiguator after "s" adds one again, and a missing one is 0. So
  // "s_" is 1, and "s1234_" is 238328 + 7688 + 186 + 4 = 246206, plus 2 gives 246208, or 3c1c0 in
  // hex. In a "u" identifier the last "_" separates the plain letters from the punycode digits:
  // "Mnchen" and "3ya".
  const Case cases[] = {
      {"_RNvC7mycrate3foo", "mycrate[0]::foo", "mycrate::foo"},
      {"_RNvCs_7mycrate3foo", "mycrate[1]::foo", "mycrate::foo"},
      {"_RNvCs1234_7mycrate3foo", "mycrate[3c1c0]::foo", "mycrate::foo"},
      {"RNvC3app3foo", "app[0]::foo", "app::foo"},
      {"__RNvC3app3foo", "app[0]::foo", "app::foo"},
      {"_RNCNvC3app4main0", "app[0]::main::{closure#0}", "app::main::{closure#0}"},
      {"_RNCNvC3app4mains_0", "app[0]::main::{closure#1}", "app::main::{closure#1}"},
      {"_RNSNvC3app4main4vtab", "app[0]::main::{shim:vtab#0}", "app::main::{shim:vtab#0}"},
      {"_RNXNvC3app4main1x", "app[0]::main::{X:x#0}", "app::main::{X:x#0}"},
      {"_RNtNvC3app4main0", "app[0]::main", "app::main"},
      {"_RNvMC3appNtC3app3Foo3new", "<app[0]::Foo>::new", "<app::Foo>::new"},
      {"_RNvXC3appNtC3app3FooNtC3app5Trait3run", "<app[0]::Foo as app[0]::Trait>::run",
       "<app::Foo as app::Trait>::run"},
      {"_RNvYNtC3app3FooNtC3app5Trait3run", "<app[0]::Foo as app[0]::Trait>::run",
       "<app::Foo as app::Trait>::run"},
      // The instantiating library's path is checked but not printed.
      {"_RNvC3app3fooC5other", "app[0]::foo", "app::foo"},
      {"_RNvC3app3foo.llvm.ABC", "app[0]::foo", "app::foo"},
      {"_RNvC3app3foo.cold", "app[0]::foo.cold", "app::foo.cold"},
      // Back-reference to the root at position 3 of "INvC3app...".
      {"_RINvC3app3fooNtB2_3BarE", "app[0]::foo::<app[0]::Bar>", "app::foo::<app::Bar>"},
      {"_RNvC3appu10Mnchen_3ya", "app[0]::M\u00fcnchen", "app::M\u00fcnchen"},
      {"_RNvC3appu3tda", "app[0]::\u00fc", "app::\u00fc"},
      // Undecodable punycode is shown in its raw form.
      {"_RNvC3appu5ab_cA", "app[0]::punycode{ab-cA}", "app::punycode{ab-cA}"},
      {"_RNvC3appu3abA", "app[0]::punycode{abA}", "app::punycode{abA}"},
  };
  check_all(cases);
}

TEST(V0, TypesAndConstants) {
  // Basic types are single letters, and constants are hex digits after their type: "Kj1f_" is 31
  // as usize. Values that fit 64 bits are printed in decimal; the 17 digits of the u128 row do not
  // fit and stay in hex. "L_" is an erased lifetime and prints nothing. A unit return type is
  // omitted, and a tuple of one keeps its comma. Bindings such as "p4Itemm" join the trait's
  // generic list, opening one if there is none.
  const Case cases[] = {
      {"_RINvC3app3fooiE", "app[0]::foo::<isize>", "app::foo::<isize>"},
      {"_RINvC3app3fooabcdefhijlmnostuvxyzpE",
       "app[0]::foo::<i8, bool, char, f64, str, f32, u8, isize, usize, i32, u32, i128, u128, i16, u16, (), ..., i64, "
       "u64, !, _>",
       "app::foo::<i8, bool, char, f64, str, f32, u8, isize, usize, i32, u32, i128, u128, i16, u16, (), ..., i64, u64, "
       "!, _>"},
      {"_RINvC3app3fooTlEE", "app[0]::foo::<(i32,)>", "app::foo::<(i32,)>"},
      {"_RINvC3app3fooTlmEE", "app[0]::foo::<(i32, u32)>", "app::foo::<(i32, u32)>"},
      {"_RINvC3app3fooTEE", "app[0]::foo::<()>", "app::foo::<()>"},
      {"_RINvC3app3fooRShQhPhOhE", "app[0]::foo::<&[u8], &mut u8, *const u8, *mut u8>",
       "app::foo::<&[u8], &mut u8, *const u8, *mut u8>"},
      {"_RINvC3app3fooAhj4_E", "app[0]::foo::<[u8; 4: usize]>", "app::foo::<[u8; 4]>"},
      {"_RINvC3app3fooKj1f_E", "app[0]::foo::<31: usize>", "app::foo::<31>"},
      {"_RINvC3app3fooKhpE", "app[0]::foo::<_: u8>", "app::foo::<_>"},
      {"_RINvC3app3fooKyffffffffffffffff_E", "app[0]::foo::<18446744073709551615: u64>",
       "app::foo::<18446744073709551615>"},
      {"_RINvC3app3fooKo123456789abcdef01_E", "app[0]::foo::<0x123456789abcdef01: u128>",
       "app::foo::<0x123456789abcdef01>"},
      // A type that is a path is printed without "::" before its "<".
      {"_RINvC3app3fooINtC3app3VeclEE", "app[0]::foo::<app[0]::Vec<i32>>", "app::foo::<app::Vec<i32>>"},
      {"_RINvC3app3fooFEuE", "app[0]::foo::<fn()>", "app::foo::<fn()>"},
      {"_RINvC3app3fooFUKCEuE", "app[0]::foo::<unsafe extern \"C\" fn()>", "app::foo::<unsafe extern \"C\" fn()>"},
      {"_RINvC3app3fooFK7sys_v64hEmE", "app[0]::foo::<extern \"sys-v64\" fn(u8) -> u32>",
       "app::foo::<extern \"sys-v64\" fn(u8) -> u32>"},
      {"_RINvC3app3fooFG_RL0_hEuE", "app[0]::foo::<for<'a> fn(&'a u8)>", "app::foo::<for<'a> fn(&'a u8)>"},
      {"_RINvC3app3fooRL_hE", "app[0]::foo::<&u8>", "app::foo::<&u8>"},
      {"_RINvC3app3fooDNtC3app5TraitEL_E", "app[0]::foo::<dyn app[0]::Trait>", "app::foo::<dyn app::Trait>"},
      {"_RINvC3app3fooDNtC3app4Iterp4ItemmEL_E", "app[0]::foo::<dyn app[0]::Iter<Item = u32>>",
       "app::foo::<dyn app::Iter<Item = u32>>"},
      {"_RINvC3app3fooDINtC3app2ToNtC3app3FooEp3OutmEL_E",
       "app[0]::foo::<dyn app[0]::To<app[0]::Foo, Out = u32>>", "app::foo::<dyn app::To<app::Foo, Out = u32>>"},
      {"_RINvC3app3fooDG_NtC3app5TraitEL_E", "app[0]::foo::<dyn for<'a> app[0]::Trait>",
       "app::foo::<dyn for<'a> app::Trait>"},
  };
  check_all(cases);
}

TEST(V0, LifetimesBoundDeepPrintNumbered) {
  // "Gp_" binds 27 lifetimes: 'a to 'z, then '_26; index 1 is the innermost
  // ('_26) and index 27 the outermost ('a).
  std::string letters;
  for (char c = 'a'; c <= 'z'; ++c) letters += std::string("'") + c + ", ";
  // In "Gp_" the digit p is 25, so the number is 26 and the count one more, 27. Names go by depth
  // from the outermost binder: index 1 is depth 26, past 'z, and prints as '_26, while "Lq_" is
  // index 27, depth 0, which is 'a.
  const std::string expect = "app::foo::<for<" + letters + "'_26> fn(&'_26 u8, &'a u8)>";
  EXPECT_EQ(alt("_RINvC3app3fooFGp_RL0_hRLq_hEuE"), expect);
}

// The symbol is well formed, so demangling accepts it; the unbound lifetime comes to light while
// printing. From there on no more input is read, so the u8 and the array length become "?"
// although both are present in the symbol.
TEST(V0, MalformedPointsPrintQuestionMarksAndKeepPunctuation) {
  // Lifetime index 1 with nothing bound: the rest of the elements that need
  // input print "?", the punctuation around them is still written.
  EXPECT_EQ(alt("_RINvC3app3fooATlRL0_hEj1_E"), "app::foo::<[(i32, &'? ?); ?]>");
}

TEST(NotMangled, ShownUnchanged) {
  // The rows fail in different ways: a length longer than the rest ("_ZN3fo"), a length too large
  // for an integer, text that is not ASCII, a cut-off path, leftover input, or a constant of type
  // i8. The literal with \xb6 is split before "E" because a hex escape would otherwise take the E
  // as another digit.
  const char* cases[] = {
      "main", "", "_Z3foov", "_ZN3fo", "_ZN3fooXE", "_ZN99999999999999999999999fooE", ("_ZN3f\xc3\xb6" "E"),
      "_R", "_Rabc", "_RNvC3ap", "_RNvC3app3fooq", "_RINvC3app3fooKa1_E",
      "_RNvC3appB9_",  // a back-reference must point backwards
      "_RNvCs9999999999999999999999_3app3foo",  // disambiguator overflow
      "foo.llvm.ABC",
  };
  for (const char* s : cases) {
    // Both entry points are covered: try_demangle reports the failure, while demangle accepts the
    // same text and displays it as it came.
    EXPECT_TRUE(demangle::try_demangle(Str::from_c_str(s)).is_err()) << s;
    Str raw = Str::from_c_str(s);
    if (raw == Str("foo.llvm.ABC")) raw = "foo";  // the optimiser's suffix is always cut
    EXPECT_EQ(plain(s), std::string(raw.data(), raw.len())) << s;
  }
  // Two valid symbols close the test, so that a try_demangle which refused everything would not
  // pass.
  EXPECT_TRUE(demangle::try_demangle("_ZN3fooE").is_ok());
  EXPECT_TRUE(demangle::try_demangle("_RNvC3app3foo").is_ok());
}

// Each S is one more level of slice type. Unlimited recursion over 100000 levels could exhaust the
// stack and end the whole test program, so the depth must be limited; 400 levels must still be
// accepted, which bounds that limit from below.
TEST(NotMangled, DeepNestingIsRejectedNotOverflowed) {
  std::string sym = "_RINvC3app3foo";
  for (int i = 0; i < 100000; ++i) sym += 'S';
  sym += "hE";
  EXPECT_TRUE(demangle::try_demangle(Str::from_c_str(sym.c_str())).is_err());
  sym = "_RINvC3app3foo" + std::string(400, 'S') + "hE";
  EXPECT_TRUE(demangle::try_demangle(Str::from_c_str(sym.c_str())).is_ok());
}

TEST(TryDemangleError, DebugForm) {
  auto e = demangle::try_demangle("nope");
  ASSERT_TRUE(e.is_err());
  // The debug text is compared in full, including the placeholder field, so changing the form of
  // the error type shows up here.
  const auto text = KELM_FORMAT("{:?}", e.error());
  EXPECT_EQ(text.as_str(), Str("TryDemangleError { _priv: () }"));
  const auto d = demangle::demangle("_ZN3foo3barE");
  // For a demangled symbol the debug form gives the readable path, not the fields of the object.
  EXPECT_EQ(KELM_FORMAT("{:?}", d).as_str(), Str("foo::bar"));
}

}  // namespace
