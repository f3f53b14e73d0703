/*
 * Finds the 64-bit image inside a Mach-O file and makes its `__DWARF` sections and symbols
 * searchable. find_header picks the image, and uuid and Object::parse each walk its load commands
 * through for_each_command, whose callback returns true to go on and false to stop. Parsing fills
 * the section headers and an address-sorted symbol array with its index, which section and
 * search_symtab then read. Names and section contents are views into the image, so it must outlive
 * the Object and its results.
 */
#include "backtrace/src/symbolize/macho.hpp"

#include "core/src/slice/sort.hpp"

namespace kelm::backtrace::symbolize::macho {

using ::kelm::alloc::vec::Vec;

namespace {

// Fat headers are stored big-endian, whereas the Reader yields little-endian values.
u32 be32(Reader& r) { return __builtin_bswap32(r.u32_()); }
u64 be64(Reader& r) { return __builtin_bswap64(r.u64_()); }

bool aligned(const u8* p, usize a) { return reinterpret_cast<usize>(p) % a == 0; }

}  // namespace

Option<Bytes> find_header(Bytes file) {
  Reader r(file);
  const u32 magic = r.u32_();
  if (!r.ok()) return None;
  Bytes image;
  if (magic == FAT_MAGIC || magic == __builtin_bswap32(FAT_MAGIC) || magic == FAT_MAGIC_64 ||
      magic == __builtin_bswap32(FAT_MAGIC_64)) {
    const bool wide = magic == FAT_MAGIC_64 || magic == __builtin_bswap32(FAT_MAGIC_64);
    const u32 count = be32(r);
    bool found = false;
    // `count` comes from the file, so the loop also ends once the reader runs out of data. An
    // entry takes 20 bytes, or 32 in the wide form, and every field must be read, even unused
    // ones, to reach the next entry.
    for (u32 i = 0; i < count && r.ok(); ++i) {
      const u32 cputype = be32(r);
      be32(r);  // subtype
      const u64 offset = wide ? be64(r) : be32(r);
      const u64 size = wide ? be64(r) : be32(r);
      be32(r);               // alignment
      if (wide) be32(r);     // reserved
      if (!r.ok()) return None;
      if (cputype != CPU_TYPE_X86_64) continue;
      bool ok = true;
      // The first x86-64 entry decides: if its range lies outside the file the result is nothing,
      // and later entries are not tried.
      image = sub(file, offset, size, ok);
      if (!ok) return None;
      found = true;
      break;
    }
    if (!found) return None;
  } else if (magic == MH_MAGIC || magic == MH_CIGAM || magic == MH_MAGIC_64 || magic == MH_CIGAM_64) {
    image = file;
  } else {
    return None;
  }
  Reader h(image);
  const u32 m = h.u32_();
  // This check covers thin files and fat slices alike, and is where 32-bit images drop out. A
  // byte-swapped 64-bit header still passes; endian and Object::parse give nothing for it.
  if (!h.ok() || (m != MH_MAGIC_64 && m != MH_CIGAM_64) || image.len() < 32 || !aligned(image.as_ptr(), 4))
    return None;
  return Some(image);
}

Option<Endian> endian(Bytes image) {
  Reader h(image);
  const u32 m = h.u32_();
  if (h.ok() && m == MH_MAGIC_64) return Some(Endian::Little);
  return None;
}

Option<Uuid> uuid(Bytes image) {
  // The walk's result can be ignored, because `found` is set only from a complete command: 8 bytes
  // of command header and 16 of UUID. Damage later in the list does not matter once the walk has
  // stopped.
  Option<Uuid> found;
  (void)for_each_command(image, [&](const Command& c) {
    if (c.cmd != LC_UUID || c.body.len() < 24) return true;
    Uuid u;
    ::std::memcpy(u.bytes, c.body.as_ptr() + 8, 16);
    found = Some(u);
    return false;
  });
  return found;
}

Option<Object> Object::parse(Bytes image) {
  Object obj;
  obj.data_ = image;
  // Stopping the walk early makes for_each_command return true, so a fault found inside the
  // callback needs its own flag.
  bool malformed = false;
  const bool walked = for_each_command(image, [&](const Command& c) {
    Reader r(c.body);
    if (c.cmd == LC_SEGMENT_64) {
      // 72 bytes is the fixed part of the segment command; the section headers of 80 bytes each
      // follow it.
      if (c.body.len() < 72 || !aligned(c.body.as_ptr(), 8)) {
        malformed = true;
        return false;
      }
      r.seek(8);
      const Bytes segname = r.bytes(16);
      // Comparing 8 bytes includes the terminating zero, so a longer name that merely begins with
      // `__DWARF` does not match.
      if (::std::memcmp(segname.as_ptr(), "__DWARF\0", 8) != 0) return true;
      r.seek(64);
      const u32 nsects = r.u32_();
      Vec<SectionHeader> sections;
      // A count that does not fit the command leaves no sections.
      if (static_cast<u64>(nsects) * 80 <= c.body.len() - 72) {
        // A 232-byte command leaves 160 bytes after the fixed part, so two sections are read,
        // while a count of 3 would need 240 and leaves the list empty.
        for (u32 i = 0; i < nsects; ++i) {
          Reader s(c.body);
          s.seek(72 + static_cast<u64>(i) * 80);
          SectionHeader sh;
          ::std::memcpy(sh.name, s.bytes(16).as_ptr(), 16);
          s.skip(16 + 8);  // segment name, address
          sh.size = s.u64_();
          sh.offset = s.u32_();
          s.skip(12);  // alignment, relocations
          sh.flags = s.u32_();
          sections.push(sh);
        }
      }
      obj.dwarf_ = Some(::std::move(sections));
    } else if (c.cmd == LC_SYMTAB) {
      if (c.body.len() < 24 || !aligned(c.body.as_ptr(), 4)) {
        malformed = true;
        return false;
      }
      r.seek(8);
      const u32 symoff = r.u32_(), nsyms = r.u32_(), stroff = r.u32_(), strsize = r.u32_();
      bool ok = true;
      const Bytes table = sub(image, symoff, static_cast<u64>(nsyms) * 16, ok);
      const Bytes strings = sub(image, stroff, strsize, ok);
      if (!ok) {
        malformed = true;
        return false;
      }
      // Reserving comes after the range check: by then nsyms entries of 16 bytes are known to fit
      // the image, which bounds the allocation.
      obj.syms_.reserve(nsyms);
      Reader t(table);
      for (u32 i = 0; i < nsyms; ++i) {
        const u32 strx = t.u32_();
        const u8 type = t.u8_();
        t.u8_();   // section
        t.u16_();  // description
        const u64 value = t.u64_();
        Bytes name;
        if ((type & 0x0e) == 0 || !cstr_at(strings, strx, name) || name.is_empty()) continue;
        obj.syms_.push(Sym{name, value});
      }
      ::kelm::core::slice::sort_unstable_by(obj.syms_.as_mut_slice(),
                                           [](const Sym& a, const Sym& b) { return a.address < b.address; });
      // Must follow the sort, since search_symtab relies on address order and looks up with the
      // same key.
      obj.syms_index_.build(obj.syms_.as_ptr(), obj.syms_.len(), [](const Sym& s) { return s.address; });
    }
    return true;
  });
  if (!walked || malformed) return None;
  return Some(::std::move(obj));
}

Option<Bytes> Object::section(Str name) const {
  if (dwarf_.is_none()) return None;
  for (const SectionHeader& sh : *dwarf_) {
    // A name that fills all 16 bytes has no terminating zero, so the scan is bounded by the array
    // as well.
    usize n = 0;
    while (n < 16 && sh.name[n] != 0) ++n;
    const Str have = Str::from_utf8_unchecked(sh.name, n);
    // Both prefixes are dropped and the rest compared, cut to the 14 characters that fit after
    // `__`. So ".debug_str_offsets" is compared as "debug_str_offs", which is what remains of the
    // stored "__debug_str_offs".
    const bool match = have == name || (have.starts_with("__") && name.starts_with(".") &&
                                        have.slice_unchecked(2, have.len()) ==
                                            name.slice_unchecked(1, name.len() < 15 ? name.len() : 15));
    if (!match) continue;
    // The low byte of the flags is the section type. Zero-fill types have no bytes in the file, so
    // they return before the offset is used.
    const u32 type = sh.flags & 0xff;
    if (type == 1 || type == 12 || type == 18) return Some(Bytes());  // zero-fill
    bool ok = true;
    const Bytes b = sub(data_, sh.offset, sh.size, ok);
    if (!ok) return None;
    return Some(b);
  }
  return None;
}

Option<Bytes> Object::search_symtab(u64 address) const {
  // `lo` counts the symbols at or below `address`, so the match is the one before it. With symbols
  // at 0x1000 and 0x1400, 0x13ff gives a count of 1 and the first symbol. These entries carry no
  // size, so an address far past the last symbol still gets that symbol's name.
  const usize lo = syms_index_.count_at_most(syms_.as_ptr(), syms_.len(), address, [](const Sym& s) { return s.address; });
  if (lo == 0) return None;
  return Some(syms_.as_ptr()[lo - 1].name);
}

}  // namespace kelm::backtrace::symbolize::macho
