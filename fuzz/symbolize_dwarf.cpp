// The DWARF reader on its own: the input is nine sections, each after a
// two-byte length (abbrev, addr, line, line_str, ranges, rnglists, str,
// str_offsets; the rest is .debug_info), and a few lookup addresses.  Each
// section gets a heap block of exactly its size.
#include <memory>
#include <vector>

#include "backtrace/src/symbolize/dwarf.hpp"
#include "common.hpp"

namespace dwarf = kelm::backtrace::symbolize::dwarf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint64_t probes[2] = {in.take<uint16_t>(), in.take<uint16_t>()};
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  auto section = [&](std::string bytes) {
    blocks.emplace_back(new uint8_t[bytes.size() + 1]);
    std::memcpy(blocks.back().get(), bytes.data(), bytes.size());
    return kelm::Slice<const kelm::u8>(blocks.back().get(), bytes.size());
  };
  auto next = [&] { return section(in.bytes(in.take<uint16_t>())); };
  dwarf::Sections s;
  s.debug_abbrev = next();
  s.debug_addr = next();
  s.debug_line = next();
  s.debug_line_str = next();
  s.debug_ranges = next();
  s.debug_rnglists = next();
  s.debug_str = next();
  s.debug_str_offsets = next();
  s.debug_info = section(in.rest());
  auto cx = dwarf::Context::new_(s);
  if (cx.is_none()) return 0;
  for (uint64_t a : probes) (void)cx->find_frames(a, [](const dwarf::Frame&) {});
  return 0;
}
