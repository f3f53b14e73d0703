// The Mach-O reader over arbitrary bytes: the header search (thin and fat),
// the UUID, the load commands, the `__DWARF` sections and the symbol table,
// then the DWARF lookup at addresses taken from the input.  The bytes sit
// in a heap block of exactly their size, so AddressSanitizer sees any read
// past them.
#include <cstdlib>
#include <memory>

#include "backtrace/src/symbolize/dwarf.hpp"
#include "backtrace/src/symbolize/macho.hpp"
#include "common.hpp"

namespace sym = kelm::backtrace::symbolize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // malloc's alignment stands in for a mapped file's page alignment.
  std::unique_ptr<uint8_t, decltype(&std::free)> copy(static_cast<uint8_t*>(std::malloc(size ? size : 1)), &std::free);
  if (size) std::memcpy(copy.get(), data, size);
  const kelm::Slice<const kelm::u8> file(copy.get(), size);
  const auto image = sym::macho::find_header(file);
  if (image.is_none()) return 0;
  (void)sym::macho::uuid(*image);
  auto obj = sym::macho::Object::parse(*image);
  if (obj.is_none()) return 0;
  for (kelm::u64 probe : {0x100000000ull, 0x100000f00ull, 0ull, ~0ull}) (void)obj->search_symtab(probe);
  auto get = [&](kelm::Str n) { return obj->section(n).unwrap_or(kelm::Slice<const kelm::u8>()); };
  const sym::dwarf::Sections s{get(".debug_abbrev"), get(".debug_addr"),     get(".debug_info"),
                               get(".debug_line"),   get(".debug_line_str"), get(".debug_ranges"),
                               get(".debug_rnglists"), get(".debug_str"),    get(".debug_str_offsets")};
  auto cx = sym::dwarf::Context::new_(s);
  if (cx.is_none()) return 0;
  for (const auto& sy : obj->syms()) (void)cx->find_frames(sy.address + 1, [](const sym::dwarf::Frame&) {});
  return 0;
}
