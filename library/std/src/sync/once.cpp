#include "std/src/sync/once.hpp"

#include "core/src/macros.hpp"
#include "std/src/panicking.hpp"
#include "std/src/thread/mod.hpp"

namespace kelm::std::sync {

using namespace once;

namespace {

// A thread waiting for the running initialiser; lives on that thread's
// stack until `signaled` is set, and never moves.  Its alignment (at least
// 4) leaves the two state bits of an address free.
struct Waiter {
  Option<thread::Thread> thread;
  ::std::atomic<bool> signaled{false};
  usize next;
};

// Publishes the final state when the initialiser returns or unwinds, and
// wakes every waiter.
class WaiterQueue {
 public:
  explicit WaiterQueue(::std::atomic<usize>& state) : state_and_queue_(state) {}
  WaiterQueue(const WaiterQueue&) = delete;
  ~WaiterQueue() noexcept(false) {
    const usize old = state_and_queue_.exchange(set_state_on_drop_to, ::std::memory_order_acq_rel);
    KELM_ASSERT_EQ(old & STATE_MASK, RUNNING);
    // The last to queue is woken first.
    Waiter* queue = reinterpret_cast<Waiter*>(old & ~STATE_MASK);
    while (queue != nullptr) {
      // Everything is read before `signaled` is set: after that the node
      // may be gone.
      Waiter* next = reinterpret_cast<Waiter*>(queue->next);
      thread::Thread t = queue->thread.take().unwrap();
      queue->signaled.store(true, ::std::memory_order_release);
      t.unpark();
      queue = next;
    }
  }
  usize set_state_on_drop_to = POISONED;

 private:
  ::std::atomic<usize>& state_and_queue_;
};

void wait(::std::atomic<usize>& state_and_queue, usize current) {
  for (;;) {
    if ((current & STATE_MASK) != RUNNING) return;
    Waiter node;
    node.thread = thread::current();
    node.next = current & ~STATE_MASK;
    const usize me = reinterpret_cast<usize>(&node) | RUNNING;
    if (!state_and_queue.compare_exchange_weak(current, me, ::std::memory_order_release,
                                               ::std::memory_order_relaxed))
      continue;  // `current` holds the value found
    // Linked in: the node must stay until the waker has signalled it.
    while (!node.signaled.load(::std::memory_order_acquire)) thread::park();
    return;
  }
}

static_assert(alignof(Waiter) >= 4);

}  // namespace

void Once::call_inner(bool ignore_poisoning, void* closure, InitFn init, Location loc) {
  usize state = state_and_queue_.load(::std::memory_order_acquire);
  for (;;) {
    switch (state) {
      case COMPLETE:
        return;
      case POISONED:
        if (!ignore_poisoning) panicking::begin_panic(Str("Once instance has previously been poisoned"), loc);
        [[fallthrough]];
      case INCOMPLETE: {
        if (!state_and_queue_.compare_exchange_strong(state, RUNNING, ::std::memory_order_acquire,
                                                      ::std::memory_order_acquire))
          continue;
        WaiterQueue queue(state_and_queue_);
        const OnceState once_state(state == POISONED);
        init(closure, once_state);
        queue.set_state_on_drop_to = once_state.set_state_on_drop_to();
        return;
      }
      default:
        if ((state & STATE_MASK) != RUNNING)
          ::kelm::core::panicking::panic("assertion failed: state_and_queue & STATE_MASK == RUNNING", loc);
        wait(state_and_queue_, state);
        state = state_and_queue_.load(::std::memory_order_acquire);
    }
  }
}

}  // namespace kelm::std::sync
