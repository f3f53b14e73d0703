/*
 * Renders socket addresses as text into the caller's buffer; no NUL is added, so the returned
 * length marks the end.
 */
#include "std/src/net/addr.hpp"

#include "core/src/fmt/num.hpp"

namespace kelm::std::net {

namespace {

// Writes ":" and the port in decimal; returns the new end.
inline char* put_port(char* out, u16 port) {
  char digits[5];
  // Digits fill the array from the back: port 80 gives `start` 3 and 2 digits to copy.
  usize start = ::kelm::core::fmt::num::detail::render_decimal(port, digits, sizeof digits);
  *out++ = ':';
  ::std::memcpy(out, digits + start, sizeof digits - start);
  return out + (sizeof digits - start);
}

}  // namespace

usize render_socket_v4(const SocketAddrV4& a, char* out) {
  usize n = render_ipv4(a.ip(), out);
  return static_cast<usize>(put_port(out + n, a.port()) - out);
}

usize render_socket_v6(const SocketAddrV6& a, char* out) {
  out[0] = '[';
  // The 1 counts the `[`: `::1` gives n = 4.
  usize n = 1 + render_ipv6(a.ip(), out + 1);
  out[n++] = ']';
  return static_cast<usize>(put_port(out + n, a.port()) - out);
}

}  // namespace kelm::std::net
