// The DWARF reader over arbitrary section contents: building the context
// and looking up frames never reads outside the sections (each in a heap
// block of exactly its size), every function name it returns lies inside
// one of them, and every file name (joined from the line table into the
// context's own storage) is readable for as long as the context lives.
#include <memory>
#include <vector>

#include "backtrace/src/symbolize/dwarf.hpp"
#include "common.hpp"

namespace dw = kelm::backtrace::symbolize::dwarf;
using kelm::backtrace::symbolize::Bytes;

namespace {
bool inside(Bytes part, const std::vector<Bytes>& all) {
  if (part.len() == 0) return true;
  for (Bytes w : all)
    if (part.as_ptr() >= w.as_ptr() && part.len() <= w.len() &&
        part.as_ptr() - w.as_ptr() <= static_cast<std::ptrdiff_t>(w.len() - part.len()))
      return true;
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint64_t probe = in.take<uint64_t>();
  // Nine sections, each prefixed by a 16-bit length; .debug_info last takes
  // the rest.
  std::vector<std::unique_ptr<kelm::u8[]>> blocks;
  std::vector<Bytes> views;
  auto section = [&](size_t len) {
    std::string b = in.bytes(len);
    blocks.emplace_back(new kelm::u8[b.size() ? b.size() : 1]);
    std::memcpy(blocks.back().get(), b.data(), b.size());
    views.emplace_back(blocks.back().get(), b.size());
    return views.back();
  };
  dw::Sections s;
  s.debug_abbrev = section(in.take<uint16_t>());
  s.debug_addr = section(in.take<uint16_t>() % 256);
  s.debug_line = section(in.take<uint16_t>());
  s.debug_line_str = section(in.take<uint16_t>() % 256);
  s.debug_ranges = section(in.take<uint16_t>() % 256);
  s.debug_rnglists = section(in.take<uint16_t>() % 256);
  s.debug_str = section(in.take<uint16_t>() % 512);
  s.debug_str_offsets = section(in.take<uint16_t>() % 256);
  s.debug_info = section(in.left());

  auto ctx = dw::Context::new_(s);
  if (ctx.is_none()) return 0;
  for (uint64_t a : {probe, probe & 0xFFFF, uint64_t{0}, probe >> 40}) {
    ctx->find_frames(a, [&](const dw::Frame& f) {
      if (f.name.is_some()) KELM_FUZZ_CHECK(inside(*f.name, views), "a frame name outside the sections");
      if (f.file.is_some()) {
        volatile kelm::u8 sum = 0;
        for (kelm::u8 c : *f.file) sum = kelm::u8(sum + c);
      }
    });
  }
  return 0;
}
