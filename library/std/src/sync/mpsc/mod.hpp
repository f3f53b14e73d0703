// The receive errors of the channels, with their texts.
#pragma once

#include "core/src/fmt/mod.hpp"

namespace kelm::std::sync::mpsc {

/// The channel is closed: no value will ever arrive.
struct RecvError {
  static Str description() { return "receiving on a closed channel"; }
  constexpr bool operator==(const RecvError&) const = default;
};

enum class TryRecvError : u8 { Empty = 0, Disconnected = 1 };
enum class RecvTimeoutError : u8 { Timeout = 0, Disconnected = 1 };

/// "receiving on an empty channel" / "receiving on a closed channel"
Str description(TryRecvError e);
/// "timed out waiting on channel" / "channel is empty and sending half is closed"
Str description(RecvTimeoutError e);

/// A closed channel seen by `try_recv`.
constexpr TryRecvError to_try_recv_error(RecvError) { return TryRecvError::Disconnected; }
constexpr RecvTimeoutError to_recv_timeout_error(RecvError) { return RecvTimeoutError::Disconnected; }

}  // namespace kelm::std::sync::mpsc

namespace kelm::core::fmt {
template <>
struct Display<::kelm::std::sync::mpsc::RecvError> {
  static Result fmt(const ::kelm::std::sync::mpsc::RecvError&, Formatter& f) {
    return f.pad(::kelm::std::sync::mpsc::RecvError::description());
  }
};
template <>
struct Debug<::kelm::std::sync::mpsc::RecvError> {
  static Result fmt(const ::kelm::std::sync::mpsc::RecvError&, Formatter& f) { return f.write_str("RecvError"); }
};
template <>
struct Display<::kelm::std::sync::mpsc::TryRecvError> {
  static Result fmt(const ::kelm::std::sync::mpsc::TryRecvError& e, Formatter& f) {
    return f.pad(::kelm::std::sync::mpsc::description(e));
  }
};
template <>
struct Debug<::kelm::std::sync::mpsc::TryRecvError> {
  static Result fmt(const ::kelm::std::sync::mpsc::TryRecvError& e, Formatter& f) {
    return f.write_str(e == ::kelm::std::sync::mpsc::TryRecvError::Empty ? Str("Empty") : Str("Disconnected"));
  }
};
template <>
struct Display<::kelm::std::sync::mpsc::RecvTimeoutError> {
  static Result fmt(const ::kelm::std::sync::mpsc::RecvTimeoutError& e, Formatter& f) {
    return f.pad(::kelm::std::sync::mpsc::description(e));
  }
};
template <>
struct Debug<::kelm::std::sync::mpsc::RecvTimeoutError> {
  static Result fmt(const ::kelm::std::sync::mpsc::RecvTimeoutError& e, Formatter& f) {
    return f.write_str(e == ::kelm::std::sync::mpsc::RecvTimeoutError::Timeout ? Str("Timeout") : Str("Disconnected"));
  }
};
}  // namespace kelm::core::fmt
