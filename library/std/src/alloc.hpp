// The system allocator handle and the allocation-error hook.
#pragma once

#include "alloc/src/alloc.hpp"

namespace kelm::std::alloc {

/// The platform allocator (malloc and friends, with posix_memalign for
/// alignments above 16 or above the size).
struct System {
  static void* allocate(Layout layout);
  static void* allocate_zeroed(Layout layout);
  static void deallocate(void* ptr, Layout layout);
  static void* reallocate(void* ptr, Layout old_layout, usize new_size);
};

using AllocErrorHook = void (*)(Layout layout);

/// Installs `hook` as the allocation-error hook; the previous one is discarded.
void set_alloc_error_hook(AllocErrorHook hook);
/// Removes the installed hook and returns it, or the default hook when none was set.
AllocErrorHook take_alloc_error_hook();
/// Writes "memory allocation of {size} bytes failed" to descriptor 2, unbuffered.
void default_alloc_error_hook(Layout layout);

}  // namespace kelm::std::alloc

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::alloc::System> {
  static Result fmt(const ::kelm::std::alloc::System&, Formatter& f) { return f.write_str("System"); }
};
}  // namespace kelm::core::fmt
