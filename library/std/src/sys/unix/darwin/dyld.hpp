// The dynamic loader's list of loaded images, as the target platform
// declares it.  On the target these are the loader's own; here they are
// answered from the list of loaded objects (`dl_iterate_phdr`), where an
// image's header is its ELF header in memory, its name the path it was
// loaded from (the executable's own path for the main program) and its
// slide the load bias.  Indices are those of the current list; an index out
// of range gives a null name or header and a slide of 0.
#pragma once

#include <cstdint>

// The header type is opaque here: readers check the magic number first.
struct mach_header;

extern "C" {
uint32_t _dyld_image_count(void);
const char* _dyld_get_image_name(uint32_t image_index);
const struct mach_header* _dyld_get_image_header(uint32_t image_index);
intptr_t _dyld_get_image_vmaddr_slide(uint32_t image_index);
}
