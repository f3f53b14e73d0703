#include "std/src/sys/unix/thread_local_dtor.hpp"

#include <new>
#include <utility>

#include "alloc/src/vec.hpp"
#include "std/src/sys/unix/darwin/tlv.hpp"

namespace kelm::std::sys::unix::thread_local_dtor {
namespace {

struct Entry {
  u8* object;
  void (*dtor)(u8*);
};
using List = Vec<Entry>;

// Plain thread-locals: the runner needs them while it runs, so they have no
// destructor of their own.
constinit thread_local bool REGISTERED = false;
constinit thread_local List* DTORS = nullptr;

List* take_list() { return ::std::exchange(DTORS, nullptr); }

void free_list(List* list) {
  list->~List();
  __kelm_dealloc(list, sizeof(List), alignof(List));
}

void run_dtors(void*) {
  // Destructors that run may register new ones; those go into a fresh list,
  // which the next pass picks up.
  for (List* list = take_list(); list != nullptr; list = take_list()) {
    for (usize i = 0; i < list->len(); ++i) {
      Entry entry = (*list)[i];
      entry.dtor(entry.object);
    }
    free_list(list);
  }
}

}  // namespace

void register_dtor(u8* t, void (*dtor)(u8*)) {
  if (!REGISTERED) {
    _tlv_atexit(&run_dtors, nullptr);
    REGISTERED = true;
  }
  if (DTORS == nullptr) {
    void* memory = __kelm_alloc(sizeof(List), alignof(List));
    if (memory == nullptr) ::kelm::alloc::alloc::handle_alloc_error(Layout::of<List>());
    DTORS = ::new (memory) List();
  }
  DTORS->push(Entry{t, dtor});
}

}  // namespace kelm::std::sys::unix::thread_local_dtor
