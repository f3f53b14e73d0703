// The debug builders: compact and pretty forms, nesting, the map misuse
// panics and sticky errors.
#include "core/src/fmt/builders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/prelude.hpp"
#include "support/panic.hpp"

using namespace kelm;
namespace fmt = kelm::core::fmt;
using fmt::Formatter;

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }

struct Point {
  int x, y;
};
struct Fieldless {};
struct NonExhaustive {
  bool with_field;
};
struct Wrapper {
  int v;
};
struct Anon {
  int v;
};
struct Empty {};
struct Holder {
  std::vector<int> items;
};
struct MapOf {
  std::vector<std::pair<Str, int>> pairs;
};
struct NestedMap {};

/// An iterator of the library's protocol over 1, 2, 3.
struct Counter {
  int n = 0;
  Option<int> next() {
    // Once exhausted it keeps returning None without changing n, so asking again after the end
    // does no harm.
    if (n == 3) return None;
    return ++n;
  }
};
struct FromCounter {};

/// Pairs ("a", 1), ("b", 2) through the library's iterator protocol.
struct PairIter {
  int n = 0;
  Option<std::pair<Str, int>> next() {
    if (n == 2) return None;
    ++n;
    // n has already been advanced, so the first call sees 1 and pairs it with "a".
    return std::pair<Str, int>(n == 1 ? Str("a") : Str("b"), n);
  }
};
struct FromPairIter {};

}  // namespace

// The specialisations below must be declared before the first KELM_FORMAT that uses their type;
// otherwise the primary template would be instantiated first, which C++ does not allow.
template <>
struct kelm::core::fmt::Debug<Point> {
  static Result fmt(const Point& p, Formatter& f) { return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish(); }
};
template <>
struct kelm::core::fmt::Debug<Fieldless> {
  static Result fmt(const Fieldless&, Formatter& f) { return f.debug_struct("Unit").finish(); }
};
template <>
struct kelm::core::fmt::Debug<NonExhaustive> {
  static Result fmt(const NonExhaustive& n, Formatter& f) {
    // The builder is kept in a variable so that the field can be conditional. field() changes it
    // in place, so its return value can be dropped here.
    auto b = f.debug_struct("Name");
    if (n.with_field) b.field("a", 1);
    return b.finish_non_exhaustive();
  }
};
template <>
struct kelm::core::fmt::Debug<Wrapper> {
  static Result fmt(const Wrapper& w, Formatter& f) { return f.debug_tuple("Wrapper").field(w.v).finish(); }
};
template <>
struct kelm::core::fmt::Debug<Anon> {
  // The name is empty on purpose: a single unnamed field is printed with a trailing comma, (5,),
  // to tell it from a parenthesised value.
  static Result fmt(const Anon& a, Formatter& f) { return f.debug_tuple("").field(a.v).finish(); }
};
template <>
struct kelm::core::fmt::Debug<Empty> {
  static Result fmt(const Empty&, Formatter& f) { return f.debug_tuple("Empty").finish(); }
};
template <>
struct kelm::core::fmt::Debug<std::vector<int>> {
  static Result fmt(const std::vector<int>& v, Formatter& f) { return f.debug_list().entries(v).finish(); }
};
template <>
struct kelm::core::fmt::Debug<Holder> {
  static Result fmt(const Holder& h, Formatter& f) { return f.debug_struct("Holder").field("items", h.items).finish(); }
};
template <>
struct kelm::core::fmt::Debug<MapOf> {
  static Result fmt(const MapOf& m, Formatter& f) { return f.debug_map().entries(m.pairs).finish(); }
};
template <>
struct kelm::core::fmt::Debug<NestedMap> {
  static Result fmt(const NestedMap&, Formatter& f) {
    Point p{1, 2};
    // Builds the first entry from separate key and value calls and the second with entry(), so
    // both ways are covered in one map.
    return f.debug_map().key(Str("k")).value(p).entry(Str("s"), Str("two\nlines")).finish();
  }
};
template <>
struct kelm::core::fmt::Debug<FromCounter> {
  static Result fmt(const FromCounter&, Formatter& f) {
    // Two counters, so the set starts at 1 whatever the list did with its own.
    Counter list, set;
    // The conditions short-circuit: the space is written only if the list succeeded, and the set
    // only if both did. Otherwise the error is passed on.
    return f.debug_list().entries(list).finish().is_ok() && f.write_str(" ").is_ok()
               ? f.debug_set().entries(set).finish()
               : Err(Error{});
  }
};

template <>
struct kelm::core::fmt::Debug<FromPairIter> {
  static Result fmt(const FromPairIter&, Formatter& f) {
    PairIter it;
    return f.debug_map().entries(it).finish();
  }
};

TEST(DebugMap, EntriesFromALibraryIteratorOfPairs) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", FromPairIter{})), "{\"a\": 1, \"b\": 2}");
}

