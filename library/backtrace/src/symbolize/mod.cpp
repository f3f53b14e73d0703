/*
 * Turns a code address into function names: it lists the images dyld has loaded, decides which one
 * an address falls in, and opens that image's file with the matching debug data it finds. A lookup
 * goes through `Cache`: `avma_to_svma` picks the library and subtracts its bias, then
 * `mapping_for_lib` returns the parsed file to search. Objects are parsed over mapped file bytes,
 * so a `Mapping` owns both together. The cache is process-wide and has no locking of its own;
 * callers must hold the backtrace lock. Names stay raw bytes until a `SymbolName` is built.
 */
#include "backtrace/src/symbolize/mod.hpp"

#include <dirent.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/src/str/converts.hpp"
#include "core/src/str/lossy.hpp"
#include "std/src/sys/unix/darwin/dyld.hpp"

extern "C" char* __cxa_demangle(const char* mangled, char* buf, ::kelm::usize* len, int* status);

namespace kelm::backtrace::symbolize {

using ::kelm::alloc::boxed::Box;

namespace {

Vec<u8> cstring(Bytes b) {
  Vec<u8> v = Vec<u8>::with_capacity(b.len() + 1);
  v.extend_from_slice(b);
  v.push(0);
  return v;
}
Vec<u8> join(Bytes dir, Str name) {
  // The 2 extra bytes are the possible '/' and the NUL. Both "a/b" and "a/b/" joined with "c" give
  // "a/b/c"; an empty `dir` adds no slash, so the result stays relative.
  Vec<u8> v = Vec<u8>::with_capacity(dir.len() + name.len() + 2);
  v.extend_from_slice(dir);
  if (!dir.is_empty() && dir[dir.len() - 1] != '/') v.push('/');
  v.extend_from_slice(Bytes(name.as_ptr(), name.len()));
  v.push(0);
  return v;
}
// The test for 0 keeps `len() - 1` from wrapping to a huge length on an empty vector.
Bytes without_nul(const Vec<u8>& v) { return Bytes(v.as_ptr(), v.len() == 0 ? 0 : v.len() - 1); }

/// A directory listing; `next` gives the entry names, and `failed` tells an
/// error reading the directory from its end.
class Dir {
 public:
  explicit Dir(const char* path) : d_(::opendir(path)) {}
  ~Dir() {
    if (d_ != nullptr) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  bool opened() const { return d_ != nullptr; }
  bool failed() const { return failed_; }
  // Needs `opened()` to be true. The returned name lies in the stream's own entry, so it must be
  // used or copied before the next call or the end of this object.
  const char* next() {
    while (true) {
      // `readdir` returns null both at the end and on an error, and leaves `errno` alone at the
      // end; clearing it first is what lets `failed_` tell the two apart.
      errno = 0;
      dirent* e = ::readdir(d_);
      if (e == nullptr) {
        failed_ = errno != 0;
        return nullptr;
      }
      if (::std::strcmp(e->d_name, ".") != 0 && ::std::strcmp(e->d_name, "..") != 0) return e->d_name;
    }
  }

 private:
  DIR* d_;
  bool failed_ = false;
};

dwarf::Sections macho_sections(const macho::Object& o) {
  // A section the image lacks becomes an empty slice, so missing debug data is not an error here.
  // The initializer below is positional: its order must follow the members of `dwarf::Sections`.
  auto get = [&](Str name) { return o.section(name).unwrap_or(Bytes()); };
  return dwarf::Sections{get(".debug_abbrev"), get(".debug_addr"),     get(".debug_info"),
                         get(".debug_line"),   get(".debug_line_str"), get(".debug_ranges"),
                         get(".debug_rnglists"), get(".debug_str"),    get(".debug_str_offsets")};
}

dwarf::Sections elf_sections(const elf::Object& o, Stash& stash) {
  auto get = [&](Str name) { return o.section(name, stash).unwrap_or(Bytes()); };
  return dwarf::Sections{get(".debug_abbrev"), get(".debug_addr"),     get(".debug_info"),
                         get(".debug_line"),   get(".debug_line_str"), get(".debug_ranges"),
                         get(".debug_rnglists"), get(".debug_str"),    get(".debug_str_offsets")};
}

}  // namespace

// ---------------------------------------------------------------- names

SymbolName::SymbolName(Bytes bytes) : bytes_(bytes) {
  // The check must come first: `from_utf8_unchecked` requires valid UTF-8. Other bytes leave
  // `demangled_` empty and are handled when printing.
  if (::kelm::core::str::converts::from_utf8(bytes).is_ok()) {
    auto d = ::kelm::demangle::try_demangle(Str::from_utf8_unchecked(bytes.as_ptr(), bytes.len()));
    if (d.is_ok()) demangled_ = Some(d.value());
  }
}

Option<Str> SymbolName::as_str() const {
  if (demangled_.is_some()) return Some(demangled_->as_str());
  if (::kelm::core::str::converts::from_utf8(bytes_).is_ok())
    return Some(Str::from_utf8_unchecked(bytes_.as_ptr(), bytes_.len()));
  return None;
}

::kelm::core::fmt::Result SymbolName::fmt(::kelm::core::fmt::Formatter& f) const {
  if (demangled_.is_some()) return demangled_->fmt(f);
  // C++ names ("_Z...", with one more underscore on Mach-O).
  const usize skip = bytes_.len() > 3 && bytes_[0] == '_' && bytes_[1] == '_' && bytes_[2] == 'Z' ? 1 : 0;
  // The upper limit leaves room for the NUL: at most 4095 bytes are copied, so the terminator
  // lands at index 4095 or lower. For "__Z3foov" `skip` is 1 and the demangler gets "_Z3foov".
  if (bytes_.len() > skip + 2 && bytes_[skip] == '_' && bytes_[skip + 1] == 'Z' && bytes_.len() < 4096) {
    char buf[4096];
    ::std::memcpy(buf, bytes_.as_ptr() + skip, bytes_.len() - skip);
    buf[bytes_.len() - skip] = '\0';
    int status = -1;
    // With a null output buffer the demangler allocates the result with malloc, so it has to be
    // released with `free`, and only after the text has been written. A null result means it is no
    // C++ name, and the raw bytes are printed instead.
    char* out = __cxa_demangle(buf, nullptr, nullptr, &status);
    if (out != nullptr) {
      const auto r = f.write_str(Str::from_c_str(out));
      ::free(out);
      return r;
    }
  }
  return ::kelm::core::fmt::Display<::kelm::core::str::lossy::Utf8Lossy>::fmt(
      ::kelm::core::str::lossy::Utf8Lossy::from_bytes(bytes_), f);
}

Option<SymbolName> Symbol::name() const {
  // Builds a new `SymbolName` on every call, so demangling is tried again each time; keep the
  // result if it is needed more than once.
  if (name_.is_some()) return Some(SymbolName(*name_));
  return None;
}

// ---------------------------------------------------------------- images

Option<Library> library_from_header(const u8* header, Bytes name, usize slide) {
  if (header == nullptr) return None;
  u32 magic;
  ::std::memcpy(&magic, header, 4);
  Library lib;
  lib.name = Vec<u8>::from(name);
  lib.bias = slide;
  if (magic == 0x464c457f) {  // "\x7fELF": an image loaded on this machine
    Elf64_Ehdr eh;
    ::std::memcpy(&eh, header, sizeof eh);
    for (u32 i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      ::std::memcpy(&ph, header + eh.e_phoff + static_cast<usize>(i) * eh.e_phentsize, sizeof ph);
      // Only loadable segments occupy memory. Their addresses are kept as stated, so for ELF the
      // bias is just `slide`.
      if (ph.p_type == PT_LOAD) lib.segments.push(LibrarySegment{ph.p_vaddr, ph.p_memsz});
    }
    return Some(::std::move(lib));
  }
  if (magic != macho::MH_MAGIC && magic != macho::MH_MAGIC_64) return None;
  // `sizeofcmds` is at offset 20 in both header forms; the 64-bit one only adds a 4-byte field at
  // the end, hence 32 bytes against 28.
  u32 sizeofcmds;
  ::std::memcpy(&sizeofcmds, header + 20, 4);
  const usize header_size = magic == macho::MH_MAGIC_64 ? 32 : 28;
  const Bytes image(header, header_size + sizeofcmds);
  Option<usize> text;  // the last __TEXT segment
  bool text_at_zero = false;
  const bool ok = macho::for_each_command(image, [&](const macho::Command& c) {
    Reader r(c.body);
    // Skips the command's type and size, 4 bytes each, to reach the 16-byte segment name.
    r.seek(8);
    const Bytes segname = r.bytes(16);
    u64 vmaddr, vmsize, fileoff, filesize;
    if (c.cmd == macho::LC_SEGMENT_64) {
      vmaddr = r.u64_(), vmsize = r.u64_(), fileoff = r.u64_(), filesize = r.u64_();
    } else if (c.cmd == macho::LC_SEGMENT) {
      vmaddr = r.u32_(), vmsize = r.u32_(), fileoff = r.u32_(), filesize = r.u32_();
    } else {
      return true;
    }
    // Reader errors are sticky, so this one test covers all the reads above. It must precede the
    // `memcmp`, since a failed `bytes` returns an empty slice. A truncated segment command is
    // skipped without rejecting the image.
    if (!r.ok()) return true;
    if (::std::memcmp(segname.as_ptr(), "__TEXT\0", 7) == 0) {
      // An index, not a pointer, because later pushes may reallocate `segments`. It is taken
      // before the push and so is the position this segment is about to get.
      text = Some(lib.segments.len());
      if (fileoff == 0 && filesize != 0) text_at_zero = true;
    }
    lib.segments.push(LibrarySegment{static_cast<usize>(vmaddr), static_cast<usize>(vmsize)});
    return true;
  });
  if (!ok) return None;
  // Images whose text does not start the file state addresses relative to
  // the text segment.
  if (!text_at_zero && text.is_some()) {
    // Moves `base` from the segments into the bias, so their sums, the loaded addresses, do not
    // change. With __TEXT at 0x4000 and a slide of 0x100000, the segment becomes 0 and the bias
    // 0x104000; address 0x104010 then looks up as 0x10. Segments stated below the text wrap
    // around, and adding the bias wraps them back.
    const usize base = lib.segments[*text].stated_virtual_memory_address;
    for (LibrarySegment& s : lib.segments) s.stated_virtual_memory_address -= base;
    lib.bias += base;
  }
  return Some(::std::move(lib));
}

Vec<Library> native_libraries() {
  Vec<Library> libs;
  const u32 n = _dyld_image_count();
  for (u32 i = 0; i < n; ++i) {
    const char* name = _dyld_get_image_name(i);
    const u8* header = reinterpret_cast<const u8*>(_dyld_get_image_header(i));
    // dyld returns null for an index that is out of range, which can happen if an image is
    // unloaded during the loop. Skipped images make positions in `libs` differ from dyld's
    // indices.
    if (name == nullptr || header == nullptr) continue;
    // The slide is signed; a negative one becomes a large unsigned value that still gives the
    // right address when added with wraparound.
    const usize slide = static_cast<usize>(_dyld_get_image_vmaddr_slide(i));
    Option<Library> lib =
        library_from_header(header, Bytes(reinterpret_cast<const u8*>(name), ::std::strlen(name)), slide);
    if (lib.is_some()) libs.push(::std::move(*lib));
  }
  return libs;
}

// ---------------------------------------------------------------- mappings

Option<Bytes> Mapping::search_symtab(u64 svma) const {
  if (macho_.is_some()) return macho_->search_symtab(svma);
  if (debug_elf_.is_some()) {
    // The separate debug file is asked first; the image's own table is the fallback when that file
    // has no name for the address.
    Option<Bytes> n = debug_elf_->search_symtab(svma);
    if (n.is_some()) return n;
  }
  if (elf_.is_some()) return elf_->search_symtab(svma);
  return None;
}

Option<Box<Mapping>> Mapping::from_macho(Mmap map, Bytes image) {
  Option<macho::Object> obj = macho::Object::parse(image);
  if (obj.is_none()) return None;
  // `obj` was parsed over the pages of `map`, so this relies on a move of `Mmap` leaving them at
  // the same address. In `Mapping`, `map_` is declared first and therefore destroyed last, after
  // the objects that use its bytes.
  auto m = Box<Mapping>::make(::std::move(map));
  m->dwarf_ = dwarf::Context::new_(macho_sections(*obj));
  m->macho_ = ::std::move(obj);
  return Some(::std::move(m));
}

Option<Box<Mapping>> Mapping::load_dsym(const char* dir, const macho::Uuid& want) {
  Dir d(dir);
  if (!d.opened()) return None;
  while (const char* entry = d.next()) {
    const Vec<u8> path = join(Bytes(reinterpret_cast<const u8*>(dir), ::std::strlen(dir)), Str::from_c_str(entry));
    auto map = Mmap::map_file(reinterpret_cast<const char*>(path.as_ptr()));
    if (map.is_err()) return None;  // a subdirectory, or unreadable: the bundle is not searched further
    Mmap m = ::std::move(map).value();
    const Option<Bytes> image = macho::find_header(m.bytes());
    if (image.is_none() || macho::endian(*image).is_none()) continue;
    const Option<macho::Uuid> id = macho::uuid(*image);
    // The UUID ties debug data to one particular build; data from another build would give wrong
    // names and lines for the same addresses.
    if (id.is_none() || !(*id == want)) continue;
    const Bytes img = *image;
    return from_macho(::std::move(m), img);
  }
  return None;
}

Option<Box<Mapping>> Mapping::from_elf(Mmap map, const char* path) {
  Option<elf::Object> obj = elf::Object::parse(map.bytes());
  if (obj.is_none()) return None;
  auto m = Box<Mapping>::make(::std::move(map));
  if (obj->has_debug_info()) {
    // Uses the mapping's own stash, which is declared before `dwarf_` and so outlives it.
    m->dwarf_ = dwarf::Context::new_(elf_sections(*obj, m->stash_));
  } else {
    // A separate debug file: by build id under the system's debug
    // directory, else by the debug link beside the image.
    Vec<Vec<u8>> candidates;
    // Two bytes are the minimum because the first names a directory and the rest the file: ab cd
    // ef gives "/usr/lib/debug/.build-id/ab/cdef.debug".
    if (obj->build_id().is_some() && obj->build_id()->len() >= 2) {
      static const char HEX[] = "0123456789abcdef";
      const Bytes id = *obj->build_id();
      Vec<u8> p = Vec<u8>::from(Bytes(reinterpret_cast<const u8*>("/usr/lib/debug/.build-id/"), 25));
      for (usize i = 0; i < id.len(); ++i) {
        p.push(static_cast<u8>(HEX[id[i] >> 4]));
        p.push(static_cast<u8>(HEX[id[i] & 15]));
        if (i == 0) p.push('/');
      }
      p.extend_from_slice(Bytes(reinterpret_cast<const u8*>(".debug"), 7));  // with the NUL
      candidates.push(::std::move(p));
    }
    if (obj->debuglink().is_some()) {
      const Bytes link = *obj->debuglink();
      const usize len = ::std::strlen(path);
      usize slash = len;
      while (slash > 0 && path[slash - 1] != '/') --slash;
      // Keeps the trailing slash, so the link name can be appended directly. For "/opt/lib/a.so"
      // the two candidates are in "/opt/lib/" and "/usr/lib/debug/opt/lib/".
      const Bytes dir(reinterpret_cast<const u8*>(path), slash);
      Vec<u8> p = Vec<u8>::from(dir);
      p.extend_from_slice(link);
      p.push(0);
      candidates.push(::std::move(p));
      Vec<u8> q = Vec<u8>::from(Bytes(reinterpret_cast<const u8*>("/usr/lib/debug"), 14));
      q.extend_from_slice(dir);
      q.extend_from_slice(link);
      q.push(0);
      candidates.push(::std::move(q));
    }
    // Tried in order, and the first file that parses and has debug information wins. If none does,
    // the mapping is still returned without DWARF, and lookups use the symbol table.
    for (const Vec<u8>& c : candidates) {
      auto dm = Mmap::map_file(reinterpret_cast<const char*>(c.as_ptr()));
      if (dm.is_err()) continue;
      Mmap debug = ::std::move(dm).value();
      Option<elf::Object> dobj = elf::Object::parse(debug.bytes());
      if (dobj.is_none() || !dobj->has_debug_info()) continue;
      m->dwarf_ = dwarf::Context::new_(elf_sections(*dobj, m->stash_));
      // Moved only after the sections were taken from `dobj`. The debug file's map must be kept
      // too, as the object and the DWARF context are built over its bytes.
      m->debug_elf_ = ::std::move(dobj);
      m->debug_map_ = Some(::std::move(debug));
      break;
    }
  }
  m->elf_ = ::std::move(obj);
  return Some(::std::move(m));
}

Option<Box<Mapping>> Mapping::new_(const char* path) {
  auto mapped = Mmap::map_file(path);
  if (mapped.is_err()) return None;
  Mmap map = ::std::move(mapped).value();
  if (elf::is_elf(map.bytes())) return from_elf(::std::move(map), path);

  const Option<Bytes> image = macho::find_header(map.bytes());
  if (image.is_none() || macho::endian(*image).is_none()) return None;
  const Option<macho::Uuid> id = macho::uuid(*image);
  // Without a UUID no bundle could be matched, and the image is given up entirely, its symbol
  // table included.
  if (id.is_none()) return None;

  // A bundle beside the image: <dir>/*.dSYM/Contents/Resources/DWARF/*.
  const usize len = ::std::strlen(path);
  usize slash = len;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  if (slash > 0) {
    // The slash stays on, and `join` does not double it: "/opt/app/tool" searches "/opt/app/" for
    // entries such as "/opt/app/tool.dSYM/Contents/Resources/DWARF".
    const Vec<u8> parent = cstring(Bytes(reinterpret_cast<const u8*>(path), slash));
    Dir d(reinterpret_cast<const char*>(parent.as_ptr()));
    if (!d.opened()) return None;
    while (const char* entry = d.next()) {
      const Str name = Str::from_c_str(entry);
      if (!name.ends_with(".dSYM") ||
          ::kelm::core::str::converts::from_utf8(Bytes(name.as_ptr(), name.len())).is_err())
        continue;
      Vec<u8> bundle = join(without_nul(parent), name);
      bundle.pop();  // the NUL
      const Vec<u8> dwarf_dir = join(Bytes(bundle.as_ptr(), bundle.len()), "Contents/Resources/DWARF");
      Option<Box<Mapping>> m = load_dsym(reinterpret_cast<const char*>(dwarf_dir.as_ptr()), *id);
      if (m.is_some()) return m;
    }
    // Only a listing read to its end falls through to the image's own sections; a read error, like
    // a directory that cannot be opened, yields nothing.
    if (d.failed()) return None;
  }
  const Bytes img = *image;
  return from_macho(::std::move(map), img);
}

// ---------------------------------------------------------------- cache

Cache& Cache::global() {
  // Created on first use and never destroyed: backtraces may be printed
  // while the process exits.
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* cache = nullptr;
  // Placement new into static storage registers no destructor. The null test is not synchronized
  // and depends on the backtrace lock. The library list is taken once, here, so images loaded
  // later are not found.
  if (cache == nullptr) cache = ::new (storage) Cache(native_libraries());
  return *cache;
}

namespace {
bool holds(const Library& lib, u64 avma) {
  for (const LibrarySegment& s : lib.segments) {
    const usize start = lib.bias + s.stated_virtual_memory_address;  // wraps, as addresses do
    const usize end = start + s.len;
    // The end is exclusive, so a segment of length 0 holds nothing.
    if (start <= avma && avma < end) return true;
  }
  return false;
}
}  // namespace

Option<Cache::Svma> Cache::avma_to_svma(u64 avma) const {
  // Images do not overlap, so the library of the last hit, tried first,
  // is the first that holds the address whenever it holds it at all.
  if (last_hit_ < libraries_.len() && holds(libraries_[last_hit_], avma))
    return Some(Svma{last_hit_, static_cast<u64>(avma - libraries_[last_hit_].bias)});
  // Reached on the first call as well: `last_hit_` starts as the largest `usize`, which fails the
  // bounds test above. A miss leaves the last hit as it was.
  for (usize i = 0; i < libraries_.len(); ++i) {
    if (!holds(libraries_[i], avma)) continue;
    last_hit_ = i;
    return Some(Svma{i, static_cast<u64>(avma - libraries_[i].bias)});
  }
  return None;
}

// Keeps `mappings_` ordered by last use. With libraries [A, B, C, D], asking for C gives [C, A, B,
// D], and then E drops D and gives [E, C, A, B]. The returned pointer stays valid while its entry
// is cached, since reordering moves only the boxes; a later call may evict and destroy it.
Mapping* Cache::mapping_for_lib(usize lib) {
  if (!mappings_.is_empty() && mappings_.as_ptr()[0].lib == lib) return mappings_.as_ptr()[0].mapping.get();
  for (usize i = 0; i < mappings_.len(); ++i) {
    if (mappings_[i].lib != lib) continue;
    if (i != 0) {
      Entry e = mappings_.remove(i);
      mappings_.insert(0, ::std::move(e));
    }
    return mappings_[0].mapping.get();
  }
  if (lib >= libraries_.len()) return nullptr;
  const Vec<u8> path = cstring(libraries_[lib].name.as_slice());
  Option<Box<Mapping>> m = Mapping::new_(reinterpret_cast<const char*>(path.as_ptr()));
  // Failures are not remembered, so each later lookup in this library tries the file again.
  // Returning before the eviction below keeps the cached mappings intact.
  if (m.is_none()) return nullptr;
  if (mappings_.len() == MAPPINGS_CACHE_SIZE) (void)mappings_.pop();
  mappings_.insert(0, Entry{lib, ::std::move(*m)});
  return mappings_[0].mapping.get();
}

Vec<usize> Cache::cached_libraries() const {
  Vec<usize> v;
  for (const Entry& e : mappings_) v.push(e.lib);
  return v;
}

}  // namespace kelm::backtrace::symbolize

namespace kelm::core::fmt {
Result Debug<::kelm::backtrace::symbolize::Symbol>::fmt(const ::kelm::backtrace::symbolize::Symbol& s, Formatter& f) {
  auto d = f.debug_struct("Symbol");
  const auto name = s.name();
  // Absent values are left out instead of printed as empty: a symbol-table result has neither
  // address nor line and shows its name only.
  if (name.is_some()) d.field("name", *name);
  const auto addr = s.addr();
  if (addr.is_some()) d.field("addr", reinterpret_cast<void*>(static_cast<usize>(*addr)));
  const auto line = s.lineno();
  if (line.is_some()) d.field("lineno", *line);
  return d.finish();
}
}  // namespace kelm::core::fmt
