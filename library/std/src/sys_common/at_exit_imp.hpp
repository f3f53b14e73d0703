// The process-exit hooks: closures queued by the library (the standard
// output flush) and run by the runtime's one-time cleanup, in up to ten
// passes so that a hook may queue further hooks.
#pragma once

#include <utility>

#include "alloc/src/boxed.hpp"
#include "core/src/result.hpp"

namespace kelm::std::sys_common::at_exit_imp {

/// A hook: called at most once, with no lock held.
class ExitHook {
 public:
  virtual ~ExitHook() noexcept(false) = default;
  virtual void call() = 0;
};

template <class F>
class ExitHookClosure final : public ExitHook {
 public:
  explicit ExitHookClosure(F f) : f_(::std::move(f)) {}
  void call() override { f_(); }

 private:
  F f_;
};

/// The number of cleanup passes.
inline constexpr usize ITERS = 10;

/// Queues `f`; false (and `f` dropped unrun) once cleanup has finished.
bool push(Box<ExitHook> f);
/// Runs the queued hooks in registration order, pass after pass, until a
/// pass finds none or ten passes ran; afterwards nothing can be queued.
/// Panics "assertion failed: queue != DONE" when run a second time.
void cleanup();

}  // namespace kelm::std::sys_common::at_exit_imp

namespace kelm::std::sys_common {
/// Queues `f` to run at process exit; `Err` when too late for that.
template <class F>
Result<Unit, Unit> at_exit(F f) {
  if (at_exit_imp::push(Box<at_exit_imp::ExitHookClosure<F>>::make(::std::move(f)))) return Ok();
  return Err(Unit{});
}
}  // namespace kelm::std::sys_common
