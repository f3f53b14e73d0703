// `PanicInfo`: what the panic handler is told about a panic.  It lives on
// the panicking thread's stack for the duration of the hand-over.
#pragma once

#include "core/src/any.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/panic/location.hpp"

namespace kelm::core::panic {

class PanicInfo {
 public:
  /// A panic with `payload` (any value), an optional formatted `message` and
  /// its location.  All three are borrowed.
  PanicInfo(AnyRef payload, const fmt::Arguments* message, const Location& location)
      : payload_(payload), message_(message), location_(&location) {}
  static PanicInfo internal_constructor(const fmt::Arguments* message, const Location& location);

  AnyRef payload() const { return payload_; }
  Option<const fmt::Arguments&> message() const {
    if (message_ != nullptr) return Option<const fmt::Arguments&>(*message_);
    return None;
  }
  /// Always present in this version.
  Option<const Location&> location() const { return Option<const Location&>(*location_); }
  void set_payload(AnyRef payload) { payload_ = payload; }

 private:
  AnyRef payload_;
  const fmt::Arguments* message_;
  const Location* location_;
};

}  // namespace kelm::core::panic

namespace kelm::core::fmt {
/// "file:line:col"
template <>
struct Display<Location> {
  static Result fmt(const Location& l, Formatter& f);
};
/// Location { file: "...", line: N, col: N }
template <>
struct Debug<Location> {
  static Result fmt(const Location& l, Formatter& f);
};
/// "panicked at 'message', file:line:col"
template <>
struct Display<panic::PanicInfo> {
  static Result fmt(const panic::PanicInfo& p, Formatter& f);
};
template <>
struct Debug<panic::PanicInfo> {
  static Result fmt(const panic::PanicInfo& p, Formatter& f);
};
template <>
struct Debug<AnyRef> {
  static Result fmt(const AnyRef&, Formatter& f) { return f.pad("Any"); }
};
}  // namespace kelm::core::fmt

namespace kelm {
using core::panic::PanicInfo;
}

/// The panic handler: provided by the panic machinery of `std`; never returns.
extern "C" [[noreturn]] void kelm_begin_unwind(const kelm::core::panic::PanicInfo* info);
