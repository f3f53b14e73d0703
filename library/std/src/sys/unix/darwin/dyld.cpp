#include "std/src/sys/unix/darwin/dyld.hpp"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

#include "core/src/primitive.hpp"

namespace {

using kelm::u32;
using kelm::usize;

struct Query {
  u32 wanted;
  u32 seen;
  const dl_phdr_info* found;
  // Copied out of the callback: the loader's record is only valid inside it.
  const char* name;
  const void* header;
  intptr_t slide;
};

// The path of the executable, read once; the loader names it "".
const char* self_path() {
  static char path[4096];
  static bool done = false;
  if (!done) {
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    done = true;
  }
  return path;
}

int visit(dl_phdr_info* info, size_t, void* data) {
  Query& q = *static_cast<Query*>(data);
  if (q.seen++ != q.wanted) return 0;
  q.name = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name
           : q.wanted == 0                                          ? self_path()
                                                                    : info->dlpi_name;
  q.slide = static_cast<intptr_t>(info->dlpi_addr);
  // The ELF header is at the start of the segment that maps file offset 0.
  q.header = nullptr;
  for (usize i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
      q.header = reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr);
      break;
    }
  }
  return 1;
}

Query find(u32 index) {
  Query q{index, 0, nullptr, nullptr, nullptr, 0};
  ::dl_iterate_phdr(&visit, &q);
  return q;
}

}  // namespace

extern "C" uint32_t _dyld_image_count(void) {
  u32 n = 0;
  ::dl_iterate_phdr([](dl_phdr_info*, size_t, void* data) { return ++*static_cast<u32*>(data), 0; }, &n);
  return n;
}

extern "C" const char* _dyld_get_image_name(uint32_t image_index) { return find(image_index).name; }

extern "C" const struct mach_header* _dyld_get_image_header(uint32_t image_index) {
  return static_cast<const struct mach_header*>(find(image_index).header);
}

extern "C" intptr_t _dyld_get_image_vmaddr_slide(uint32_t image_index) { return find(image_index).slide; }