TEST(DebugStruct, CompactAndPretty) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Point{1, 2})), "Point { x: 1, y: 2 }");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", Point{1, 2})), "Point {\n    x: 1,\n    y: 2,\n}");
  // Without fields no braces are written, and the pretty form is the same as the compact one.
  EXPECT_EQ(s(KELM_FORMAT("{:?}|{:#?}", Fieldless{}, Fieldless{})), "Unit|Unit");
}

TEST(DebugStruct, FinishNonExhaustive) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", NonExhaustive{false})), "Name { .. }");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", NonExhaustive{true})), "Name { a: 1, .. }");
  // The two dots take a line of their own in the pretty form but, unlike a field, no comma after
  // them.
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", NonExhaustive{false})), "Name {\n    ..\n}");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", NonExhaustive{true})), "Name {\n    a: 1,\n    ..\n}");
}

TEST(DebugTuple, NamedAnonymousAndEmpty) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Wrapper{5})), "Wrapper(5)");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", Anon{5})), "(5,)");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", Anon{5})), "(\n    5,\n)");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", Wrapper{5})), "Wrapper(\n    5,\n)");
  EXPECT_EQ(s(KELM_FORMAT("{:?}|{:#?}", Empty{}, Empty{})), "Empty|Empty");
  std::pair<int, Str> two{1, "a"};
  EXPECT_EQ(s(KELM_FORMAT("{:?}", two)), "(1, \"a\")");
}

TEST(DebugList, EmptyCompactAndPretty) {
  std::vector<int> none, two{1, 2};
  EXPECT_EQ(s(KELM_FORMAT("{:?}|{:#?}", none, none)), "[]|[]");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", two)), "[1, 2]");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", two)), "[\n    1,\n    2,\n]");
}

TEST(DebugListAndSet, EntriesFromALibraryIterator) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", FromCounter{})), "[1, 2, 3] {1, 2, 3}");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", FromCounter{})), "[\n    1,\n    2,\n    3,\n] {\n    1,\n    2,\n    3,\n}");
}

TEST(DebugMap, CompactAndPretty) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", MapOf{{{"a", 1}}})), "{\"a\": 1}");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", MapOf{{{"a", 1}}})), "{\n    \"a\": 1,\n}");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", MapOf{{{"a", 1}, {"b", 2}}})), "{\"a\": 1, \"b\": 2}");
  EXPECT_EQ(s(KELM_FORMAT("{:?}|{:#?}", MapOf{}, MapOf{})), "{}|{}");
}

// The key and the opening of its value share a line, and only the value's later lines gain
// indentation. The line break inside the string is escaped by Debug, so it does not start a new
// line.
TEST(DebugMap, PrettyValueContinuesOnTheKeyLineAndIndentsItsOwnLines) {
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", NestedMap{})),
            "{\n"
            "    \"k\": Point {\n"
            "        x: 1,\n"
            "        y: 2,\n"
            "    },\n"
            "    \"s\": \"two\\nlines\",\n"
            "}");
}

TEST(Builders, NestedPrettyValuesIndentFourMoreSpacesPerLevel) {
  Holder h{{1, 2}};
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", h)), "Holder {\n    items: [\n        1,\n        2,\n    ],\n}");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", h)), "Holder { items: [1, 2] }");
  // Three levels deep, so the innermost 3 is indented by twelve spaces.
  Option<Option<Wrapper>> deep = Some(Option<Wrapper>(Wrapper{3}));
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", deep)), "Some(\n    Some(\n        Wrapper(\n            3,\n        ),\n    ),\n)");
}

TEST(Builders, OuterWidthAndFlagsApplyToEveryLeaf) {
  std::vector<int> two{1, 2};
  // The width goes to each number, not to the list as a whole: both elements are padded to three
  // columns, while brackets and separators stay as they are.
  EXPECT_EQ(s(KELM_FORMAT("{:3?}", two)), "[  1,   2]");
  // Indentation and width add up: four spaces of indent, then the number padded to four columns,
  // makes seven spaces before the digit.
  EXPECT_EQ(s(KELM_FORMAT("{:#4?}", two)), "[\n       1,\n       2,\n]");
  EXPECT_EQ(s(KELM_FORMAT("{:x?}", Point{10, 255})), "Point { x: a, y: ff }");
  EXPECT_EQ(s(KELM_FORMAT("{:<3?}", Point{1, 2})), "Point { x: 1  , y: 2   }");
}

TEST(PadAdapter, IndentsEachLineAndWritesNothingForEmptyText) {
  struct Sink final : fmt::Write {
    std::string out;
    fmt::Result write_str(Str t) override {
      out.append(t.data(), t.len());
      return Ok();
    }
  } sink;
  // The state lives outside the adapter and remembers between writes whether the next text begins
  // a line.
  fmt::builders::PadAdapterState state;
  fmt::builders::PadAdapter pad(sink, state);
  ASSERT_TRUE(pad.write_str("").is_ok());
  EXPECT_EQ(sink.out, "");
  ASSERT_TRUE(pad.write_str("a\nb").is_ok());
  // The c continues the line left open by b, so it gets no indent. The empty line between the two
  // breaks is indented as well, and the d written next starts a new line.
  ASSERT_TRUE(pad.write_str("c\n\n").is_ok());
  ASSERT_TRUE(pad.write_char(U'd').is_ok());
  EXPECT_EQ(sink.out, "    a\n    bc\n    \n    d");
  // The last character was not a line break, so a further write would continue the same line.
  EXPECT_FALSE(state.on_newline);
}

