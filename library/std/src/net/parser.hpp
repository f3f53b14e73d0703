// Parsing addresses from text.
//
//   Str("10.0.0.1").parse<Ipv4Addr>()          -> Ok(10.0.0.1)
//   Str("[::1]:8080").parse<SocketAddr>()      -> Ok([::1]:8080)
//   Str("1.2.3.256").parse<IpAddr>()           -> Err(AddrParseError(()))
//
// The grammar: IPv4 is four decimal numbers below 256 of at most three
// digits each, separated by "."; IPv6 is up to eight groups of at most four
// hexadecimal digits separated by ":", with at most one "::" standing for one
// or more zero groups and an optional embedded IPv4 address at the very end;
// a port is ":" and a decimal number below 65536 of at most five digits; a V6
// socket address puts its address in brackets.  No sign, no white space, no
// zone index, nothing after the address.  Every failure is the same
// `AddrParseError`.  Parsing neither allocates nor panics.
#pragma once

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"
#include "core/src/str/from_str.hpp"
#include "core/src/str/mod.hpp"
#include "std/src/net/addr.hpp"
#include "std/src/net/ip.hpp"

namespace kelm::std::net {

/// The failure to parse an address; it carries no position or reason.
struct AddrParseError {
  constexpr bool operator==(const AddrParseError&) const = default;
  /// "invalid IP address syntax"
  Str description() const { return "invalid IP address syntax"; }
};

namespace parser {

/// A byte-level recursive-descent parser over `[state, end)`.  Its only
/// state is the cursor; a step that fails inside `read_atomically` leaves
/// the cursor where the step began.
class Parser {
 public:
  explicit Parser(Str input) : state_(input.as_ptr()), end_(input.as_ptr() + input.len()) {}
  Parser(const u8* begin, const u8* end) : state_(begin), end_(end) {}

  bool is_eof() const { return state_ == end_; }

  /// Runs `inner(*this)`; on `None` restores the cursor.
  template <class F>
  auto read_atomically(F&& inner) -> decltype(inner(*this)) {
    const u8* saved = state_;
    auto r = inner(*this);
    if (r.is_none()) state_ = saved;
    return r;
  }
  /// Runs the top-level step; succeeds only if it consumed every byte.
  template <class T, class F>
  Result<T, AddrParseError> parse_with(F&& inner) {
    Option<T> r = inner(*this);
    if (r.is_some() && is_eof()) return Ok(*r);
    return Err(AddrParseError{});
  }

  Option<u8> peek_char() const {
    if (state_ == end_) return None;
    return *state_;
  }
  Option<u8> read_char() {
    if (state_ == end_) return None;
    return *state_++;
  }
  /// Consumes `c` if it is next.
  Option<Unit> read_given_char(u8 c) {
    if (state_ != end_ && *state_ == c) {
      ++state_;
      return unit;
    }
    return None;
  }
  /// `inner`, preceded by `sep` unless `index` is 0; atomic.
  template <class F>
  auto read_separator(u8 sep, usize index, F&& inner) -> decltype(inner(*this)) {
    return read_atomically([&](Parser& p) -> decltype(inner(*this)) {
      if (index > 0 && p.read_given_char(sep).is_none()) return None;
      return inner(p);
    });
  }
  /// One digit of `radix` (10 or 16).
  Option<u32> read_digit(u32 radix) {
    if (state_ == end_) return None;
    u32 c = *state_;
    u32 d = c - '0';
    if (d >= 10) {
      if (radix != 16) return None;
      d = (c | 0x20) - 'a';
      if (d >= 6) return None;
      d += 10;
    }
    ++state_;
    return d;
  }
  /// One or more digits of `radix`; fails (atomically) on more than
  /// `max_digits` digits or a value reaching `upto`.
  Option<u32> read_number(u32 radix, u32 max_digits, u32 upto) {
    return read_atomically([&](Parser& p) -> Option<u32> {
      u32 result = 0, digits = 0;
      for (Option<u32> d = p.read_digit(radix); d.is_some(); d = p.read_digit(radix)) {
        if (++digits > max_digits) return None;
        result = result * radix + *d;
        if (result >= upto) return None;
      }
      if (digits == 0) return None;
      return result;
    });
  }

