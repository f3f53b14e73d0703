// Wake-up tokens of the channels: a blocked thread holds a `WaitToken`, the
// side that will wake it holds the matching `SignalToken`.
//
//   auto [wait, signal] = blocking::tokens();
//   hand_over(std::move(signal));   // the other side calls signal.signal()
//   std::move(wait).wait();          // returns once signalled
#pragma once

#include <atomic>
#include <utility>

#include "alloc/src/sync.hpp"
#include "std/src/thread/mod.hpp"
#include "std/src/time.hpp"

namespace kelm::std::sync::mpsc::blocking {

struct Inner {
  explicit Inner(::kelm::std::thread::Thread t) : thread(::std::move(t)) {}
  ::kelm::std::thread::Thread thread;
  ::std::atomic<bool> woken{false};
};

class SignalToken {
 public:
  /// Wakes the waiting thread; true when this call did (a token signals once).
  bool signal() const;
  SignalToken clone() const { return SignalToken(inner_.clone()); }
  /// The token as a machine word (it is one counted reference), and back.
  usize cast_to_usize() &&;
  static SignalToken cast_from_usize(usize word);

 private:
  friend ::std::pair<class WaitToken, SignalToken> tokens(Location);
  explicit SignalToken(Arc<Inner> inner) : inner_(::std::move(inner)) {}
  Arc<Inner> inner_;
};

class WaitToken {
 public:
  /// Parks until signalled.
  void wait() &&;
  /// Parks until signalled or until `deadline`; true when signalled.
  bool wait_max_until(::kelm::std::time::Instant deadline) &&;

 private:
  friend ::std::pair<WaitToken, SignalToken> tokens(Location);
  explicit WaitToken(Arc<Inner> inner) : inner_(::std::move(inner)) {}
  Arc<Inner> inner_;
};

/// A matching pair for the calling thread.  Panics as `thread::current`
/// during the thread's exit.
::std::pair<WaitToken, SignalToken> tokens(Location loc = Location::caller());

}  // namespace kelm::std::sync::mpsc::blocking
