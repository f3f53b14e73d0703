// The ELF reader over arbitrary bytes: section headers, the symbol tables,
// the build-id note, the debug link and the debug sections (compressed ones
// inflated), then the DWARF lookup at the symbols' addresses.  The bytes sit
// in a heap block of exactly their size.
#include <cstdlib>
#include <memory>

#include "backtrace/src/symbolize/dwarf.hpp"
#include "backtrace/src/symbolize/elf.hpp"
#include "common.hpp"

namespace sym = kelm::backtrace::symbolize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t, decltype(&std::free)> copy(static_cast<uint8_t*>(std::malloc(size ? size : 1)), &std::free);
  if (size) std::memcpy(copy.get(), data, size);
  auto obj = sym::elf::Object::parse(kelm::Slice<const kelm::u8>(copy.get(), size));
  if (obj.is_none()) return 0;
  (void)obj->build_id();
  (void)obj->debuglink();
  sym::Stash stash;
  auto get = [&](kelm::Str n) { return obj->section(n, stash).unwrap_or(kelm::Slice<const kelm::u8>()); };
  const sym::dwarf::Sections s{get(".debug_abbrev"), get(".debug_addr"),     get(".debug_info"),
                               get(".debug_line"),   get(".debug_line_str"), get(".debug_ranges"),
                               get(".debug_rnglists"), get(".debug_str"),    get(".debug_str_offsets")};
  auto cx = sym::dwarf::Context::new_(s);
  for (kelm::u64 a = 0; a < 0x400; a += 0x11) {
    (void)obj->search_symtab(a);
    if (cx.is_some()) (void)cx->find_frames(a, [](const sym::dwarf::Frame&) {});
  }
  return 0;
}