  Option<Ipv4Addr> read_ipv4_addr();
  /// Groups into `groups[0..limit]`; returns the count read and whether the
  /// list ended with an embedded IPv4 address.
  struct Groups {
    usize count;
    bool ipv4;
  };
  Groups read_groups(u16* groups, usize limit);
  Option<Ipv6Addr> read_ipv6_addr();
  Option<IpAddr> read_ip_addr();
  Option<u16> read_port();
  Option<SocketAddrV4> read_socket_addr_v4();
  Option<SocketAddrV6> read_socket_addr_v6();
  Option<SocketAddr> read_socket_addr();

 private:
  const u8* state_;
  const u8* end_;
};

}  // namespace parser

/// Whole-text parses (the `FromStr` forms).
Result<Ipv4Addr, AddrParseError> parse_ipv4(Str s);
Result<Ipv6Addr, AddrParseError> parse_ipv6(Str s);
Result<IpAddr, AddrParseError> parse_ip(Str s);
Result<SocketAddrV4, AddrParseError> parse_socket_v4(Str s);
Result<SocketAddrV6, AddrParseError> parse_socket_v6(Str s);
Result<SocketAddr, AddrParseError> parse_socket(Str s);

}  // namespace kelm::std::net

namespace kelm::core::str {
template <>
struct FromStr<::kelm::std::net::Ipv4Addr> {
  using Err = ::kelm::std::net::AddrParseError;
  static Result<::kelm::std::net::Ipv4Addr, Err> from_str(Str s) { return ::kelm::std::net::parse_ipv4(s); }
};
template <>
struct FromStr<::kelm::std::net::Ipv6Addr> {
  using Err = ::kelm::std::net::AddrParseError;
  static Result<::kelm::std::net::Ipv6Addr, Err> from_str(Str s) { return ::kelm::std::net::parse_ipv6(s); }
};
template <>
struct FromStr<::kelm::std::net::IpAddr> {
  using Err = ::kelm::std::net::AddrParseError;
  static Result<::kelm::std::net::IpAddr, Err> from_str(Str s) { return ::kelm::std::net::parse_ip(s); }
};
template <>
struct FromStr<::kelm::std::net::SocketAddrV4> {
  using Err = ::kelm::std::net::AddrParseError;
  static Result<::kelm::std::net::SocketAddrV4, Err> from_str(Str s) {
    return ::kelm::std::net::parse_socket_v4(s);
  }
};
template <>
struct FromStr<::kelm::std::net::SocketAddrV6> {
  using Err = ::kelm::std::net::AddrParseError;
  static Result<::kelm::std::net::SocketAddrV6, Err> from_str(Str s) {
    return ::kelm::std::net::parse_socket_v6(s);
  }
};
template <>
struct FromStr<::kelm::std::net::SocketAddr> {
  using Err = ::kelm::std::net::AddrParseError;
  static Result<::kelm::std::net::SocketAddr, Err> from_str(Str s) { return ::kelm::std::net::parse_socket(s); }
};
}  // namespace kelm::core::str

namespace kelm::core::fmt {
/// "invalid IP address syntax", unpadded.
template <>
struct Display<::kelm::std::net::AddrParseError> {
  static Result fmt(const ::kelm::std::net::AddrParseError&, Formatter& f) {
    return f.write_str("invalid IP address syntax");
  }
};
/// AddrParseError(())
template <>
struct Debug<::kelm::std::net::AddrParseError> {
  static Result fmt(const ::kelm::std::net::AddrParseError&, Formatter& f) {
    return f.debug_tuple("AddrParseError").field(unit).finish();
  }
};
}  // namespace kelm::core::fmt
