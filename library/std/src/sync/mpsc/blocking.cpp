/*
 * Parks a thread until another signals it: both tokens share one counted `Inner`, whose `woken`
 * flag decides the outcome, so a signal sent before the wait is not lost.
 */
#include "std/src/sync/mpsc/blocking.hpp"

namespace kelm::std::sync::mpsc::blocking {

::std::pair<WaitToken, SignalToken> tokens(Location loc) {
  Arc<Inner> inner = Arc<Inner>::make(::kelm::std::thread::current(loc));
  Arc<Inner> other = inner.clone();
  return ::std::pair<WaitToken, SignalToken>(WaitToken(::std::move(inner)), SignalToken(::std::move(other)));
}

bool SignalToken::signal() const {
  bool expected = false;
  // Among clones signalling at once, only the one that flips false to true unparks the thread.
  const bool wake = const_cast<Inner&>(*inner_).woken.compare_exchange_strong(expected, true, ::std::memory_order_seq_cst);
  if (wake) inner_->thread.unpark();
  return wake;
}

usize SignalToken::cast_to_usize() && {
  // The one reference travels inside the word; `cast_from_usize` takes it back.
  alignas(Arc<Inner>) unsigned char bits[sizeof(Arc<Inner>)];
  ::new (static_cast<void*>(bits)) Arc<Inner>(::std::move(inner_));
  usize word;
  static_assert(sizeof(Arc<Inner>) == sizeof(usize));
  // `bits` is never destroyed, so its count now belongs to the word, which must be cast back
  // exactly once.
  __builtin_memcpy(&word, bits, sizeof word);
  return word;
}

SignalToken SignalToken::cast_from_usize(usize word) {
  alignas(Arc<Inner>) unsigned char bits[sizeof(Arc<Inner>)];
  __builtin_memcpy(bits, &word, sizeof word);
  Arc<Inner>* arc = ::std::launder(reinterpret_cast<Arc<Inner>*>(bits));
  SignalToken t(::std::move(*arc));
  arc->~Arc<Inner>();
  return t;
}

void WaitToken::wait() && {
  while (!inner_->woken.load(::std::memory_order_seq_cst)) ::kelm::std::thread::park();
}

bool WaitToken::wait_max_until(::kelm::std::time::Instant deadline) && {
  // The flag is tested before the clock, so a signal already set gives true even past the
  // deadline.
  while (!inner_->woken.load(::std::memory_order_seq_cst)) {
    const ::kelm::std::time::Instant now = ::kelm::std::time::Instant::now();
    if (now >= deadline) return false;
    ::kelm::std::thread::park_timeout(deadline - now);
  }
  return true;
}

}  // namespace kelm::std::sync::mpsc::blocking
