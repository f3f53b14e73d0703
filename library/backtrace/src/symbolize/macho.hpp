// The Mach-O reader of the target's images and debug-symbol bundles: thin
// and fat files (32- and 64-bit fat headers), load commands, the UUID, the
// `__DWARF` segment's sections and the symbol table.
#pragma once

#include "alloc/src/vec.hpp"
#include "backtrace/src/symbolize/reader.hpp"
#include "backtrace/src/symbolize/search.hpp"
#include "core/src/option.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::backtrace::symbolize::macho {

inline constexpr u32 MH_MAGIC = 0xfeedface;
inline constexpr u32 MH_CIGAM = 0xcefaedfe;
inline constexpr u32 MH_MAGIC_64 = 0xfeedfacf;
inline constexpr u32 MH_CIGAM_64 = 0xcffaedfe;
inline constexpr u32 FAT_MAGIC = 0xcafebabe;
inline constexpr u32 FAT_MAGIC_64 = 0xcafebabf;
inline constexpr u32 CPU_TYPE_X86_64 = 0x01000007;
inline constexpr u32 LC_SEGMENT = 1;
inline constexpr u32 LC_SYMTAB = 2;
inline constexpr u32 LC_SEGMENT_64 = 25;
inline constexpr u32 LC_UUID = 27;

enum class Endian : u8 { Little, Big };

struct Uuid {
  u8 bytes[16];
  bool operator==(const Uuid& o) const { return ::std::memcmp(bytes, o.bytes, 16) == 0; }
};

/// The 64-bit image inside a file: the whole file when thin, the x86-64
/// slice of a fat file; nothing for anything else (32-bit images included).
Option<Bytes> find_header(Bytes file);
/// The header's byte order; a byte-swapped 64-bit header gives nothing.
Option<Endian> endian(Bytes image);
/// The UUID from the first `LC_UUID` command, or nothing.
Option<Uuid> uuid(Bytes image);

/// One load command: its kind and its bytes (header included).
struct Command {
  u32 cmd;
  Bytes body;
};
/// Walks the load commands of a Mach-O header (32- or 64-bit, host byte
/// order) at `image`; false when the command list is malformed.  `f`
/// returns false to stop early.
template <class F>
bool for_each_command(Bytes image, F&& f) {
  Reader h(image);
  const u32 magic = h.u32_();
  if (magic != MH_MAGIC && magic != MH_MAGIC_64) return false;
  h.seek(16);
  const u32 ncmds = h.u32_();
  const u32 sizeofcmds = h.u32_();
  const usize start = magic == MH_MAGIC_64 ? 32 : 28;
  bool ok = h.ok();
  const Bytes cmds = sub(image, start, sizeofcmds, ok);
  if (!ok) return false;
  usize at = 0;
  for (u32 i = 0; i < ncmds; ++i) {
    Reader r(cmds);
    r.seek(at);
    const u32 cmd = r.u32_();
    const u32 size = r.u32_();
    if (!r.ok() || size < 8 || size > cmds.len() - at) return false;
    if (!f(Command{cmd, Bytes(cmds.as_ptr() + at, size)})) return true;
    at += size;
  }
  return true;
}

struct SectionHeader {
  u8 name[16];
  u32 flags;
  u32 offset;
  u64 size;
};
struct Sym {
  Bytes name;
  u64 address;
};

class Object {
 public:
  /// Reads the `__DWARF` section headers and the symbol table of a 64-bit
  /// image; nothing when the load commands or the table are malformed.
  static Option<Object> parse(Bytes image);
  /// A `__DWARF` section by name (".debug_info" finds "__debug_info";
  /// names compare on at most 16 bytes); empty for zero-fill sections;
  /// nothing when absent or out of range.
  Option<Bytes> section(Str name) const;
  /// The name of the symbol at or nearest below `address`, or nothing.
  Option<Bytes> search_symtab(u64 address) const;
  Slice<const Sym> syms() const { return syms_.as_slice(); }

 private:
  Bytes data_;
  Option<::kelm::alloc::vec::Vec<SectionHeader>> dwarf_;
  ::kelm::alloc::vec::Vec<Sym> syms_;  // sorted by address
  PageIndex syms_index_;
};

}  // namespace kelm::backtrace::symbolize::macho
