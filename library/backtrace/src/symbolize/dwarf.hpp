// The DWARF reader and address-to-line lookup shared by the Mach-O and ELF
// readers: versions 2 to 5, units' address ranges, functions with their
// inlined-call trees, and line tables.
//
// `Context::new_` reads only the unit headers and the units' own address
// ranges; a unit's abbreviations, functions and line table are parsed on
// the first lookup that lands in it and kept as tables sorted by address
// (the innermost function or inlined call at each address, the line rows),
// so that a later lookup is one short search in each.  Malformed data never reads out of bounds: the
// affected unit (or the rest of a list) is dropped and the lookup finds
// fewer frames or none.
#pragma once

#include <type_traits>

#include "alloc/src/boxed.hpp"
#include "alloc/src/vec.hpp"
#include "backtrace/src/symbolize/reader.hpp"
#include "backtrace/src/symbolize/search.hpp"
#include "core/src/option.hpp"

namespace kelm::backtrace::symbolize::dwarf {

/// The debug sections the lookup reads; a missing one is empty.
struct Sections {
  Bytes debug_abbrev, debug_addr, debug_info, debug_line, debug_line_str, debug_ranges, debug_rnglists, debug_str,
      debug_str_offsets;
};

/// One frame of a lookup: a function's raw linkage name, and where in the
/// source the address (innermost frame) or the inlined call (outer frames)
/// is.  The bytes live as long as the context.
struct Frame {
  Option<Bytes> name;
  bool linkage_name = false;  // `name` is a linkage (mangled) name, not a plain one
  Option<Bytes> file;
  Option<u32> line;
};

struct Range {
  u64 begin, end;  // [begin, end)
};

namespace detail {

struct AttrSpec {
  u16 name;
  u16 form;
  i64 implicit_const;
};
struct Abbrev {
  u64 code;
  u16 tag;
  bool has_children;
  u32 first_attr;  // into Abbrevs::attrs
  u32 attr_count;
};
struct Abbrevs {
  ::kelm::alloc::vec::Vec<Abbrev> list;
  ::kelm::alloc::vec::Vec<AttrSpec> attrs;
  bool sequential = true;  // list[i].code == i + 1
  const Abbrev* find(u64 code) const;
};

// A callee's name, looked up on first use.
struct LazyName {
  bool done = false;
  bool linkage = false;
  Option<Bytes> name;
};

// A unit's code is a forest: functions, and within each the calls inlined
// into it, nested as the calls are.  A node names either: a function by its
// index, or (with INLINED set) an inlined call by its index.
inline constexpr u32 INLINED = 1u << 31;
inline constexpr u32 NO_NODE = ~0u;

struct InlinedCall {
  LazyName callee;
  u32 parent;    // the node the call was inlined into
  u64 origin;    // .debug_info offset of the DIE naming the callee
  u64 call_file;
  u32 call_line;
};
struct Function {
  LazyName lazy;
  u64 die;  // .debug_info offset of the DIE naming the function
};
// The innermost node covering [begin, the next segment's begin); the
// segments of a unit are sorted, contiguous and end with a NO_NODE one.
struct Segment {
  u64 begin;
  u32 node;  // NO_NODE: no function there
};
struct Row {
  u64 address;
  u32 file;
  u32 line;
};
inline constexpr u32 END_OF_SEQUENCE = ~0u;  // a row's file: no row from here on
struct Sequence {
  u64 begin, end;
  u32 rows_first, rows_count;  // into Unit::rows
};

struct Unit {
  u64 offset = 0;      // of the unit header in .debug_info
  u64 end = 0;         // one past the unit
  u64 die_offset = 0;  // of the unit's first DIE
  u16 version = 0;
  u8 address_size = 8;
  u8 offset_size = 4;  // 4 or 8
  u64 abbrev_offset = 0;
  u64 low_pc = 0;
  u64 addr_base = 0, str_offsets_base = 0, rnglists_base = 0;
  Option<u64> line_offset;
  Option<Bytes> comp_dir;
  bool parsed = false;
  bool parse_failed = false;
  // Filled by the first lookup:
  ::kelm::alloc::vec::Vec<Function> functions;
  ::kelm::alloc::vec::Vec<InlinedCall> inlined;
  ::kelm::alloc::vec::Vec<Segment> segments;  // by address: the lookup of functions and inlined calls
  PageIndex segments_index;
  ::kelm::alloc::vec::Vec<Row> rows;
  ::kelm::alloc::vec::Vec<Sequence> sequences;  // sorted by begin
  // When the sequences do not overlap and each is in address order (as
  // compilers write them), `rows` holds them all in address order, each
  // closed by a row of file END_OF_SEQUENCE at its end, and `sequences` is
  // empty: one search of all rows then finds the row.
  bool flat_rows = false;
  PageIndex rows_index;
  ::kelm::alloc::vec::Vec<::kelm::alloc::vec::Vec<u8>> files;  // full paths, by file index
  bool lines_parsed = false;
};

struct UnitRange {
  u64 begin, end;
  u32 unit;
  u64 max_end;  // the largest `end` of this and every earlier entry
};

}  // namespace detail

class Context {
 public:
  /// Reads the unit headers and ranges; nothing when .debug_info holds no
  /// readable unit with code addresses.
  static Option<Context> new_(const Sections& sections);

  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;

  /// Calls `f(const Frame&)` (or `f(const Frame&, bool outermost)`) for
  /// each frame at `address`, innermost first; returns the number of
  /// frames given.
  template <class F>
  usize find_frames(u64 address, F&& f) {
    using Fn = ::std::remove_reference_t<F>;
    return find_frames_erased(
        address,
        [](void* c, const Frame& fr, bool outermost) {
          if constexpr (::std::is_invocable_v<Fn&, const Frame&, bool>) (*static_cast<Fn*>(c))(fr, outermost);
          else (*static_cast<Fn*>(c))(fr);
        },
        static_cast<void*>(&f));
  }

  static constexpr usize MAX_FRAMES = 64;  // of one inlined chain
  using FrameFn = void (*)(void* context, const Frame& frame, bool outermost);
  usize find_frames_erased(u64 address, FrameFn f, void* context);

 private:
  Context() = default;
  usize frames_in_unit(detail::Unit& u, u64 address, FrameFn f, void* context);
  const detail::LazyName& named(detail::LazyName& n, u64 die);
  bool parse_unit(detail::Unit& u);
  bool parse_lines(detail::Unit& u);
  const detail::Abbrevs* abbrevs_at(u64 offset);
  Option<Bytes> name_of(u64 die_offset, u32 depth, bool* linkage = nullptr);
  detail::Unit* unit_containing(u64 die_offset);
  Option<Bytes> file_name(detail::Unit& u, u64 index);

  Sections s_;
  ::kelm::alloc::vec::Vec<detail::Unit> units_;  // sorted by offset
  ::kelm::alloc::vec::Vec<detail::UnitRange> unit_ranges_;  // sorted by begin
  usize last_range_ = ~usize(0);  // the unit range of the last lookup with frames
  ::kelm::alloc::vec::Vec<u64> abbrev_offsets_;
  // Boxed, so that a table stays put while later ones are added.
  ::kelm::alloc::vec::Vec<::kelm::alloc::boxed::Box<detail::Abbrevs>> abbrevs_;
};

}  // namespace kelm::backtrace::symbolize::dwarf
