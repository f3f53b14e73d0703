/*
 * Renders a failed reservation as text, a sentence for Display and the variant's name for Debug,
 * both choosing the case by is_capacity_overflow().
 */
#include "alloc/src/collections/mod.hpp"

namespace kelm::core::fmt {

Result Display<::kelm::alloc::collections::TryReserveError>::fmt(const ::kelm::alloc::collections::TryReserveError& e,
                                                                  Formatter& f) {
  KELM_TRY(f.write_str("memory allocation failed"));
  // Each literal starts with a space because it continues the text already written.
  return f.write_str(e.is_capacity_overflow() ? Str(" because the computed capacity exceeded the collection's maximum")
                                              : Str(" because the memory allocator returned a error"));
}

Result Debug<::kelm::alloc::collections::TryReserveError>::fmt(const ::kelm::alloc::collections::TryReserveError& e,
                                                                Formatter& f) {
  // This case must return before layout() is called: it is stored as size 0, alignment 0, which is
  // no valid layout.
  if (e.is_capacity_overflow()) return f.write_str("CapacityOverflow");
  Layout layout = e.layout();
  return f.debug_struct("AllocError").field("layout", layout).field("non_exhaustive", unit).finish();
}

}  // namespace kelm::core::fmt
