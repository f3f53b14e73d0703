#include "alloc/src/alloc.hpp"

namespace kelm::alloc::alloc {

void handle_alloc_error(Layout layout) { kelm_oom(layout.size(), layout.align()); }

}  // namespace kelm::alloc::alloc

// Compiled code allocates through these; they forward to the default
// allocator's entry points (the system allocator of std/src/sys/unix/alloc).
extern "C" {
void* __kdl_alloc(kelm::usize size, kelm::usize align);
void __kdl_dealloc(void* ptr, kelm::usize size, kelm::usize align);
void* __kdl_realloc(void* ptr, kelm::usize old_size, kelm::usize align, kelm::usize new_size);
void* __kdl_alloc_zeroed(kelm::usize size, kelm::usize align);

void* __kelm_alloc(kelm::usize size, kelm::usize align) { return __kdl_alloc(size, align); }
void __kelm_dealloc(void* ptr, kelm::usize size, kelm::usize align) { __kdl_dealloc(ptr, size, align); }
void* __kelm_realloc(void* ptr, kelm::usize old_size, kelm::usize align, kelm::usize new_size) {
  return __kdl_realloc(ptr, old_size, align, new_size);
}
void* __kelm_alloc_zeroed(kelm::usize size, kelm::usize align) { return __kdl_alloc_zeroed(size, align); }
}
