#include "std/src/sys_common/thread_info.hpp"

#include "core/src/cell.hpp"
#include "std/src/thread/local.hpp"

namespace kelm::std::sys_common::thread_info {

namespace {

// The thread-local slot moves its initial value in; a cell is not movable,
// and the initial value is always the empty cell, so a "move" makes another
// empty one.
struct InfoCell {
  InfoCell() = default;
  InfoCell(InfoCell&&) noexcept {}
  RefCell<Option<ThreadInfo>> cell;
  // The record's guard range is still to be looked up (`set_guard_on_demand`).
  bool guard_on_demand = false;
};

KELM_THREAD_LOCAL(InfoCell, THREAD_INFO, InfoCell());

// Fills an empty record with an unnamed handle (threads not started here).
void fill(RefCell<Option<ThreadInfo>>& c) {
  if (c.borrow()->is_none()) {
    ThreadInfo info{None, ::kelm::std::thread::Thread::new_(None)};
    *c.borrow_mut() = Option<ThreadInfo>(::std::move(info));
  }
}

}  // namespace

Option<::kelm::std::thread::Thread> current_thread() {
  auto r = THREAD_INFO.try_with([](InfoCell& slot) {
    RefCell<Option<ThreadInfo>>& c = slot.cell;
    fill(c);
    return (*c.borrow())->thread.clone();
  });
  if (r.is_err()) return None;
  return ::std::move(r).value();
}

Option<sys::unix::thread::guard::Guard> stack_guard() {
  auto r = THREAD_INFO.try_with([](InfoCell& slot) {
    RefCell<Option<ThreadInfo>>& c = slot.cell;
    fill(c);
    if (slot.guard_on_demand) {
      // On the thread the record belongs to, so the range is its own.
      (*c.borrow_mut())->stack_guard = sys::unix::thread::guard::current();
      slot.guard_on_demand = false;
    }
    return (*c.borrow())->stack_guard;
  });
  if (r.is_err()) return None;
  return r.value();
}

Option<sys::unix::thread::guard::Guard> recorded_stack_guard() {
  auto r = THREAD_INFO.try_with([](InfoCell& slot) -> Option<sys::unix::thread::guard::Guard> {
    RefCell<Option<ThreadInfo>>& c = slot.cell;
    fill(c);
    if (slot.guard_on_demand) return None;
    return (*c.borrow())->stack_guard;
  });
  if (r.is_err()) return None;
  return r.value();
}

namespace {
void record(Option<sys::unix::thread::guard::Guard> stack_guard, bool on_demand, ::kelm::std::thread::Thread thread,
            Location loc) {
  THREAD_INFO.with(
      [&](InfoCell& slot) {
        RefCell<Option<ThreadInfo>>& c = slot.cell;
        if (!c.borrow()->is_none()) ::kelm::core::panicking::panic("assertion failed: c.borrow().is_none()", loc);
        *c.borrow_mut() = Option<ThreadInfo>(ThreadInfo{stack_guard, ::std::move(thread)});
        slot.guard_on_demand = on_demand;
      },
      loc);
}
}  // namespace

void set(Option<sys::unix::thread::guard::Guard> stack_guard, ::kelm::std::thread::Thread thread, Location loc) {
  record(stack_guard, false, ::std::move(thread), loc);
}

void set_guard_on_demand(::kelm::std::thread::Thread thread, Location loc) {
  record(None, true, ::std::move(thread), loc);
}

}  // namespace kelm::std::sys_common::thread_info
