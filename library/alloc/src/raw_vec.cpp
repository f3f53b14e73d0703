#include "alloc/src/raw_vec.hpp"

namespace kelm::alloc::raw_vec {

void capacity_overflow() {
  core::panicking::panic("capacity overflow", Location::internal_constructor("library/alloc/src/raw_vec", 541, 5));
}

namespace abi {

namespace {
/// Moves a buffer's elements into a fresh block.  The buffer takes the new
/// block once every element has been moved (also when ending a moved-from
/// one then panics) and keeps the old one when a move panics; the block it
/// does not keep is freed either way.
struct Relocation {
  void** ptr;
  usize* cap;
  void* fresh;
  usize new_cap;
  usize elem_size;
  usize align;
  bool moved;
  ~Relocation() {
    if (moved) {
      __kelm_dealloc(*ptr, *cap * elem_size, align);
      *ptr = fresh;
      *cap = new_cap;
    } else {
      __kelm_dealloc(fresh, new_cap * elem_size, align);
    }
  }
};
}  // namespace

Result<Unit, TryReserveError> grow(void** ptr, usize* cap, usize len, usize additional, usize elem_size,
                                   usize align, usize min_non_zero_cap, bool exact, detail::RelocateFn relocate) {
  usize required;
  if (__builtin_add_overflow(len, additional, &required)) return Err(TryReserveError::CapacityOverflow());
  usize new_cap = required;
  if (!exact) {
    usize doubled = *cap * 2;  // cap * elem_size fits the address space, so this cannot overflow
    if (doubled > new_cap) new_cap = doubled;
    if (min_non_zero_cap > new_cap) new_cap = min_non_zero_cap;
  }
  usize bytes;
  if (__builtin_mul_overflow(new_cap, elem_size, &bytes)) return Err(TryReserveError::CapacityOverflow());
  if (bytes == 0) return Ok();
  void* p;
  if (*cap == 0) {
    p = __kelm_alloc(bytes, align);
  } else if (relocate == nullptr) {
    p = __kelm_realloc(*ptr, *cap * elem_size, align, bytes);
  } else {
    p = __kelm_alloc(bytes, align);
    if (p == nullptr) return Err(TryReserveError::AllocError(Layout::from_size_align_unchecked(bytes, align)));
    Relocation r{ptr, cap, p, bytes / elem_size, elem_size, align, false};
    relocate(p, *ptr, len, &r.moved);
    return Ok();
  }
  if (p == nullptr) return Err(TryReserveError::AllocError(Layout::from_size_align_unchecked(bytes, align)));
  *ptr = p;
  *cap = bytes / elem_size;
  return Ok();
}

void handle_reserve_error(TryReserveError e) {
  if (e.is_capacity_overflow()) capacity_overflow();
  alloc::handle_alloc_error(e.layout());
}

void shrink(void** ptr, usize* cap, usize amount, usize len, usize elem_size, usize align, detail::RelocateFn relocate) {
  if (amount > *cap)
    core::panicking::panic("Tried to shrink to a larger capacity",
                           Location::internal_constructor("library/alloc/src/raw_vec", 452, 9));
  if (*cap == 0) return;
  if (amount == 0) {
    __kelm_dealloc(*ptr, *cap * elem_size, align);
    *ptr = detail::dangling(align);
    *cap = 0;
    return;
  }
  void* p;
  if (relocate == nullptr) {
    p = __kelm_realloc(*ptr, *cap * elem_size, align, amount * elem_size);
  } else {
    p = __kelm_alloc(amount * elem_size, align);
    if (p == nullptr) alloc::handle_alloc_error(Layout::from_size_align_unchecked(amount * elem_size, align));
    Relocation r{ptr, cap, p, amount, elem_size, align, false};
    relocate(p, *ptr, len, &r.moved);
    return;
  }
  if (p == nullptr) alloc::handle_alloc_error(Layout::from_size_align_unchecked(amount * elem_size, align));
  *ptr = p;
  *cap = amount;
}

}  // namespace abi
}  // namespace kelm::alloc::raw_vec
