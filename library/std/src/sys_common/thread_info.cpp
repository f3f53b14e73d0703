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
    return (*c.borrow())->stack_guard;
  });
  if (r.is_err()) return None;
  return r.value();
}

void set(Option<sys::unix::thread::guard::Guard> stack_guard, ::kelm::std::thread::Thread thread, Location loc) {
  THREAD_INFO.with(
      [&](InfoCell& slot) {
        RefCell<Option<ThreadInfo>>& c = slot.cell;
        if (!c.borrow()->is_none()) ::kelm::core::panicking::panic("assertion failed: c.borrow().is_none()", loc);
        *c.borrow_mut() = Option<ThreadInfo>(ThreadInfo{stack_guard, ::std::move(thread)});
      },
      loc);
}

}  // namespace kelm::std::sys_common::thread_info
