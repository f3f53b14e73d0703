// Symbol resolution for the images loaded into this process.
//
//   symbolize::resolve(ip, [](const Symbol& s) { ... });
//
// `resolve` finds the image holding an address, maps its file (or the
// debug-symbol bundle beside it) and calls back once per function at that
// address, the innermost inlined one first; without debug information it
// falls back to the image's symbol table.  Every entry point runs with the
// backtrace lock held (`std::sys_common::backtrace::lock`), which also
// guards the caches here.  Failures give no symbol; nothing here panics on
// bad files.
#pragma once

#include "alloc/src/boxed.hpp"
#include "alloc/src/vec.hpp"
#include "backtrace/src/symbolize/dwarf.hpp"
#include "backtrace/src/symbolize/elf.hpp"
#include "backtrace/src/symbolize/macho.hpp"
#include "backtrace/src/types.hpp"
#include "demangle/src/lib.hpp"
#include "std/src/sys/unix/darwin/mmap.hpp"

namespace kelm::backtrace::symbolize {

using ::kelm::alloc::vec::Vec;
using ::kelm::std::sys::unix::darwin::Mmap;

/// A function name as found, with its demangled form when it is valid
/// UTF-8 in one of the language's schemes.  Borrows the bytes.
class SymbolName {
 public:
  explicit SymbolName(Bytes bytes);
  Bytes as_bytes() const { return bytes_; }
  /// The raw text (still mangled) when it is valid UTF-8.
  Option<Str> as_str() const;
  /// Demangled when possible (the alternate flag drops the hash), else a
  /// C++ name through the C++ ABI's demangler, else the bytes with U+FFFD
  /// for each ill-formed sequence.
  ::kelm::core::fmt::Result fmt(::kelm::core::fmt::Formatter& f) const;

 private:
  Bytes bytes_;
  Option<::kelm::demangle::Demangle> demangled_;
};

/// One function found at an address.
class Symbol {
 public:
  enum class Kind : u8 { Frame, Symtab };
  static Symbol frame(u64 addr, Option<Bytes> file, Option<u32> line, Option<Bytes> name) {
    return Symbol(Kind::Frame, addr, file, line, name);
  }
  static Symbol symtab(u64 addr, Bytes name) { return Symbol(Kind::Symtab, addr, None, None, Some(name)); }

  Kind kind() const { return kind_; }
  Option<SymbolName> name() const;
  /// The image-relative address looked up (the frame form only).
  Option<u64> addr() const {
    if (kind_ == Kind::Frame) return Some(addr_);
    return None;
  }
  Option<BytesOrWideString> filename_raw() const {
    if (file_.is_some()) return Some(BytesOrWideString::bytes(*file_));
    return None;
  }
  Option<u32> lineno() const { return line_; }
  Option<Bytes> name_bytes() const { return name_; }

 private:
  Symbol(Kind k, u64 addr, Option<Bytes> file, Option<u32> line, Option<Bytes> name)
      : kind_(k), addr_(addr), file_(file), line_(line), name_(name) {}
  Kind kind_;
  u64 addr_;
  Option<Bytes> file_;
  Option<u32> line_;
  Option<Bytes> name_;
};

struct LibrarySegment {
  usize stated_virtual_memory_address;
  usize len;
};
struct Library {
  Vec<u8> name;  // the image's path
  Vec<LibrarySegment> segments;
  usize bias;
};

/// The library list of an image's in-memory header (Mach-O, 32- or 64-bit,
/// or ELF): its segments and bias.  Nothing for an unknown magic or a
/// malformed command list.
Option<Library> library_from_header(const u8* header, Bytes name, usize slide);
/// One `Library` per loaded image, from the loader's image list.
Vec<Library> native_libraries();

/// The parsed view of one image file.
class Mapping {
 public:
  /// Maps and parses the image at `path` (NUL-terminated): ELF directly,
  /// Mach-O through a matching `.dSYM` bundle beside it when there is one.
  static Option<::kelm::alloc::boxed::Box<Mapping>> new_(const char* path);
  /// A Mach-O bundle's DWARF file in `dir` whose UUID is `uuid`.
  static Option<::kelm::alloc::boxed::Box<Mapping>> load_dsym(const char* dir, const macho::Uuid& uuid);

