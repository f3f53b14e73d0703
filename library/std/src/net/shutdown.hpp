// Which halves of a connection `shutdown` closes.
#pragma once

#include <sys/socket.h>

#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"

namespace kelm::std::net {

/// The values are those of the platform's `shutdown` call.
enum class Shutdown : int {
  Read = SHUT_RD,
  Write = SHUT_WR,
  Both = SHUT_RDWR,
};

}  // namespace kelm::std::net

namespace kelm::core::fmt {
/// The variant name.
template <>
struct Debug<::kelm::std::net::Shutdown> {
  static Result fmt(const ::kelm::std::net::Shutdown& s, Formatter& f) {
    switch (s) {
      case ::kelm::std::net::Shutdown::Read: return f.write_str("Read");
      case ::kelm::std::net::Shutdown::Write: return f.write_str("Write");
      case ::kelm::std::net::Shutdown::Both: break;
    }
    return f.write_str("Both");
  }
};
}  // namespace kelm::core::fmt
