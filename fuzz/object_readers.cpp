// The ELF and Mach-O readers over arbitrary bytes: parsing and every
// lookup either give nothing or bytes inside the input (or, for inflated
// sections, inside the stash), and never read outside the input (it sits in
// a heap block of exactly its size for AddressSanitizer).
#include <memory>

#include "backtrace/src/symbolize/elf.hpp"
#include "backtrace/src/symbolize/macho.hpp"
#include "common.hpp"

namespace sym = kelm::backtrace::symbolize;
using sym::Bytes;

namespace {

const char* const SECTIONS[] = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str", ".debug_ranges",
                                ".debug_rnglists", ".debug_addr", ".debug_line_str", ".debug_str_offsets", ".text"};

bool inside(Bytes part, Bytes whole) {
  return part.len() == 0 ||
         (part.as_ptr() >= whole.as_ptr() && part.len() <= whole.len() &&
          part.as_ptr() - whole.as_ptr() <= static_cast<std::ptrdiff_t>(whole.len() - part.len()));
}
bool inside_any(Bytes part, Bytes whole, const sym::Stash& stash) {
  if (inside(part, whole)) return true;
  for (const auto& v : stash)
    if (inside(part, v.as_slice())) return true;
  return false;
}

void touch(Bytes b) {
  // Reads every byte, so that a view into freed or foreign memory shows.
  volatile kelm::u8 sum = 0;
  for (kelm::u8 c : b) sum = kelm::u8(sum + c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // The first 8 bytes choose the addresses looked up; the rest is the file.
  uint64_t probe;
  std::memcpy(&probe, data, 8);
  const size_t n = size - 8;
  std::unique_ptr<kelm::u8[]> copy(new kelm::u8[n]);
  std::memcpy(copy.get(), data + 8, n);
  const Bytes file(copy.get(), n);
  const uint64_t addrs[] = {probe, probe & 0xFFFF, 0, ~uint64_t{0}, probe >> 32};

  if (sym::elf::is_elf(file)) {
    auto obj = sym::elf::Object::parse(file);
    if (obj.is_some()) {
      sym::Stash stash;
      for (const char* name : SECTIONS) {
        auto s = obj->section(kelm::Str::from_c_str(name), stash);
        if (s.is_some()) {
          KELM_FUZZ_CHECK(inside_any(*s, file, stash), name);
          touch(*s);
        }
      }
      for (uint64_t a : addrs) {
        auto s = obj->search_symtab(a);
        if (s.is_some()) {
          KELM_FUZZ_CHECK(inside(*s, file), "ELF symbol name outside the file");
          touch(*s);
        }
      }
      if (obj->build_id().is_some()) KELM_FUZZ_CHECK(inside(*obj->build_id(), file));
      auto link = obj->debuglink();
      if (link.is_some()) KELM_FUZZ_CHECK(inside(*link, file));
      (void)obj->has_debug_info();
    }
  }

  auto image = sym::macho::find_header(file);
  if (image.is_some()) {
    KELM_FUZZ_CHECK(inside(*image, file), "Mach-O image outside the file");
    (void)sym::macho::endian(*image);
    (void)sym::macho::uuid(*image);
    sym::macho::for_each_command(*image, [&](const sym::macho::Command& c) {
      KELM_FUZZ_CHECK(inside(c.body, *image), "load command outside the image");
      return true;
    });
    auto obj = sym::macho::Object::parse(*image);
    if (obj.is_some()) {
      for (const char* name : SECTIONS) {
        auto s = obj->section(kelm::Str::from_c_str(name));
        if (s.is_some()) {
          KELM_FUZZ_CHECK(s->len() == 0 || inside(*s, *image), name);
          touch(*s);
        }
      }
      for (uint64_t a : addrs) {
        auto s = obj->search_symtab(a);
        if (s.is_some()) {
          KELM_FUZZ_CHECK(inside(*s, *image), "Mach-O symbol name outside the image");
          touch(*s);
        }
      }
      for (const auto& s : obj->syms()) KELM_FUZZ_CHECK(inside(s.name, *image));
    }
  }
  return 0;
}
