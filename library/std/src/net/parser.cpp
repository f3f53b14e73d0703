#include "std/src/net/parser.hpp"

namespace kelm::std::net {
namespace parser {

// The steps below are the grammar's `read_separator` / `read_number`
// compositions written out as loops over the cursor: the same acceptance,
// without a saved cursor per sub-step.

Option<Ipv4Addr> Parser::read_ipv4_addr() {
  const u8* p = state_;
  const u8* const end = end_;
  auto digit = [&](u32& d) { return p != end && (d = static_cast<u32>(*p) - '0') < 10; };
  u8 octets[4];
  for (usize i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return None;
      ++p;
    }
    // number(10, 3, 256): only a third digit can reach the limit, and a
    // fourth is one too many.
    u32 value, d;
    if (!digit(value)) return None;
    ++p;
    if (digit(d)) {
      ++p;
      value = value * 10 + d;
      if (digit(d)) {
        ++p;
        value = value * 10 + d;
        if (value >= 0x100 || digit(d)) return None;
      }
    }
    octets[i] = static_cast<u8>(value);
  }
  // Only a success moves the cursor.
  state_ = p;
  return Ipv4Addr(octets);
}

namespace {
// The value of each byte as a hexadecimal digit; 0xff for other bytes.
constexpr struct HexTable {
  u8 v[256];
  constexpr HexTable() : v{} {
    for (int c = 0; c < 256; ++c)
      v[c] = c >= '0' && c <= '9' ? u8(c - '0') : c >= 'a' && c <= 'f' ? u8(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? u8(c - 'A' + 10) : u8(0xff);
  }
} HEX;
}  // namespace

Parser::Groups Parser::read_groups(u16* groups, usize limit) {
  // The cursor lives in a register here; `state_` is written on every exit.
  const u8* p = state_;
  const u8* const end = end_;
  for (usize i = 0; i < limit; ++i) {
    const u8* const before = p;
    if (i > 0) {
      if (p == end || *p != ':') {
        state_ = p;
        return {i, false};
      }
      ++p;
    }
    // number(16, 4, 0x10000): four digits always stay below the limit, and
    // a fifth fails the group, so at most five are looked at.
    const u8* const digits_start = p;
    const u8* const stop = end - p > 5 ? p + 5 : end;
    u32 value = 0, letters = 0;
    for (; p != stop; ++p) {
      u32 d = HEX.v[*p];
      if (d > 15) break;
      letters |= d > 9;
      value = value * 16 + d;
    }
    usize digits = static_cast<usize>(p - digits_start);
    // An embedded IPv4 address fills two slots, so it is tried (first)
    // only while two remain; it ends the group list.  It can only start
    // with one to three decimal digits and a '.'.
    if (i + 1 < limit && !letters && digits - 1 < 3 && p != end && *p == '.') {
      state_ = digits_start;
      Option<Ipv4Addr> v4 = read_ipv4_addr();
      if (v4.is_some()) {
        const u8* o = v4->data();
        groups[i] = static_cast<u16>((o[0] << 8) | o[1]);
        groups[i + 1] = static_cast<u16>((o[2] << 8) | o[3]);
        return {i + 2, true};
      }
    }
    // No digit, or a fifth one (digits - 1 wraps for none).
    if (digits - 1 >= 4) {
      state_ = before;
      return {i, false};
    }
    groups[i] = static_cast<u16>(value);
  }
  state_ = p;
  return {limit, false};
}

Option<Ipv6Addr> Parser::read_ipv6_addr() {
  return read_atomically([](Parser& p) -> Option<Ipv6Addr> {
    u16 head[8] = {};
    Groups h = p.read_groups(head, 8);
    if (h.count == 8) return Ipv6Addr(head);
    // An embedded IPv4 address may only end the address.
    if (h.ipv4) return None;
    if (p.read_given_char(':').is_none() || p.read_given_char(':').is_none()) return None;
    // "::" stands for at least one zero group.
    u16 tail[7] = {};
    usize limit = 7 - h.count;
    Groups t = p.read_groups(tail, limit);
    for (usize i = 0; i < t.count; ++i) head[8 - t.count + i] = tail[i];
    return Ipv6Addr(head);
  });
}

Option<IpAddr> Parser::read_ip_addr() {
  Option<Ipv4Addr> v4 = read_ipv4_addr();
  if (v4.is_some()) return IpAddr(*v4);
  Option<Ipv6Addr> v6 = read_ipv6_addr();
  if (v6.is_some()) return IpAddr(*v6);
  return None;
}

Option<u16> Parser::read_port() {
  return read_atomically([](Parser& p) -> Option<u16> {
    if (p.read_given_char(':').is_none()) return None;
    Option<u32> n = p.read_number(10, 5, 0x10000);
    if (n.is_none()) return None;
    return static_cast<u16>(*n);
  });
}

Option<SocketAddrV4> Parser::read_socket_addr_v4() {
  return read_atomically([](Parser& p) -> Option<SocketAddrV4> {
    Option<Ipv4Addr> ip = p.read_ipv4_addr();
    if (ip.is_none()) return None;
    Option<u16> port = p.read_port();
    if (port.is_none()) return None;
    return SocketAddrV4(*ip, *port);
  });
}

Option<SocketAddrV6> Parser::read_socket_addr_v6() {
  return read_atomically([](Parser& p) -> Option<SocketAddrV6> {
    if (p.read_given_char('[').is_none()) return None;
    Option<Ipv6Addr> ip = p.read_ipv6_addr();
    if (ip.is_none() || p.read_given_char(']').is_none()) return None;
    Option<u16> port = p.read_port();
    if (port.is_none()) return None;
    return SocketAddrV6(*ip, *port, 0, 0);
  });
}

Option<SocketAddr> Parser::read_socket_addr() {
  Option<SocketAddrV4> v4 = read_socket_addr_v4();
  if (v4.is_some()) return SocketAddr(*v4);
  Option<SocketAddrV6> v6 = read_socket_addr_v6();
  if (v6.is_some()) return SocketAddr(*v6);
  return None;
}

}  // namespace parser

using parser::Parser;

Result<Ipv4Addr, AddrParseError> parse_ipv4(Str s) {
  return Parser(s).parse_with<Ipv4Addr>([](Parser& p) { return p.read_ipv4_addr(); });
}
Result<Ipv6Addr, AddrParseError> parse_ipv6(Str s) {
  return Parser(s).parse_with<Ipv6Addr>([](Parser& p) { return p.read_ipv6_addr(); });
}
Result<IpAddr, AddrParseError> parse_ip(Str s) {
  return Parser(s).parse_with<IpAddr>([](Parser& p) { return p.read_ip_addr(); });
}
Result<SocketAddrV4, AddrParseError> parse_socket_v4(Str s) {
  return Parser(s).parse_with<SocketAddrV4>([](Parser& p) { return p.read_socket_addr_v4(); });
}
Result<SocketAddrV6, AddrParseError> parse_socket_v6(Str s) {
  return Parser(s).parse_with<SocketAddrV6>([](Parser& p) { return p.read_socket_addr_v6(); });
}
Result<SocketAddr, AddrParseError> parse_socket(Str s) {
  return Parser(s).parse_with<SocketAddr>([](Parser& p) { return p.read_socket_addr(); });
}

}  // namespace kelm::std::net
