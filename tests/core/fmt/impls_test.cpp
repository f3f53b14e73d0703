// `Debug`/`Display` of the library's value types.
#include "core/src/fmt/impls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>

#include "alloc/src/prelude.hpp"

using namespace kelm;
namespace core = kelm::core;

namespace {
// Renders library values through KELM_FORMAT and compares the resulting text exactly. The helper
// copies a String by pointer and length into a std::string, which gtest can compare and print.
// Most cases use plain `{:?}`; others add hex, alternate or width options to show that these reach
// the values inside a range or an atomic, or pad a bare type name.
std::string s(const String& x) { return std::string(x.data(), x.len()); }
}  // namespace

TEST(ValueDebug, OptionResultTuplesAndSequences) {
  Option<int> some = Some(3), none = None;
  Result<int, Str> ok = Ok(1), err = Err(Str("bad"));
  int arr[3] = {1, 2, 3};
  Vec<int> v = Vec<int>::from({4, 5});
  std::tuple<int, bool, Str> triple{1, true, "x"};
  // A one-element tuple keeps its trailing comma, `(9,)`, which sets it apart from a value in
  // parentheses.
  std::tuple<int> single{9};
  struct Case {
    String got;
    const char* want;
  } cases[] = {
      {KELM_FORMAT("{:?} {:?}", some, none), "Some(3) None"},
      {KELM_FORMAT("{:?} {:?}", ok, err), "Ok(1) Err(\"bad\")"},
      {KELM_FORMAT("{:#?}", some), "Some(\n    3,\n)"},
      {KELM_FORMAT("{:?}", arr), "[1, 2, 3]"},
      {KELM_FORMAT("{:?}", v), "[4, 5]"},
      {KELM_FORMAT("{:?}", v.as_slice()), "[4, 5]"},
      {KELM_FORMAT("{:?}", triple), "(1, true, \"x\")"},
      {KELM_FORMAT("{:?}", single), "(9,)"},
      {KELM_FORMAT("{:?}", Unit{}), "()"},
  };
  for (auto& c : cases) EXPECT_EQ(s(c.got), c.want);
}

TEST(ValueDebug, RangesAndOrderings) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", core::ops::Range<usize>{1, 3})), "1..3");
  // The hex option of `{:x?}` is passed on to both bounds: 10 becomes `a` and 255 becomes `ff`.
  EXPECT_EQ(s(KELM_FORMAT("{:x?}", core::ops::Range<u32>{10, 255})), "a..ff");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", core::ops::RangeFull{})), "..");
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?} {:?}", core::cmp::Ordering::Less, core::cmp::Ordering::Equal,
                          core::cmp::Ordering::Greater)),
            "Less Equal Greater");
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?} {:?} {:?} {:?}", ::std::memory_order_relaxed, ::std::memory_order_release,
                          ::std::memory_order_acquire, ::std::memory_order_acq_rel, ::std::memory_order_seq_cst)),
            "Relaxed Release Acquire AcqRel SeqCst");
}

TEST(ValueDebug, AtomicsLoadTheirValue) {
  std::atomic<u32> n{255};
  std::atomic<bool> b{true};
  // Options apply to the loaded value. `{:>5?}` turns `true` into five characters, so two spaces
  // separate the last two words.
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:x?} {:#X?} {:?} {:>5?}", n, n, n, b, b)), "255 ff 0xFF true  true");
}

TEST(ValueDebug, UnitLikeLibraryTypes) {
  using core::num::FpCategory;
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?} {:?} {:?} {:?}", FpCategory::Nan, FpCategory::Infinite, FpCategory::Zero,
                          FpCategory::Subnormal, FpCategory::Normal)),
            "Nan Infinite Zero Subnormal Normal");
  core::ffi::c_void* vp = nullptr;
  (void)vp;
  core::ffi::c_void cv{};
  EXPECT_EQ(s(KELM_FORMAT("{:?}|{:>8?}|", cv, cv)), "c_void|  c_void|");
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?}", core::marker::PhantomPinned{}, core::option::NoneError{})),
            "PhantomPinned NoneError");
}

TEST(ValueDebug, FormattedPartsShowTheirVariantNames) {
  using kelm::core::num::flt2dec::Part;
  static const u8 dot[] = {'.'};
  // The copied bytes print as a list of numbers, so the dot shows as 46, its ASCII code.
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?} {:?}", Part::Zero(3), Part::Num(12), Part::Copy(Slice<const u8>(dot)))),
            "Zero(3) Num(12) Copy([46])");
}

TEST(ImplsDebug, TypeIdAndBoxedAnyForms) {
  kelm::TypeId id = kelm::TypeId::of<int>();
  // Both formatted strings are temporaries that live until the end of this full expression, so the
  // data pointer stays valid while std::string copies from it.
  std::string text = std::string(KELM_FORMAT("{:?}", id).as_str().data(), KELM_FORMAT("{:?}", id).len());
  // Searching backwards from position 0 makes this a prefix test; the rest of the text depends on
  // the type's id and is left unchecked.
  EXPECT_EQ(text.rfind("TypeId { t: ", 0), 0u);
  EXPECT_NE(kelm::TypeId::of<int>(), kelm::TypeId::of<long>());
  kelm::Box<kelm::Any> boxed = kelm::Box<kelm::Any>::make(5);
  // The boxed 5 is not shown, just the name `Any`, which width 5 pads with two spaces. This local
  // hides the helper `s`, hence the conversion by hand below.
  kelm::String s = KELM_FORMAT("{:?}|{:>5?}|", boxed, boxed);
  EXPECT_EQ(std::string(s.data(), s.len()), "Any|  Any|");
}
