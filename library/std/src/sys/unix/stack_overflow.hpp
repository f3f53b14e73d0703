// The stack-overflow detector: a SIGSEGV/SIGBUS handler, run on an
// alternate signal stack, that reports "thread '{name}' has overflowed its
// stack" and aborts when the fault lies in the faulting thread's guard
// range, and otherwise restores the signal's default action so that the
// fault kills the process as usual.
//
//   stack_overflow::init();                 // once, at start-up
//   stack_overflow::Handler h = stack_overflow::Handler::new_();  // per thread
//
// A handler installed by someone else before `init` is left alone; so is
// an alternate stack that is already enabled.
#pragma once

#include <signal.h>

#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::stack_overflow {

/// Usable bytes of every alternate stack this library maps (one guard page
/// below them).
inline constexpr usize ALTSTACK_SIZE = 131072;

/// An alternate signal stack this library mapped, removed and unmapped when
/// dropped; or none.
class Handler {
 public:
  /// The calling thread's alternate stack when the library's handler is
  /// installed and no alternate stack is enabled yet; otherwise none.
  /// Panics "failed to allocate an alternative stack" or "failed to set up
  /// alternative stack guard page".
  static Handler new_();
  Handler() = default;
  Handler(Handler&& o) noexcept : data_(o.data_) { o.data_ = nullptr; }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  Handler& operator=(Handler&&) = delete;
  ~Handler();

  /// The usable start of the mapped stack, or null.
  void* data() const { return data_; }
  /// Gives up the stack without removing it.
  void* into_raw() && {
    void* d = data_;
    data_ = nullptr;
    return d;
  }
  static Handler from_raw(void* data) {
    Handler h;
    h.data_ = data;
    return h;
  }

 private:
  void* data_ = nullptr;
};

/// Installs the handler for SIGSEGV and SIGBUS where their action is the
/// default, then gives the main thread its alternate stack.
void init();
/// Removes the main thread's alternate stack (part of the runtime cleanup).
void cleanup();

/// A new alternate stack for the calling thread, or null (see `Handler::new_`).
void* make_handler();
/// Removes and unmaps a stack made by `make_handler`; null does nothing.
void drop_handler(void* data);

/// The SIGSEGV/SIGBUS handler (three-argument form).
void signal_handler(int signum, siginfo_t* info, void* context);

}  // namespace kelm::std::sys::unix::stack_overflow
