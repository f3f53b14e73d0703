// The ELF reader for the images loaded on this machine: section headers,
// the symbol tables, the debug sections (zlib-compressed ones inflated into
// the stash), the build id and the debug link.
#pragma once

#include "alloc/src/vec.hpp"
#include "backtrace/src/symbolize/reader.hpp"
#include "backtrace/src/symbolize/search.hpp"
#include "core/src/option.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::backtrace::symbolize {

/// Buffers that must live as long as the mapping they were made from.
using Stash = ::kelm::alloc::vec::Vec<::kelm::alloc::vec::Vec<u8>>;

namespace elf {

/// Whether `data` starts like a 64-bit little-endian ELF file.
bool is_elf(Bytes data);

struct Section {
  Bytes name;
  u32 type;
  u64 flags;
  u64 offset, size;
};
struct Sym {
  u64 address, size;
  Bytes name;
};

class Object {
 public:
  /// Reads the section headers and symbol tables; nothing when the file is
  /// not a readable 64-bit little-endian ELF file.
  static Option<Object> parse(Bytes data);

  /// The contents of the named section (".debug_info"...), inflated into
  /// `stash` when compressed; nothing when absent or unreadable.
  Option<Bytes> section(Str name, Stash& stash) const;
  /// The function symbol covering `address` (within its size when it has
  /// one), else nothing.
  Option<Bytes> search_symtab(u64 address) const;
  /// The GNU build id, when the file has one.
  Option<Bytes> build_id() const { return build_id_; }
  /// The file name from ".gnu_debuglink", when present.
  Option<Bytes> debuglink() const;
  bool has_debug_info() const;

 private:
  Bytes data_;
  ::kelm::alloc::vec::Vec<Section> sections_;
  ::kelm::alloc::vec::Vec<Sym> syms_;  // sorted by address
  PageIndex syms_index_;
  Option<Bytes> build_id_;
};

}  // namespace elf
}  // namespace kelm::backtrace::symbolize
