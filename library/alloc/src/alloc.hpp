// The global allocator as seen by compiled code and by the library's own
// containers: the platform-ABI allocation symbols, the `Global` handle and
// the out-of-memory path.
#pragma once

#include "core/src/alloc/layout.hpp"

extern "C" {
/// Allocate `size` bytes aligned to `align`; null on failure.  `size` is never 0.
void* __kelm_alloc(kelm::usize size, kelm::usize align);
/// Release a block obtained with the same size and alignment.
void __kelm_dealloc(void* ptr, kelm::usize size, kelm::usize align);
/// Resize a block; null on failure, and then the old block stays valid.
void* __kelm_realloc(void* ptr, kelm::usize old_size, kelm::usize align, kelm::usize new_size);
/// As `__kelm_alloc`, zero-filled.
void* __kelm_alloc_zeroed(kelm::usize size, kelm::usize align);
/// The out-of-memory entry: runs the allocation-error hook, then aborts.
[[noreturn]] void kelm_oom(kelm::usize size, kelm::usize align);
}

namespace kelm::alloc::alloc {

/// The stateless handle of the global allocator (the symbols above).
struct Global {
  static void* allocate(Layout layout) { return __kelm_alloc(layout.size(), layout.align()); }
  static void* allocate_zeroed(Layout layout) { return __kelm_alloc_zeroed(layout.size(), layout.align()); }
  static void deallocate(void* ptr, Layout layout) { __kelm_dealloc(ptr, layout.size(), layout.align()); }
  static void* reallocate(void* ptr, Layout old_layout, usize new_size) {
    return __kelm_realloc(ptr, old_layout.size(), old_layout.align(), new_size);
  }
};

/// Never returns: reports the failed request to `kelm_oom`.
[[noreturn, gnu::cold, gnu::noinline]] void handle_alloc_error(Layout layout);

}  // namespace kelm::alloc::alloc

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::alloc::alloc::Global> {
  static Result fmt(const ::kelm::alloc::alloc::Global&, Formatter& f) { return f.write_str("Global"); }
};
}  // namespace kelm::core::fmt