  /// Calls `f(const Symbol&)` for each frame at `svma`, else once for the
  /// symbol-table name; returns whether anything was called.
  template <class F>
  bool resolve(u64 svma, F&& f) {
    const usize n = dwarf_.is_some() ? dwarf_->find_frames(svma, [&](const dwarf::Frame& frame, bool outermost) {
      Option<Bytes> name = frame.name;
      // The outermost frame takes the symbol table's name when the debug
      // information has none for it (code without function records, such
      // as assembly or some compiler-made clones) or, in ELF images, only a
      // plain one (functions of internal linkage).  Mach-O table names of
      // plain functions are the same names with the platform's underscore:
      // nothing to gain.
      if (outermost && (name.is_none() || (!frame.linkage_name && elf_.is_some()))) {
        const Option<Bytes> table = search_symtab(svma);
        if (table.is_some()) name = table;
      }
      const Symbol s = Symbol::frame(svma, frame.file, frame.line, name);
      f(s);
    }) : 0;
    if (n > 0) return true;
    const Option<Bytes> name = search_symtab(svma);
    if (name.is_none()) return false;
    const Symbol s = Symbol::symtab(svma, *name);
    f(s);
    return true;
  }
  Option<Bytes> search_symtab(u64 svma) const;
  bool has_dwarf() const { return dwarf_.is_some(); }

  Mapping(Mmap map) : map_(::std::move(map)) {}

 private:
  static Option<::kelm::alloc::boxed::Box<Mapping>> from_macho(Mmap map, Bytes image);
  static Option<::kelm::alloc::boxed::Box<Mapping>> from_elf(Mmap map, const char* path);

  Mmap map_;
  Option<Mmap> debug_map_;  // a separate ELF debug file
  Stash stash_;
  Option<macho::Object> macho_;
  Option<elf::Object> elf_;
  Option<elf::Object> debug_elf_;
  Option<dwarf::Context> dwarf_;
};

inline constexpr usize MAPPINGS_CACHE_SIZE = 4;

class Cache {
 public:
  explicit Cache(Vec<Library> libraries) : libraries_(::std::move(libraries)) {}
  /// The process's cache, created with the library list on first use.
  static Cache& global();
  struct Svma {
    usize lib;
    u64 svma;
  };
  /// The first library with a segment holding `avma`, and the stated address.
  Option<Svma> avma_to_svma(u64 avma) const;
  /// The mapping of library `lib`, parsed on first use and kept among the
  /// four most recently used; null when the image cannot be read.
  Mapping* mapping_for_lib(usize lib);
  Slice<const Library> libraries() const { return libraries_.as_slice(); }
  /// The library indices of the cached mappings, most recently used first.
  Vec<usize> cached_libraries() const;

 private:
  struct Entry {
    usize lib;
    ::kelm::alloc::boxed::Box<Mapping> mapping;
  };
  Vec<Library> libraries_;
  Vec<Entry> mappings_;
  mutable usize last_hit_ = ~usize(0);
};

/// Calls `f(const Symbol&)` for each symbol at the instruction address `ip`
/// (looked up as `ip - 1`, a return address, unless 0).  Needs the
/// backtrace lock.
template <class F>
void resolve(usize ip, F&& f) {
  const u64 addr = ip == 0 ? 0 : static_cast<u64>(ip) - 1;
  Cache& cache = Cache::global();
  const Option<Cache::Svma> at = cache.avma_to_svma(addr);
  if (at.is_none()) return;
  Mapping* m = cache.mapping_for_lib(at->lib);
  if (m == nullptr) return;
  (void)m->resolve(at->svma, f);
}

}  // namespace kelm::backtrace::symbolize

namespace kelm::core::fmt {
template <>
struct Display<::kelm::backtrace::symbolize::SymbolName> {
  static Result fmt(const ::kelm::backtrace::symbolize::SymbolName& n, Formatter& f) { return n.fmt(f); }
};
template <>
struct Debug<::kelm::backtrace::symbolize::SymbolName> : Display<::kelm::backtrace::symbolize::SymbolName> {};
template <>
struct Debug<::kelm::backtrace::symbolize::Symbol> {
  static Result fmt(const ::kelm::backtrace::symbolize::Symbol& s, Formatter& f);
};
}  // namespace kelm::core::fmt
