/*
 * Holds the out-of-line parts of the stack walker: the panic for a callback that unwinds, and the
 * debug form of a frame.
 */
#include "backtrace/src/backtrace.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/panicking.hpp"

namespace kelm::backtrace {

void abi::callback_unwound() { ::kelm::core::panicking::panic("cannot panic during the backtrace function"); }

}  // namespace kelm::backtrace

namespace kelm::core::fmt {
Result Debug<::kelm::backtrace::Frame>::fmt(const ::kelm::backtrace::Frame& f, Formatter& out) {
  // Reading through the accessors serves live and cloned frames alike; both fields show one value,
  // as `symbol_address()` returns `ip()`.
  const void* ip = reinterpret_cast<const void*>(f.ip());
  const void* sym = reinterpret_cast<const void*>(f.symbol_address());
  return out.debug_struct("Frame").field("ip", ip).field("symbol_address", sym).finish();
}
}  // namespace kelm::core::fmt
