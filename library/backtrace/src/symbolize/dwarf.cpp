#include "backtrace/src/symbolize/dwarf.hpp"

#include "core/src/slice/sort.hpp"

namespace kelm::backtrace::symbolize::dwarf {

using ::kelm::alloc::vec::Vec;
using namespace detail;

namespace {

// Tags, attributes and forms read here.
enum : u16 {
  TAG_compile_unit = 0x11,
  TAG_partial_unit = 0x3c,
  TAG_skeleton_unit = 0x4a,
  TAG_subprogram = 0x2e,
  TAG_inlined_subroutine = 0x1d,

  AT_name = 0x03,
  AT_stmt_list = 0x10,
  AT_low_pc = 0x11,
  AT_high_pc = 0x12,
  AT_comp_dir = 0x1b,
  AT_abstract_origin = 0x31,
  AT_specification = 0x47,
  AT_ranges = 0x55,
  AT_call_file = 0x58,
  AT_call_line = 0x59,
  AT_linkage_name = 0x6e,
  AT_str_offsets_base = 0x72,
  AT_addr_base = 0x73,
  AT_rnglists_base = 0x74,
  AT_MIPS_linkage_name = 0x2007,
  AT_GNU_addr_base = 0x2133,
};

enum : u16 {
  FORM_addr = 0x01,
  FORM_block2 = 0x03,
  FORM_block4 = 0x04,
  FORM_data2 = 0x05,
  FORM_data4 = 0x06,
  FORM_data8 = 0x07,
  FORM_string = 0x08,
  FORM_block = 0x09,
  FORM_block1 = 0x0a,
  FORM_data1 = 0x0b,
  FORM_flag = 0x0c,
  FORM_sdata = 0x0d,
  FORM_strp = 0x0e,
  FORM_udata = 0x0f,
  FORM_ref_addr = 0x10,
  FORM_ref1 = 0x11,
  FORM_ref2 = 0x12,
  FORM_ref4 = 0x13,
  FORM_ref8 = 0x14,
  FORM_ref_udata = 0x15,
  FORM_indirect = 0x16,
  FORM_sec_offset = 0x17,
  FORM_exprloc = 0x18,
  FORM_flag_present = 0x19,
  FORM_strx = 0x1a,
  FORM_addrx = 0x1b,
  FORM_ref_sup4 = 0x1c,
  FORM_strp_sup = 0x1d,
  FORM_data16 = 0x1e,
  FORM_line_strp = 0x1f,
  FORM_ref_sig8 = 0x20,
  FORM_implicit_const = 0x21,
  FORM_loclistx = 0x22,
  FORM_rnglistx = 0x23,
  FORM_ref_sup8 = 0x24,
  FORM_strx1 = 0x25,
  FORM_strx2 = 0x26,
  FORM_strx3 = 0x27,
  FORM_strx4 = 0x28,
  FORM_addrx1 = 0x29,
  FORM_addrx2 = 0x2a,
  FORM_addrx3 = 0x2b,
  FORM_addrx4 = 0x2c,
  FORM_GNU_addr_index = 0x1f01,
  FORM_GNU_str_index = 0x1f02,
  FORM_GNU_ref_alt = 0x1f20,
  FORM_GNU_strp_alt = 0x1f21,
};

// An attribute value as read, before the unit's bases are applied.
struct Value {
  enum class Kind : u8 {
    None,      // a form whose value is not used here
    Const,     // udata, data*, implicit_const, flag
    Sdata,
    Addr,
    AddrIndex,
    String,    // inline, in `bytes`
    Strp,      // .debug_str offset
    LineStrp,  // .debug_line_str offset
    StrIndex,
    UnitRef,   // unit-relative DIE offset
    InfoRef,   // .debug_info offset
    SecOffset,
    RngIndex,
  };
  Kind kind = Kind::None;
  u64 v = 0;
  Bytes bytes;
};

u64 read_uint_n(Reader& r, u32 n) {
  u64 v = 0;
  for (u32 i = 0; i < n; ++i) v |= static_cast<u64>(r.u8_()) << (8 * i);
  return v;
}

// Reads one value of `form`; false on malformed input.
bool read_value(Reader& r, u16 form, i64 implicit_const, const Unit& u, Value& out, bool indirect_ok = true) {
  using K = Value::Kind;
  out = Value();
  switch (form) {
    case FORM_addr: out = {K::Addr, r.uint(u.address_size), {}}; break;
    case FORM_block1: out.bytes = r.bytes(r.u8_()); break;
    case FORM_block2: out.bytes = r.bytes(r.u16_()); break;
    case FORM_block4: out.bytes = r.bytes(r.u32_()); break;
    case FORM_block:
    case FORM_exprloc: out.bytes = r.bytes(r.uleb()); break;
    case FORM_data1:
    case FORM_flag: out = {K::Const, r.u8_(), {}}; break;
    case FORM_data2: out = {K::Const, r.u16_(), {}}; break;
    case FORM_data4: out = {K::Const, r.u32_(), {}}; break;
    case FORM_data8: out = {K::Const, r.u64_(), {}}; break;
    case FORM_data16: r.skip(16); break;
    case FORM_sdata: out = {K::Sdata, static_cast<u64>(r.sleb()), {}}; break;
    case FORM_udata: out = {K::Const, r.uleb(), {}}; break;
    case FORM_implicit_const: out = {K::Const, static_cast<u64>(implicit_const), {}}; break;
    case FORM_flag_present: out = {K::Const, 1, {}}; break;
    case FORM_string: out.kind = K::String; out.bytes = r.cstr(); break;
    case FORM_strp: out = {K::Strp, r.uint(u.offset_size), {}}; break;
    case FORM_line_strp: out = {K::LineStrp, r.uint(u.offset_size), {}}; break;
    case FORM_strp_sup:
    case FORM_GNU_strp_alt: r.uint(u.offset_size); break;  // in a supplementary file we do not read
    case FORM_strx:
    case FORM_GNU_str_index: out = {K::StrIndex, r.uleb(), {}}; break;
    case FORM_strx1: out = {K::StrIndex, r.u8_(), {}}; break;
    case FORM_strx2: out = {K::StrIndex, r.u16_(), {}}; break;
    case FORM_strx3: out = {K::StrIndex, read_uint_n(r, 3), {}}; break;
    case FORM_strx4: out = {K::StrIndex, r.u32_(), {}}; break;
    case FORM_addrx:
    case FORM_GNU_addr_index: out = {K::AddrIndex, r.uleb(), {}}; break;
    case FORM_addrx1: out = {K::AddrIndex, r.u8_(), {}}; break;
    case FORM_addrx2: out = {K::AddrIndex, r.u16_(), {}}; break;
    case FORM_addrx3: out = {K::AddrIndex, read_uint_n(r, 3), {}}; break;
    case FORM_addrx4: out = {K::AddrIndex, r.u32_(), {}}; break;
    case FORM_ref1: out = {K::UnitRef, r.u8_(), {}}; break;
    case FORM_ref2: out = {K::UnitRef, r.u16_(), {}}; break;
    case FORM_ref4: out = {K::UnitRef, r.u32_(), {}}; break;
    case FORM_ref8: out = {K::UnitRef, r.u64_(), {}}; break;
    case FORM_ref_udata: out = {K::UnitRef, r.uleb(), {}}; break;
    // Version 2 sizes a reference like an address, later versions like an offset.
    case FORM_ref_addr: out = {K::InfoRef, r.uint(u.version <= 2 ? u.address_size : u.offset_size), {}}; break;
    case FORM_ref_sig8: r.skip(8); break;
    case FORM_ref_sup4: r.skip(4); break;
    case FORM_ref_sup8: r.skip(8); break;
    case FORM_GNU_ref_alt: r.uint(u.offset_size); break;
    case FORM_sec_offset: out = {K::SecOffset, r.uint(u.offset_size), {}}; break;
    case FORM_loclistx: r.uleb(); break;
    case FORM_rnglistx: out = {K::RngIndex, r.uleb(), {}}; break;
    case FORM_indirect: {
      // One level only: an indirect form naming itself would never end.
      if (!indirect_ok) return false;
      const u64 f = r.uleb();
      if (f > 0xffff) return false;
      return read_value(r, static_cast<u16>(f), 0, u, out, false);
    }
    default: return false;
  }
  return r.ok();
}

bool read_offset_sized(Bytes section, u64 offset, u32 size, u64& out) {
  Reader r(section);
  if (!r.seek(offset)) return false;
  out = r.uint(size);
  return r.ok();
}

bool resolve_addr(const Sections& s, const Unit& u, const Value& v, u64& out) {
  if (v.kind == Value::Kind::Addr) {
    out = v.v;
    return true;
  }
  if (v.kind != Value::Kind::AddrIndex) return false;
  u64 off;
  if (__builtin_mul_overflow(v.v, static_cast<u64>(u.address_size), &off) ||
      __builtin_add_overflow(off, u.addr_base, &off))
    return false;
  return read_offset_sized(s.debug_addr, off, u.address_size, out);
}

bool resolve_str(const Sections& s, const Unit& u, const Value& v, Bytes& out) {
  switch (v.kind) {
    case Value::Kind::String: out = v.bytes; return true;
    case Value::Kind::Strp: return cstr_at(s.debug_str, v.v, out);
    case Value::Kind::LineStrp: return cstr_at(s.debug_line_str, v.v, out);
    case Value::Kind::StrIndex: {
      u64 off, str;
      if (__builtin_mul_overflow(v.v, static_cast<u64>(u.offset_size), &off) ||
          __builtin_add_overflow(off, u.str_offsets_base, &off))
        return false;
      return read_offset_sized(s.debug_str_offsets, off, u.offset_size, str) && cstr_at(s.debug_str, str, out);
    }
    default: return false;
  }
}

bool is_tombstone(u64 begin, u8 address_size) {
  // Linkers leave discarded code at 0 (or all ones) in the debug data.
  const u64 all_ones = address_size >= 8 ? ~0ull : (1ull << (8 * address_size)) - 1;
  return begin == 0 || begin == all_ones;
}

template <class F>
bool push_range(u64 begin, u64 end, u8 address_size, F& push) {
  if (begin < end && !is_tombstone(begin, address_size)) push(Range{begin, end});
  return true;
}

// Walks a range list (either section); `push(Range)` for each non-empty
// range.  Lists are capped so a crafted one cannot run long.
template <class F>
bool read_ranges(const Sections& s, const Unit& u, const Value& v, F&& push) {
  constexpr u32 MAX_ENTRIES = 1u << 20;
  u64 base = u.low_pc;
  const u8 asz = u.address_size;
  if (u.version <= 4) {
    if (v.kind != Value::Kind::SecOffset && v.kind != Value::Kind::Const) return false;
    Reader r(s.debug_ranges);
    if (!r.seek(v.v)) return false;
    const u64 all_ones = asz >= 8 ? ~0ull : (1ull << (8 * asz)) - 1;
    for (u32 n = 0; n < MAX_ENTRIES; ++n) {
      const u64 b = r.uint(asz), e = r.uint(asz);
      if (!r.ok()) return false;
      if (b == 0 && e == 0) return true;
      if (b == all_ones) {
        base = e;
        continue;
      }
      push_range(base + b, base + e, asz, push);
    }
    return false;
  }
  u64 offset;
  if (v.kind == Value::Kind::RngIndex) {
    u64 rel, at;
    if (__builtin_mul_overflow(v.v, static_cast<u64>(u.offset_size), &at) ||
        __builtin_add_overflow(at, u.rnglists_base, &at) ||
        !read_offset_sized(s.debug_rnglists, at, u.offset_size, rel) ||
        __builtin_add_overflow(rel, u.rnglists_base, &offset))
      return false;
  } else if (v.kind == Value::Kind::SecOffset) {
    offset = v.v;
  } else {
    return false;
  }
  Reader r(s.debug_rnglists);
  if (!r.seek(offset)) return false;
  auto addrx = [&](u64 index, u64& out) { return resolve_addr(s, u, Value{Value::Kind::AddrIndex, index, {}}, out); };
  for (u32 n = 0; n < MAX_ENTRIES; ++n) {
    const u8 kind = r.u8_();
    if (!r.ok()) return false;
    u64 b, e;
    switch (kind) {
      case 0: return true;  // end of list
      case 1:               // base_addressx
        if (!addrx(r.uleb(), base)) return false;
        break;
      case 2:  // startx_endx
        if (!addrx(r.uleb(), b) || !addrx(r.uleb(), e)) return false;
        push_range(b, e, asz, push);
        break;
      case 3:  // startx_length
        if (!addrx(r.uleb(), b)) return false;
        e = b + r.uleb();
        push_range(b, e, asz, push);
        break;
      case 4:  // offset_pair
        b = r.uleb();
        e = r.uleb();
        push_range(base + b, base + e, asz, push);
        break;
      case 5: base = r.uint(asz); break;
      case 6:
        b = r.uint(asz);
        e = r.uint(asz);
        push_range(b, e, asz, push);
        break;
      case 7:
        b = r.uint(asz);
        e = b + r.uleb();
        push_range(b, e, asz, push);
        break;
      default: return false;
    }
    if (!r.ok()) return false;
  }
  return false;
}

// The attributes of one DIE that the lookup uses.
struct DieAttrs {
  Value low_pc, high_pc, ranges;
  Value name, linkage_name;
  u64 origin = 0;  // .debug_info offset of the entry this one refers back to (its abstract origin or the declaration it completes)
  bool has_origin = false;
  u64 call_file = 0, call_line = 0;
  Value stmt_list, comp_dir, str_offsets_base, addr_base, rnglists_base;
};

// Reads the attributes of a DIE into `a` (only those it keeps).
bool read_die(Reader& r, const Unit& u, const Abbrevs& abbrevs, const Abbrev& ab, DieAttrs* a) {
  const AttrSpec* spec = abbrevs.attrs.as_ptr() + ab.first_attr;
  for (u32 i = 0; i < ab.attr_count; ++i) {
    Value v;
    if (!read_value(r, spec[i].form, spec[i].implicit_const, u, v)) return false;
    if (a == nullptr) continue;
    switch (spec[i].name) {
      case AT_low_pc: a->low_pc = v; break;
      case AT_high_pc: a->high_pc = v; break;
      case AT_ranges: a->ranges = v; break;
      case AT_name: a->name = v; break;
      case AT_linkage_name:
      case AT_MIPS_linkage_name: a->linkage_name = v; break;
      case AT_abstract_origin:
      case AT_specification:
        if (v.kind == Value::Kind::UnitRef) {
          a->origin = u.offset + v.v;
          a->has_origin = true;
        } else if (v.kind == Value::Kind::InfoRef) {
          a->origin = v.v;
          a->has_origin = true;
        }
        break;
      case AT_call_file: a->call_file = v.v; break;
      case AT_call_line: a->call_line = v.v; break;
      case AT_stmt_list: a->stmt_list = v; break;
      case AT_comp_dir: a->comp_dir = v; break;
      case AT_str_offsets_base: a->str_offsets_base = v; break;
      case AT_addr_base:
      case AT_GNU_addr_base: a->addr_base = v; break;
      case AT_rnglists_base: a->rnglists_base = v; break;
      default: break;
    }
  }
  return true;
}

// The DIE's code ranges: low/high pc or a range list.
template <class F>
bool die_ranges(const Sections& s, const Unit& u, const DieAttrs& a, F&& push) {
  if (a.ranges.kind != Value::Kind::None) return read_ranges(s, u, a.ranges, push);
  u64 low;
  if (!resolve_addr(s, u, a.low_pc, low)) return false;
  u64 high;
  if (a.high_pc.kind == Value::Kind::Const || a.high_pc.kind == Value::Kind::Sdata) {
    high = low + a.high_pc.v;
  } else if (!resolve_addr(s, u, a.high_pc, high)) {
    return false;
  }
  push_range(low, high, u.address_size, push);
  return true;
}

}  // namespace

const Abbrev* Abbrevs::find(u64 code) const {
  if (sequential) {
    if (code >= 1 && code <= list.len()) return &list[code - 1];
    return nullptr;
  }
  for (const Abbrev& a : list)
    if (a.code == code) return &a;
  return nullptr;
}

namespace {

// Reads the abbreviation table at `offset` of `section` into `table`; with
// `only` (not 0, which no declaration has), keeps just the first
// declaration of that code but still reads the whole table, so that a
// malformed table is refused either way.  False when it is malformed.
bool read_abbrevs(Bytes section, u64 offset, Abbrevs& table, u64 only = 0) {
  Reader r(section);
  if (!r.seek(offset)) return false;
  if (only != 0) table.sequential = false;
  bool kept = false;
  while (true) {
    const u64 code = r.uleb();
    if (!r.ok()) return false;
    if (code == 0) break;
    const bool keep = only == 0 || (code == only && !kept);
    Abbrev ab;
    ab.code = code;
    const u64 tag = r.uleb();
    ab.tag = tag > 0xffff ? 0 : static_cast<u16>(tag);
    ab.has_children = r.u8_() != 0;
    ab.first_attr = static_cast<u32>(table.attrs.len());
    while (true) {
      const u64 name = r.uleb(), form = r.uleb();
      if (!r.ok() || name > 0xffff || form > 0xffff) return false;
      if (name == 0 && form == 0) break;
      const i64 implicit = form == FORM_implicit_const ? r.sleb() : 0;
      if (keep) table.attrs.push(AttrSpec{static_cast<u16>(name), static_cast<u16>(form), implicit});
    }
    if (!keep) continue;
    kept = only != 0;
    ab.attr_count = static_cast<u32>(table.attrs.len() - ab.first_attr);
    if (code != table.list.len() + 1) table.sequential = false;
    table.list.push(ab);
  }
  return true;
}

}  // namespace

const Abbrevs* Context::abbrevs_at(u64 offset) {
  for (usize i = 0; i < abbrev_offsets_.len(); ++i)
    if (abbrev_offsets_[i] == offset) return abbrevs_[i].get();
  auto table = ::kelm::alloc::boxed::Box<Abbrevs>::make();
  if (!read_abbrevs(s_.debug_abbrev, offset, *table)) return nullptr;
  abbrev_offsets_.push(offset);
  abbrevs_.push(::std::move(table));
  return abbrevs_.last()->get();
}

// Reads a unit header at the reader's position; the reader ends at the
// unit's first DIE.
static bool read_unit_header(Reader& r, Unit& u) {
  u.offset = r.pos();
  u64 length = r.u32_();
  u.offset_size = 4;
  if (length == 0xffffffff) {
    length = r.u64_();
    u.offset_size = 8;
  } else if (length >= 0xfffffff0) {
    return false;
  }
  if (!r.ok() || length > r.remaining()) return false;
  u.end = r.pos() + length;
  u.version = r.u16_();
  u8 unit_type = 1;  // compile
  if (u.version >= 5) {
    unit_type = r.u8_();
    u.address_size = r.u8_();
    u.abbrev_offset = r.uint(u.offset_size);
    if (unit_type == 4 || unit_type == 5) r.skip(8);                         // skeleton/split: unit id
    else if (unit_type == 2 || unit_type == 6) r.skip(8 + u.offset_size);  // type units
  } else {
    u.abbrev_offset = r.uint(u.offset_size);
    u.address_size = r.u8_();
  }
  u.die_offset = r.pos();
  if (!r.ok() || u.version < 2 || u.version > 5) return false;
  if (u.address_size != 1 && u.address_size != 2 && u.address_size != 4 && u.address_size != 8) return false;
  // Type units hold no code.
  return unit_type == 1 || unit_type == 3 || unit_type == 4;
}

Option<Context> Context::new_(const Sections& sections) {
  Context cx;
  cx.s_ = sections;
  Reader r(sections.debug_info);
  u64 shared_abbrevs = ~0ull;
  while (!r.at_end() && r.ok()) {
    const usize start = r.pos();
    Unit u;
    const bool usable = read_unit_header(r, u);
    if (u.end <= start || u.end > sections.debug_info.len()) break;  // the rest cannot be framed
    if (!r.seek(u.end)) break;
    if (!usable) continue;

    // The unit DIE: its bases, line table, directory and ranges.  Only its
    // own declaration is kept from the unit's abbreviation table: the whole
    // table is parsed when a lookup first needs the unit, so that units no
    // lookup reaches cost no memory for theirs.  A table shared with the
    // previous unit is parsed whole at once, so that it is not read again
    // for every unit sharing it.
    bool fits = true;
    Reader d(sub(sections.debug_info, 0, u.end, fits));
    Abbrevs own;
    const Abbrevs* abbrevs = nullptr;
    if (u.abbrev_offset == shared_abbrevs) {
      abbrevs = cx.abbrevs_at(u.abbrev_offset);
      if (abbrevs == nullptr || !d.seek(u.die_offset)) continue;
    } else {
      shared_abbrevs = u.abbrev_offset;
      if (!d.seek(u.die_offset)) continue;
      const u64 code = d.uleb();
      if (!d.ok() || !read_abbrevs(sections.debug_abbrev, u.abbrev_offset, own, code == 0 ? ~0ull : code)) continue;
      abbrevs = &own;
      d.seek(u.die_offset);
    }
    const Abbrev* ab = abbrevs->find(d.uleb());
    if (ab == nullptr ||
        (ab->tag != TAG_compile_unit && ab->tag != TAG_partial_unit && ab->tag != TAG_skeleton_unit))
      continue;
    DieAttrs a;
    if (!read_die(d, u, *abbrevs, *ab, &a)) continue;
    if (a.str_offsets_base.kind == Value::Kind::SecOffset) u.str_offsets_base = a.str_offsets_base.v;
    else if (u.version >= 5) u.str_offsets_base = u.offset_size == 8 ? 16 : 8;  // past the table header
    if (a.addr_base.kind == Value::Kind::SecOffset) u.addr_base = a.addr_base.v;
    if (a.rnglists_base.kind == Value::Kind::SecOffset) u.rnglists_base = a.rnglists_base.v;
    if (a.stmt_list.kind == Value::Kind::SecOffset || a.stmt_list.kind == Value::Kind::Const)
      u.line_offset = Some(a.stmt_list.v);
    Bytes dir;
    if (resolve_str(sections, u, a.comp_dir, dir)) u.comp_dir = Some(dir);
    if (a.low_pc.kind != Value::Kind::None) (void)resolve_addr(sections, u, a.low_pc, u.low_pc);

    const u32 index = static_cast<u32>(cx.units_.len());
    (void)die_ranges(sections, u, a, [&](Range rg) { cx.unit_ranges_.push(UnitRange{rg.begin, rg.end, index, 0}); });
    cx.units_.push(::std::move(u));
  }
  if (cx.unit_ranges_.is_empty()) return None;
  ::kelm::core::slice::sort_unstable_by(cx.unit_ranges_.as_mut_slice(),
                                       [](const UnitRange& x, const UnitRange& y) { return x.begin < y.begin; });
  u64 max_end = 0;
  for (UnitRange& ur : cx.unit_ranges_) {
    if (ur.end > max_end) max_end = ur.end;
    ur.max_end = max_end;
  }
  return Some(::std::move(cx));
}

Unit* Context::unit_containing(u64 die_offset) {
  usize lo = 0, hi = units_.len();
  while (lo < hi) {
    const usize mid = lo + (hi - lo) / 2;
    if (units_[mid].offset <= die_offset) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  Unit& u = units_[lo - 1];
  return die_offset >= u.die_offset && die_offset < u.end ? &u : nullptr;
}

// A function's name: its linkage name, else its plain name, looking
// through abstract origins and specifications (a bounded number of hops,
// since a crafted chain may loop).
Option<Bytes> Context::name_of(u64 die_offset, u32 depth, bool* linkage) {
  Unit* u = unit_containing(die_offset);
  if (u == nullptr || depth > 16) return None;
  const Abbrevs* abbrevs = abbrevs_at(u->abbrev_offset);
  if (abbrevs == nullptr) return None;
  bool fits = true;
  Reader r(sub(s_.debug_info, 0, u->end, fits));
  if (!r.seek(die_offset)) return None;
  const Abbrev* ab = abbrevs->find(r.uleb());
  if (ab == nullptr) return None;
  DieAttrs a;
  if (!read_die(r, *u, *abbrevs, *ab, &a)) return None;
  Bytes name;
  if (resolve_str(s_, *u, a.linkage_name, name)) {
    if (linkage != nullptr) *linkage = true;
    return Some(name);
  }
  if (a.has_origin && a.origin != die_offset) {
    Option<Bytes> inner = name_of(a.origin, depth + 1, linkage);
    if (inner.is_some()) return inner;
  }
  if (resolve_str(s_, *u, a.name, name)) return Some(name);
  return None;
}

namespace {

// DIEs nest no deeper than this in what is read; so do inlined calls.
constexpr usize MAX_DIE_DEPTH = 256;

// One address range of a node, as read.
struct NodeRange {
  u64 begin, end;
  u32 node;
  u32 order;  // of reading: parents before children
};

// Flattens nested ranges into `out`: for every address, the innermost node
// whose ranges cover it (the one read last where ranges overlap without
// nesting, as only malformed data has them), so that a lookup is one
// binary search instead of a walk of the unit's functions and calls.
void build_segments(Vec<NodeRange>& ranges, Vec<Segment>& out) {
  // Outer ranges first where several start together: they open first.
  ::kelm::core::slice::sort_unstable_by(ranges.as_mut_slice(), [](const NodeRange& x, const NodeRange& y) {
    if (x.begin != y.begin) return x.begin < y.begin;
    if (x.end != y.end) return x.end > y.end;
    return x.order < y.order;
  });
  struct Open {
    u64 end;
    u32 node;
  };
  Vec<Open> open;  // the ranges covering `at`, innermost last
  u64 at = 0;      // everything below is in `out`
  // Covers [at, upto) with the innermost open range (or nothing).
  auto cover = [&](u64 upto) {
    if (upto <= at) return;
    const u32 node = open.is_empty() ? NO_NODE : open[open.len() - 1].node;
    if (out.is_empty() || out[out.len() - 1].node != node) out.push(Segment{at, node});
    at = upto;
  };
  for (const NodeRange& r : ranges) {
    while (!open.is_empty() && open[open.len() - 1].end <= r.begin) {
      cover(open[open.len() - 1].end);
      (void)open.pop();
    }
    cover(r.begin);
    open.push(Open{r.end, r.node});
  }
  while (!open.is_empty()) {
    cover(open[open.len() - 1].end);
    (void)open.pop();
  }
  if (!out.is_empty() && out[out.len() - 1].node != NO_NODE) out.push(Segment{at, NO_NODE});
}

}  // namespace

bool Context::parse_unit(Unit& u) {
  u.parsed = true;
  const Abbrevs* abbrevs = abbrevs_at(u.abbrev_offset);
  if (abbrevs == nullptr) return false;
  bool fits = true;
  Reader r(sub(s_.debug_info, 0, u.end, fits));
  if (!r.seek(u.die_offset)) return false;

  // The node that code within every open DIE belongs to: NO_NODE outside
  // functions, and below an inlined call that is not kept (one without
  // code or callee), whose nested calls are not kept either.  Deeper trees
  // than this are cut off.
  u32 stack[MAX_DIE_DEPTH];
  usize depth = 0;
  u32 current = NO_NODE;
  Vec<NodeRange> ranges;
  bool ok = true;
  while (!r.at_end()) {
    const u64 die = r.pos();
    const u64 code = r.uleb();
    if (!r.ok()) {
      ok = false;
      break;
    }
    if (code == 0) {
      if (depth == 0) break;  // the unit DIE's children are done
      current = stack[--depth];
      continue;
    }
    const Abbrev* ab = abbrevs->find(code);
    const bool wanted = ab != nullptr && (ab->tag == TAG_subprogram || ab->tag == TAG_inlined_subroutine);
    DieAttrs a;
    if (ab == nullptr || !read_die(r, u, *abbrevs, *ab, wanted ? &a : nullptr)) {
      ok = false;
      break;
    }

    u32 inner = current;
    if (ab->tag == TAG_subprogram) {
      const u32 index = static_cast<u32>(u.functions.len());
      const usize first = ranges.len();
      (void)die_ranges(s_, u, a, [&](Range rg) {
        ranges.push(NodeRange{rg.begin, rg.end, index, static_cast<u32>(ranges.len())});
      });
      if (ranges.len() > first) {
        u.functions.push(Function{LazyName(), die});
        inner = index;
      } else {
        inner = NO_NODE;  // a declaration or an abstract instance holds no code
      }
    } else if (ab->tag == TAG_inlined_subroutine) {
      inner = NO_NODE;
      if (current != NO_NODE && a.has_origin) {
        const u32 node = INLINED | static_cast<u32>(u.inlined.len());
        const usize first = ranges.len();
        (void)die_ranges(s_, u, a, [&](Range rg) {
          ranges.push(NodeRange{rg.begin, rg.end, node, static_cast<u32>(ranges.len())});
        });
        if (ranges.len() > first) {
          u.inlined.push(InlinedCall{LazyName(), current, a.origin, a.call_file, static_cast<u32>(a.call_line)});
          inner = node;
        }
      }
    }
    if (ab->has_children) {
      if (depth == MAX_DIE_DEPTH) {
        ok = false;
        break;
      }
      stack[depth++] = current;
      current = inner;
    }
  }
  build_segments(ranges, u.segments);
  u.segments_index.build(u.segments.as_ptr(), u.segments.len(), [](const Segment& g) { return g.begin; });
  return ok;
}

namespace {

struct FileEntry {
  Bytes name;
  u64 dir;
};

void append(Vec<u8>& out, Bytes b) { out.extend_from_slice(b); }

bool is_absolute(Bytes p) { return p.len() > 0 && p[0] == '/'; }

}  // namespace

namespace {

// Puts the rows of well-formed sequences in one address-ordered table (see
// `Unit::flat_rows`).  The last row at or below an address is then the one
// the per-sequence search finds: the sequences do not overlap, so only the
// one starting last at or below the address can cover it, and its closing
// row, which sorts after its own rows and before the next sequence's,
// stands for the addresses past its end.
void flatten_rows(Unit& u) {
  u64 prev_end = 0;
  for (const Sequence& q : u.sequences) {
    if (q.begin < prev_end) return;
    const Row* rows = u.rows.as_ptr() + q.rows_first;
    for (u32 i = 0; i < q.rows_count; ++i) {
      if (rows[i].address > q.end || rows[i].file == END_OF_SEQUENCE) return;
      if (i > 0 && rows[i].address < rows[i - 1].address) return;
    }
    prev_end = q.end;
  }
  Vec<Row> flat;
  flat.reserve_exact(u.rows.len() + u.sequences.len());
  for (const Sequence& q : u.sequences) {
    flat.extend_from_slice(Slice<const Row>(u.rows.as_ptr() + q.rows_first, q.rows_count));
    flat.push(Row{q.end, END_OF_SEQUENCE, 0});
  }
  u.rows = ::std::move(flat);
  u.sequences = Vec<Sequence>();
  u.flat_rows = true;
  u.rows_index.build(u.rows.as_ptr(), u.rows.len(), [](const Row& r) { return r.address; });
}

}  // namespace

bool Context::parse_lines(Unit& u) {
  u.lines_parsed = true;
  if (u.line_offset.is_none()) return false;
  Reader r(s_.debug_line);
  if (!r.seek(*u.line_offset)) return false;
  u64 length = r.u32_();
  u8 offset_size = 4;
  if (length == 0xffffffff) {
    length = r.u64_();
    offset_size = 8;
  }
  if (!r.ok() || length > r.remaining()) return false;
  bool fits = true;
  Reader p(sub(s_.debug_line, 0, r.pos() + length, fits));
  p.seek(r.pos());
  const u16 version = p.u16_();
  if (version < 2 || version > 5) return false;
  u8 address_size = u.address_size;
  if (version >= 5) {
    address_size = p.u8_();
    p.u8_();  // segment selector size
  }
  const u64 header_length = p.uint(offset_size);
  if (!p.ok() || header_length > p.remaining()) return false;
  const u64 program = p.pos() + header_length;
  const u8 min_inst = p.u8_();
  if (version >= 4) p.u8_();  // operations per instruction: one on this target
  const bool default_is_stmt = p.u8_() != 0;
  (void)default_is_stmt;
  const i8 line_base = static_cast<i8>(p.u8_());
  const u8 line_range = p.u8_();
  const u8 opcode_base = p.u8_();
  if (!p.ok() || line_range == 0 || opcode_base == 0) return false;
  const Bytes std_lengths = p.bytes(opcode_base - 1);
  if (!p.ok()) return false;

  Vec<Bytes> dirs;
  Vec<FileEntry> files;
  if (version <= 4) {
    dirs.push(u.comp_dir.is_some() ? *u.comp_dir : Bytes());
    while (true) {
      const Bytes d = p.cstr();
      if (!p.ok()) return false;
      if (d.is_empty()) break;
      dirs.push(d);
    }
    files.push(FileEntry{Bytes(), 0});  // file numbers start at 1
    while (true) {
      const Bytes name = p.cstr();
      if (!p.ok()) return false;
      if (name.is_empty()) break;
      const u64 dir = p.uleb();
      p.uleb();
      p.uleb();
      files.push(FileEntry{name, dir});
    }
  } else {
    // Entries described by (content type, form) pairs.
    Unit lu;
    lu.version = 5;
    lu.offset_size = offset_size;
    lu.address_size = address_size;
    lu.str_offsets_base = u.str_offsets_base;
    for (int pass = 0; pass < 2; ++pass) {
      const u8 nformats = p.u8_();
      u64 formats[2 * 255];
      for (u32 i = 0; i < nformats; ++i) {
        formats[2 * i] = p.uleb();
        formats[2 * i + 1] = p.uleb();
      }
      const u64 count = p.uleb();
      if (!p.ok() || count > p.remaining()) return false;
      for (u64 k = 0; k < count; ++k) {
        const usize before = p.pos();
        FileEntry e{Bytes(), 0};
        for (u32 i = 0; i < nformats; ++i) {
          if (formats[2 * i + 1] > 0xffff) return false;
          Value v;
          if (!read_value(p, static_cast<u16>(formats[2 * i + 1]), 0, lu, v)) return false;
          if (formats[2 * i] == 1) (void)resolve_str(s_, lu, v, e.name);  // path
          else if (formats[2 * i] == 2) e.dir = v.v;                      // directory index
        }
        if (p.pos() == before) return false;  // entries that take no room would never end
        if (pass == 0) dirs.push(e.name);
        else files.push(e);
      }
    }
  }

  // Full paths: absolute names as they are, others under their directory,
  // relative directories under the unit's directory.
  for (const FileEntry& f : files) {
    Vec<u8> path;
    if (!f.name.is_empty()) {
      if (!is_absolute(f.name)) {
        const Bytes dir = f.dir < dirs.len() ? dirs[f.dir] : Bytes();
        if (!is_absolute(dir) && u.comp_dir.is_some() && !u.comp_dir->is_empty() && !(version <= 4 && f.dir == 0)) {
          append(path, *u.comp_dir);
          if (!dir.is_empty()) path.push('/');
        }
        append(path, dir);
        if (!path.is_empty()) path.push('/');
      }
      append(path, f.name);
    }
    u.files.push(::std::move(path));
  }

  // The line program.
  if (!p.seek(program)) return false;
  u64 address = 0;
  u32 file = 1, line = 1;
  usize seq_first = u.rows.len();
  auto emit = [&] { u.rows.push(Row{address, file, line}); };
  auto end_sequence = [&] {
    const usize count = u.rows.len() - seq_first;
    if (count > 0) {
      const u64 begin = u.rows[seq_first].address;
      if (begin < address && !is_tombstone(begin, address_size))
        u.sequences.push(Sequence{begin, address, static_cast<u32>(seq_first), static_cast<u32>(count)});
      else u.rows.truncate(seq_first);
    }
    seq_first = u.rows.len();
    address = 0;
    file = 1;
    line = 1;
  };
  while (!p.at_end() && p.ok()) {
    const u8 op = p.u8_();
    if (op >= opcode_base) {
      const u8 adjusted = static_cast<u8>(op - opcode_base);
      address += static_cast<u64>(adjusted / line_range) * min_inst;
      line += static_cast<u32>(static_cast<i32>(line_base) + adjusted % line_range);
      emit();
      continue;
    }
    switch (op) {
      case 0: {  // extended
        const u64 len = p.uleb();
        if (!p.ok() || len == 0 || len > p.remaining()) return false;
        const usize next = p.pos() + static_cast<usize>(len);
        const u8 sub_op = p.u8_();
        if (sub_op == 1) {
          end_sequence();
        } else if (sub_op == 2) {
          address = len - 1 <= 8 ? read_uint_n(p, static_cast<u32>(len - 1)) : 0;
        }
        p.seek(next);
        break;
      }
      case 1: emit(); break;                                        // copy
      case 2: address += p.uleb() * min_inst; break;                // advance_pc
      case 3: line += static_cast<u32>(p.sleb()); break;            // advance_line
      case 4: file = static_cast<u32>(p.uleb()); break;             // set_file
      case 8: address += static_cast<u64>((255 - opcode_base) / line_range) * min_inst; break;  // const_add_pc
      case 9: address += p.u16_(); break;                           // fixed_advance_pc
      default:
        // Other standard opcodes: skip their operands.
        for (u8 i = 0; i < std_lengths[op - 1]; ++i) p.uleb();
        break;
    }
  }
  ::kelm::core::slice::sort_unstable_by(u.sequences.as_mut_slice(),
                                       [](const Sequence& x, const Sequence& y) { return x.begin < y.begin; });
  flatten_rows(u);
  return true;
}

Option<Bytes> Context::file_name(Unit& u, u64 index) {
  if (index >= u.files.len() || u.files[index].is_empty()) return None;
  return Some(Bytes(u.files[index].as_slice()));
}

usize Context::frames_in_unit(Unit& u, u64 address, FrameFn fn, void* context) {
  if (!u.parsed) u.parse_failed = !parse_unit(u);
  if (!u.lines_parsed) (void)parse_lines(u);

  // The line-table row: the last row at or before the address within the
  // sequence that covers it.
  Option<Bytes> file;
  Option<u32> line;
  if (u.flat_rows) {
    const Row* rows = u.rows.as_ptr();
    const usize a = u.rows_index.count_at_most(rows, u.rows.len(), address, [](const Row& row) { return row.address; });
    if (a > 0 && rows[a - 1].file != END_OF_SEQUENCE) {
      file = file_name(u, rows[a - 1].file);
      line = Some(rows[a - 1].line);
    }
  } else {
    // Raw pointers in the searches: every index is in range by construction.
    const Sequence* seqs = u.sequences.as_ptr();
    const usize lo = count_at_most(seqs, u.sequences.len(), address, [](const Sequence& q) { return q.begin; });
    for (usize i = lo; i > 0 && lo - i < 8; --i) {
      const Sequence& seq = seqs[i - 1];
      if (address >= seq.end) continue;
      const Row* rows = u.rows.as_ptr() + seq.rows_first;
      const usize a = count_at_most(rows, seq.rows_count, address, [](const Row& row) { return row.address; });
      if (a > 0) {
        file = file_name(u, rows[a - 1].file);
        line = Some(rows[a - 1].line);
      }
      break;
    }
  }

  // The innermost function or inlined call at the address, and from it the
  // chain of calls out to the function.
  const usize at =
      u.segments_index.count_at_most(u.segments.as_ptr(), u.segments.len(), address, [](const Segment& g) { return g.begin; });
  u32 node = at == 0 ? NO_NODE : u.segments.as_ptr()[at - 1].node;
  if (node == NO_NODE) {
    if (line.is_none()) return 0;
    fn(context, Frame{None, false, file, line}, true);
    return 1;
  }
  // Innermost first; a parent always comes before its children, so the
  // walk ends, and nesting is bounded by the DIE depth read.
  InlinedCall* path[MAX_DIE_DEPTH];
  usize depth = 0;
  while ((node & INLINED) != 0 && depth < MAX_DIE_DEPTH) {
    InlinedCall& call = u.inlined.as_ptr()[node & ~INLINED];
    path[depth++] = &call;
    node = call.parent;
  }
  if ((node & INLINED) != 0) return 0;  // only when the nesting was cut off
  // The outermost calls, as many as a chain holds.
  const usize n = depth < MAX_FRAMES - 1 ? depth : MAX_FRAMES - 1;
  InlinedCall* chain[MAX_FRAMES];
  for (usize i = 0; i < n; ++i) chain[i] = path[depth - 1 - i];

  // Innermost first: each frame is the callee named by a call, placed where
  // the next inner call was made from.
  Function& outer = u.functions.as_ptr()[node];
  usize count = 0;
  for (usize k = n + 1; k > 0; --k) {
    const usize level = k - 1;  // 0: the function itself; i: chain[i - 1]
    const LazyName& nm = level == 0 ? named(outer.lazy, outer.die) : named(chain[level - 1]->callee, chain[level - 1]->origin);
    Frame f;
    f.name = nm.name;
    f.linkage_name = nm.linkage;
    if (level == n) {
      f.file = file;
      f.line = line;
    } else {
      f.file = file_name(u, chain[level]->call_file);
      f.line = Some(chain[level]->call_line);
    }
    fn(context, f, level == 0);
    ++count;
  }
  return count;
}

const LazyName& Context::named(LazyName& n, u64 die) {
  if (!n.done) {
    n.done = true;
    n.name = name_of(die, 0, &n.linkage);
  }
  return n;
}

usize Context::find_frames_erased(u64 address, FrameFn fn, void* context) {
  const UnitRange* urs = unit_ranges_.as_ptr();
  // The frames of one backtrace mostly share units: the range of the last
  // hit is tried first (unit ranges do not overlap in well-formed data).
  if (last_range_ < unit_ranges_.len() && urs[last_range_].begin <= address && address < urs[last_range_].end) {
    const usize n = frames_in_unit(units_.as_ptr()[urs[last_range_].unit], address, fn, context);
    if (n > 0) return n;
  }
  const usize lo = count_at_most(urs, unit_ranges_.len(), address, [](const UnitRange& ur) { return ur.begin; });
  // Among the units covering the address, the first with frames.
  for (usize i = lo; i > 0 && urs[i - 1].max_end > address; --i) {
    const UnitRange& ur = urs[i - 1];
    if (address >= ur.end || i - 1 == last_range_) continue;
    const usize n = frames_in_unit(units_.as_ptr()[ur.unit], address, fn, context);
    if (n > 0) {
      last_range_ = i - 1;
      return n;
    }
  }
  return 0;
}

}  // namespace kelm::backtrace::symbolize::dwarf
