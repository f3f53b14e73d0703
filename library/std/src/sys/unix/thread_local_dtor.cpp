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

// A thread's registrations, in order: the first `FIRST` in a block inside
// the thread's own thread-local image, the rest in a heap vector made when
// the block is full.  A thread registers a handful of destructors (the
// library's own keys are three), so a spawned thread's list costs no
// allocation and no free: its first registration is a store into memory
// the thread already has.
constexpr usize FIRST = 8;
struct List {
  Entry first[FIRST];
  usize len;           // entries in `first`
  Vec<Entry>* more;    // null until `first` is full
};

// Plain thread-locals: the runner needs them while it runs, so they have no
// destructor of their own (the zero-filled image is the empty list).
constinit thread_local bool REGISTERED = false;
constinit thread_local List DTORS = {};

Vec<Entry>* new_overflow() {
  void* memory = __kelm_alloc(sizeof(Vec<Entry>), alignof(Vec<Entry>));
  if (memory == nullptr) ::kelm::alloc::alloc::handle_alloc_error(Layout::of<Vec<Entry>>());
  return ::new (memory) Vec<Entry>();
}

void free_overflow(Vec<Entry>* more) {
  more->~Vec<Entry>();
  __kelm_dealloc(more, sizeof(Vec<Entry>), alignof(Vec<Entry>));
}

void run_dtors(void*) {
  // Each pass takes the whole list and leaves an empty one: destructors
  // that run may register new ones, which go into that fresh list and are
  // run by the next pass.  The taken block is a copy on this frame, so the
  // thread-local block is free for those registrations.
  for (;;) {
    const List list = ::std::exchange(DTORS, List{});
    if (list.len == 0) return;
    for (usize i = 0; i < list.len; ++i) list.first[i].dtor(list.first[i].object);
    if (list.more != nullptr) {
      for (usize i = 0; i < list.more->len(); ++i) {
        const Entry entry = (*list.more)[i];
        entry.dtor(entry.object);
      }
      free_overflow(list.more);
    }
  }
}

}  // namespace

void register_dtor(u8* t, void (*dtor)(u8*)) {
  if (!REGISTERED) {
    _tlv_atexit(&run_dtors, nullptr);
    REGISTERED = true;
  }
  List& list = DTORS;
  if (list.len < FIRST) {
    list.first[list.len++] = Entry{t, dtor};
    return;
  }
  if (list.more == nullptr) list.more = new_overflow();
  list.more->push(Entry{t, dtor});
}

}  // namespace kelm::std::sys::unix::thread_local_dtor
