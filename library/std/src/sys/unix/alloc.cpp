// The system allocator: a thin layer over malloc, calloc, realloc,
// posix_memalign and free.  Requests whose alignment is at most MIN_ALIGN and
// at most the size go straight to malloc/calloc/realloc, whose blocks are
// always aligned to MIN_ALIGN; everything else takes the aligned path.
#include <cstdlib>
#include <cstring>

#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::alloc {

constexpr usize MIN_ALIGN = 16;

namespace {
void* aligned_malloc(usize size, usize align) {
  // posix_memalign cannot honour alignments this large on the target.
  if (align > MIN_ALIGN && align > (usize(1) << 31)) return nullptr;
  void* out = nullptr;
  usize a = align > sizeof(void*) ? align : sizeof(void*);
  if (::posix_memalign(&out, a, size) != 0) return nullptr;
  return out;
}
}  // namespace

}  // namespace kelm::std::sys::unix::alloc

using kelm::usize;
using kelm::std::sys::unix::alloc::MIN_ALIGN;

extern "C" {

void* __kdl_alloc(usize size, usize align) {
  if (align <= MIN_ALIGN && align <= size) return ::malloc(size);
  return kelm::std::sys::unix::alloc::aligned_malloc(size, align);
}

void* __kdl_alloc_zeroed(usize size, usize align) {
  if (align <= MIN_ALIGN && align <= size) return ::calloc(size, 1);
  void* p = kelm::std::sys::unix::alloc::aligned_malloc(size, align);
  if (p != nullptr) ::memset(p, 0, size);
  return p;
}

void __kdl_dealloc(void* ptr, usize, usize) { ::free(ptr); }

void* __kdl_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  if (align <= MIN_ALIGN && align <= new_size) return ::realloc(ptr, new_size);
  // realloc_fallback: a new aligned block, the common prefix copied, the old one freed.
  void* p = kelm::std::sys::unix::alloc::aligned_malloc(new_size, align);
  if (p == nullptr) return nullptr;
  ::memcpy(p, ptr, old_size < new_size ? old_size : new_size);
  ::free(ptr);
  return p;
}

}
