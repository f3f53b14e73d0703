/*
 * Turns the bytes of an ELF image into a searchable Object. Object::parse validates the header,
 * copies the section headers into sections_, and fills syms_, its index and the build id; the
 * const methods then answer from those and from the original bytes. Names and uncompressed
 * sections are views into the caller's data, which must outlive them. A compressed section is
 * inflated anew on each section() call, and its view lives only as long as the Stash that received
 * the buffer.
 */
#include "backtrace/src/symbolize/elf.hpp"

#include <zlib.h>

#include "core/src/slice/sort.hpp"

namespace kelm::backtrace::symbolize::elf {

using ::kelm::alloc::vec::Vec;

namespace {

constexpr u32 SHT_SYMTAB = 2;
constexpr u32 SHT_NOTE = 7;
constexpr u32 SHT_NOBITS = 8;
constexpr u32 SHT_DYNSYM = 11;
constexpr u64 SHF_COMPRESSED = 0x800;
constexpr u32 ELFCOMPRESS_ZLIB = 1;
constexpr u8 STT_FUNC = 2;
constexpr u8 STT_GNU_IFUNC = 10;
constexpr u32 NT_GNU_BUILD_ID = 3;
// Inflated sections larger than this are not read: the size comes from the
// file and a crafted one must not make us allocate without bound.
constexpr u64 MAX_INFLATED = 1ull << 32;

bool eq(Bytes a, Str b) { return a.len() == b.len() && ::std::memcmp(a.as_ptr(), b.data(), b.len()) == 0; }

// Deflate expands at most 1032 times (a 258-byte match per two bits), so a
// claimed size beyond that of the compressed bytes is false and allocates
// nothing.
constexpr u64 MAX_DEFLATE_RATIO = 1032;

// For 10 compressed bytes a claimed size of 11351 still passes (11351 / 1032 is 10), while 11352
// is refused before anything is allocated. On success `out` points into the heap block of `buf`,
// which stays put when the Vec is moved into the stash.
bool inflate_into(Bytes src, u64 size, Stash& stash, Bytes& out) {
  if (size > MAX_INFLATED || size / MAX_DEFLATE_RATIO > src.len()) return false;
  Vec<u8> buf = Vec<u8>::with_capacity(static_cast<usize>(size));
  uLongf len = static_cast<uLongf>(size);
  // The inflated length must equal the claimed one exactly; a shorter result counts as failure, so
  // set_len below never exposes unwritten bytes.
  if (::uncompress(buf.as_ptr(), &len, src.as_ptr(), static_cast<uLong>(src.len())) != Z_OK || len != size) return false;
  buf.set_len(static_cast<usize>(size));
  out = Bytes(buf.as_ptr(), buf.len());
  stash.push(::std::move(buf));
  return true;
}

}  // namespace

bool is_elf(Bytes data) {
  // 64 bytes is the size of the 64-bit file header, so the length test comes first and also covers
  // the fixed header offsets read in parse.
  return data.len() >= 64 && data[0] == 0x7f && data[1] == 'E' && data[2] == 'L' && data[3] == 'F' &&
         data[4] == 2 /* 64-bit */ && data[5] == 1 /* little-endian */;
}

Option<Object> Object::parse(Bytes data) {
  if (!is_elf(data)) return None;
  Reader h(data);
  h.seek(0x28);
  const u64 shoff = h.u64_();
  h.seek(0x3a);
  const u16 shentsize = h.u16_();
  u64 shnum = h.u16_();
  u32 shstrndx = h.u16_();
  if (!h.ok() || shoff == 0 || shentsize < 64) return None;
  // Section 0 holds the real count and string-table index when they overflow.
  Reader s0(data);
  if (!s0.seek(shoff)) return None;
  s0.skip(0x20);
  const u64 size0 = s0.u64_();
  s0.skip(4);
  const u32 link0 = s0.u32_();
  if (!s0.ok()) return None;
  if (shnum == 0) shnum = size0;
  if (shstrndx == 0xffff) shstrndx = link0;
  // Dividing the space left avoids the overflow that shnum * shentsize could have. With 1280 bytes
  // after shoff and 64-byte headers, at most 20 sections pass. The second test keeps raw[shstrndx]
  // in range and also refuses a count of zero.
  if (shnum > (data.len() - shoff) / shentsize || shstrndx >= shnum) return None;

  struct Raw {
    u32 name, type;
    u64 flags, offset, size;
    u32 link;
    u64 entsize;
  };
  Vec<Raw> raw = Vec<Raw>::with_capacity(static_cast<usize>(shnum));
  for (u64 i = 0; i < shnum; ++i) {
    Reader r(data);
    // The stride is the file's shentsize, which may exceed the 64 bytes read here.
    r.seek(shoff + i * shentsize);
    Raw s;
    s.name = r.u32_();
    s.type = r.u32_();
    s.flags = r.u64_();
    r.u64_();  // address
    s.offset = r.u64_();
    s.size = r.u64_();
    s.link = r.u32_();
    r.u32_();  // info
    r.u64_();  // alignment
    s.entsize = r.u64_();
    if (!r.ok()) return None;
    raw.push(s);
  }
  bool ok = true;
  // `raw` does not grow from here on, so this reference and the `table` pointer below stay valid.
  const Raw& strs = raw[shstrndx];
  const Bytes shstr = sub(data, strs.offset, strs.size, ok);
  if (!ok) return None;

  Object obj;
  obj.data_ = data;
  for (const Raw& s : raw) {
    Bytes name;
    // A section without a readable name is kept under an empty one, since the build id scan goes
    // by type and still needs it.
    if (!cstr_at(shstr, s.name, name)) name = Bytes();
    obj.sections_.push(Section{name, s.type, s.flags, s.offset, s.size});
  }

  // Symbols: the full table when present, else the dynamic one.
  const Raw* table = nullptr;
  for (const Raw& s : raw)
    if (s.type == SHT_SYMTAB) table = &s;
  if (table == nullptr)
    for (const Raw& s : raw)
      if (s.type == SHT_DYNSYM) table = &s;
  // An entry takes 24 bytes; requiring at least that also keeps the divisor below from being zero.
  // The link is the index of the table's string section.
  if (table != nullptr && table->link < shnum && table->entsize >= 24) {
    bool fits = true;
    const Bytes syms = sub(data, table->offset, table->size, fits);
    const Bytes names = sub(data, raw[table->link].offset, raw[table->link].size, fits);
    if (fits) {
      for (u64 i = 0; i < syms.len() / table->entsize; ++i) {
        Reader r(syms);
        r.seek(i * table->entsize);
        const u32 name = r.u32_();
        const u8 info = r.u8_();
        r.u8_();
        const u16 shndx = r.u16_();
        const u64 value = r.u64_();
        const u64 size = r.u64_();
        const u8 type = info & 0xf;
        // Section index 0 marks an undefined symbol, which has no code in this image. The low four
        // bits of `info` hold the type, so data and section symbols drop out as well.
        if (!r.ok() || shndx == 0 || (type != STT_FUNC && type != STT_GNU_IFUNC)) continue;
        Bytes n;
        if (!cstr_at(names, name, n) || n.is_empty()) continue;
        obj.syms_.push(Sym{value, size, n});
      }
      ::kelm::core::slice::sort_unstable_by(obj.syms_.as_mut_slice(),
                                           [](const Sym& a, const Sym& b) { return a.address < b.address; });
      // The index is built over the sorted array, so it has to follow the sort, and search_symtab
      // must use the same key.
      obj.syms_index_.build(obj.syms_.as_ptr(), obj.syms_.len(), [](const Sym& s) { return s.address; });
    }
  }

  // The build id note: name "GNU", type 3.
  for (const Section& s : obj.sections_) {
    if (s.type != SHT_NOTE) continue;
    bool fits = true;
    Reader r(sub(data, s.offset, s.size, fits));
    // Each note starts with three 4-byte words, hence the 12.
    while (fits && r.ok() && r.remaining() >= 12) {
      const u32 namesz = r.u32_(), descsz = r.u32_(), type = r.u32_();
      const Bytes nm = r.bytes(namesz);
      // Name and descriptor are each padded to a multiple of 4: a length of 5 skips 3 bytes, a
      // length of 4 skips none.
      r.skip((4 - namesz % 4) % 4);
      const Bytes desc = r.bytes(descsz);
      r.skip((4 - descsz % 4) % 4);
      if (r.ok() && type == NT_GNU_BUILD_ID && namesz == 4 && ::std::memcmp(nm.as_ptr(), "GNU", 4) == 0 &&
          !desc.is_empty())
        obj.build_id_ = Some(desc);
    }
  }
  return Some(::std::move(obj));
}

Option<Bytes> Object::section(Str name, Stash& stash) const {
  for (const Section& s : sections_) {
    if (!eq(s.name, name)) continue;
    // Such a section occupies no bytes in the file, so its offset and size must not be used for
    // slicing. The result is present but empty, unlike an absent section.
    if (s.type == SHT_NOBITS) return Some(Bytes());
    bool ok = true;
    const Bytes bytes = sub(data_, s.offset, s.size, ok);
    if (!ok) return None;
    if ((s.flags & SHF_COMPRESSED) == 0) return Some(bytes);
    // The compression header is 24 bytes: type, a reserved word, inflated size, alignment. The
    // ok() check below therefore also guarantees that slice_from(24) is in range.
    Reader r(bytes);
    const u32 type = r.u32_();
    r.u32_();
    const u64 size = r.u64_();
    r.u64_();
    if (!r.ok() || type != ELFCOMPRESS_ZLIB) return None;
    Bytes out;
    if (!inflate_into(bytes.slice_from(24), size, stash, out)) return None;
    return Some(out);
  }
  return None;
}

Option<Bytes> Object::search_symtab(u64 address) const {
  const usize lo = syms_index_.count_at_most(syms_.as_ptr(), syms_.len(), address, [](const Sym& s) { return s.address; });
  if (lo == 0) return None;
  const Sym& s = syms_.as_ptr()[lo - 1];
  // Subtracting keeps the test free of overflow, as s.address is at most `address` here. A symbol
  // at 0x1000 of size 0x20 covers 0x101f but not 0x1020; one of size 0 covers everything up to the
  // next symbol.
  if (s.size != 0 && address - s.address >= s.size) return None;
  return Some(s.name);
}

Option<Bytes> Object::debuglink() const {
  for (const Section& s : sections_) {
    if (!eq(s.name, ".gnu_debuglink")) continue;
    bool ok = true;
    Bytes name;
    // `ok` is tested after cstr_at because the sub call among its arguments sets it. Only the
    // leading string is taken; the checksum behind it is ignored.
    if (cstr_at(sub(data_, s.offset, s.size, ok), 0, name) && ok && !name.is_empty()) return Some(name);
  }
  return None;
}

// Looks at headers only, so true does not promise that section() can read or inflate the contents.
bool Object::has_debug_info() const {
  for (const Section& s : sections_)
    if (eq(s.name, ".debug_info") && s.size != 0 && s.type != SHT_NOBITS) return true;
  return false;
}

}  // namespace kelm::backtrace::symbolize::elf
