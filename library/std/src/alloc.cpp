/*
 * Forwards the `System` allocation calls to the `__kdl_*` C functions and keeps one process-wide
 * hook for failed allocations. `kelm_oom` reads that hook, uses the default message writer when it
 * is null, and aborts once the hook returns. The hook is a single atomic pointer, so it can be
 * swapped while another thread is failing.
 */
#include "std/src/alloc.hpp"

#include <atomic>
#include <cstdlib>

#include "core/src/fmt/rt.hpp"
#include "std/src/sys/unix/stdio.hpp"

extern "C" {
void* __kdl_alloc(kelm::usize size, kelm::usize align);
void __kdl_dealloc(void* ptr, kelm::usize size, kelm::usize align);
void* __kdl_realloc(void* ptr, kelm::usize old_size, kelm::usize align, kelm::usize new_size);
void* __kdl_alloc_zeroed(kelm::usize size, kelm::usize align);
}

namespace kelm::std::alloc {

namespace {
/// The current hook; 0 means none is installed and the default is used.
::std::atomic<AllocErrorHook> HOOK{nullptr};
}  // namespace

void* System::allocate(Layout layout) { return __kdl_alloc(layout.size(), layout.align()); }
void* System::allocate_zeroed(Layout layout) { return __kdl_alloc_zeroed(layout.size(), layout.align()); }
void System::deallocate(void* ptr, Layout layout) { __kdl_dealloc(ptr, layout.size(), layout.align()); }
void* System::reallocate(void* ptr, Layout old_layout, usize new_size) {
  return __kdl_realloc(ptr, old_layout.size(), old_layout.align(), new_size);
}

void set_alloc_error_hook(AllocErrorHook hook) { HOOK.exchange(hook, ::std::memory_order_seq_cst); }

AllocErrorHook take_alloc_error_hook() {
  // Reading and clearing are one atomic step, so two threads taking at once cannot both get the
  // same installed hook.
  AllocErrorHook hook = HOOK.exchange(nullptr, ::std::memory_order_seq_cst);
  return hook != nullptr ? hook : &default_alloc_error_hook;
}

void default_alloc_error_hook(Layout layout) {
  sys::unix::stdio::PanicOutput out;
  usize size = layout.size();
  (void)out.write_fmt(KELM_FORMAT_ARGS("memory allocation of {} bytes failed", size));
}

}  // namespace kelm::std::alloc

extern "C" void kelm_oom(kelm::usize size, kelm::usize align) {
  using namespace kelm::std::alloc;
  // A load, not an exchange: the hook stays installed for other threads that fail before the
  // abort.
  AllocErrorHook hook = HOOK.load(::std::memory_order_seq_cst);
  if (hook == nullptr) hook = &default_alloc_error_hook;
  // The layout is not checked here, so `size` and `align` must already form a valid one.
  hook(kelm::Layout::from_size_align_unchecked(size, align));
  ::abort();
}