namespace {

/// A sink that fails from its `fail_at`-th write on and counts every write.
struct FailingSink final : fmt::Write {
  explicit FailingSink(int fail_at) : fail_at(fail_at) {}
  fmt::Result write_str(Str t) override {
    ++writes;
    // Failed writes are counted too. With fail_at 0 the first write already fails; with 3 the
    // first three succeed and the fourth fails. Text from a failed write is not kept.
    if (writes > fail_at) return Err(fmt::Error{});
    out.append(t.data(), t.len());
    return Ok();
  }
  int fail_at;
  int writes = 0;
  std::string out;
};

}  // namespace

TEST(Builders, SinkFailingOnTheFirstWriteMakesEveryCallANoOp) {
  for (bool pretty : {false, true}) {
    SCOPED_TRACE(pretty);
    // The formatter is built directly here, without a format string, so the pretty form is chosen
    // by setting its flag by hand.
    u32 flags = pretty ? fmt::flag_bit(fmt::FlagV1::Alternate) : 0;
    {
      // Each block needs its own sink, because the write count is never reset. A count of exactly
      // 1 shows that after the failed opening write neither the fields nor finish() touched the
      // sink again.
      FailingSink sink(0);
      Formatter f(sink);
      f.flags_ = flags;
      EXPECT_TRUE(f.debug_struct("S").field("a", 1).field("b", 2).finish().is_err());
      EXPECT_EQ(sink.writes, 1);
    }
    {
      FailingSink sink(0);
      Formatter f(sink);
      f.flags_ = flags;
      EXPECT_TRUE(f.debug_struct("S").field("a", 1).finish_non_exhaustive().is_err());
      EXPECT_EQ(sink.writes, 1);
    }
    {
      FailingSink sink(0);
      Formatter f(sink);
      f.flags_ = flags;
      EXPECT_TRUE(f.debug_tuple("T").field(1).field(2).finish().is_err());
      EXPECT_EQ(sink.writes, 1);
    }
    {
      FailingSink sink(0);
      Formatter f(sink);
      f.flags_ = flags;
      EXPECT_TRUE(f.debug_list().entry(1).entry(2).finish().is_err());
      EXPECT_EQ(sink.writes, 1);
    }
    {
      FailingSink sink(0);
      Formatter f(sink);
      f.flags_ = flags;
      EXPECT_TRUE(f.debug_set().entry(1).finish().is_err());
      EXPECT_EQ(sink.writes, 1);
    }
    {
      // After an error the misuse checks are skipped too: a lone key does not panic.
      FailingSink sink(0);
      Formatter f(sink);
      f.flags_ = flags;
      // Two keys in a row would otherwise panic, as the misuse test below shows.
      EXPECT_TRUE(f.debug_map().key(1).key(2).finish().is_err());
      EXPECT_EQ(sink.writes, 1);
    }
  }
}

TEST(Builders, ErrorPartWayKeepsTheOutputSoFarAndIsSticky) {
  // Three writes get through and leave "S { a". The fourth, just after the field name, fails, and
  // the count stays at 4: the value of a, the fields b and c and the closing brace are not
  // attempted.
  FailingSink sink(3);
  Formatter f(sink);
  EXPECT_TRUE(f.debug_struct("S").field("a", 1).field("b", 2).field("c", 3).finish().is_err());
  EXPECT_EQ(sink.out, "S { a");
  EXPECT_EQ(sink.writes, 4);
}

TEST(DebugMap, MisusePanicsWithFixedLocations) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing. Each builds its own
    // string, writer and formatter, so the cases share no state.
    void (*run)();
    const char* message;
    u32 line;
  } cases[] = {
      {[] {
         String out;
         alloc::string::StringWriter w(out);
         Formatter f(w);
         (void)f.debug_map().key(1).key(2);
       },
       "attempted to begin a new map entry without completing the previous one", 801},
      {[] {
         String out;
         alloc::string::StringWriter w(out);
         Formatter f(w);
         (void)f.debug_map().value(1);
       },
       "attempted to format a map value before its key", 865},
      {[] {
         String out;
         alloc::string::StringWriter w(out);
         Formatter f(w);
         (void)f.debug_map().key(1).finish();
       },
       "attempted to finish a map with a partial entry", 951},
  };
  // The expected file and line are fixed values that belong to the panic itself, not to the
  // calling line, so editing this test does not shift them. This differs from the RefCell panics,
  // which report their caller.
  for (const Case& c : cases) {
    auto caught = test::catch_panic([&] { c.run(); });
    ASSERT_TRUE(caught) << c.message;
    EXPECT_EQ(caught->message, c.message);
    EXPECT_EQ(caught->file, "library/core/src/fmt/builders");
    EXPECT_EQ(caught->line, c.line);
  }
}
