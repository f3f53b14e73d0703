/*
 * Turns IPv4 and IPv6 addresses into text and names multicast scopes for debug output. The
 * renderers write through a moving pointer: each helper takes the next free position and returns
 * the one after its output, so the distance from the start is the length. No terminator is written
 * and no bound is checked, so the caller must supply the room.
 */
#include "std/src/net/ip.hpp"

#include "core/src/fmt/num.hpp"

namespace kelm::std::net {

namespace {

// Writes 0..=255 in decimal without leading zeros; returns the new end.
inline char* put_octet(char* out, u8 v) {
  const char* lut = ::kelm::core::fmt::num::DEC_DIGITS_LUT;
  if (v >= 100) {
    *out++ = static_cast<char>('0' + v / 100);
    // The remainder keeps both digits, even below 10: 105 writes '1', then the pair for 5, "05".
    v %= 100;
    out[0] = lut[2 * v];
    out[1] = lut[2 * v + 1];
    return out + 2;
  }
  if (v >= 10) {
    out[0] = lut[2 * v];
    out[1] = lut[2 * v + 1];
    return out + 2;
  }
  *out++ = static_cast<char>('0' + v);
  return out;
}

// Writes a segment in lower-case hexadecimal without leading zeros.
inline char* put_segment(char* out, u16 v) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Number of hex digits: 1 for 0..=0xf, ... 4 for 0x1000..
  int digits = v >= 0x1000 ? 4 : v >= 0x100 ? 3 : v >= 0x10 ? 2 : 1;
  // The lowest digit comes off first, so the slots fill from the right: 0xdb8 writes '8', 'b',
  // 'd'.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = HEX[v & 0xf];
    v = static_cast<u16>(v >> 4);
  }
  return out + digits;
}

inline char* put_ipv4(char* out, const u8* o) {
  out = put_octet(out, o[0]);
  *out++ = '.';
  out = put_octet(out, o[1]);
  *out++ = '.';
  out = put_octet(out, o[2]);
  *out++ = '.';
  return put_octet(out, o[3]);
}

}  // namespace

usize render_ipv4(const Ipv4Addr& a, char* out) { return static_cast<usize>(put_ipv4(out, a.data()) - out); }

usize render_ipv6(const Ipv6Addr& a, char* out) {
  char* p = out;
  const u8* b = a.data();
  u16 seg[8];
  for (usize i = 0; i < 8; ++i) seg[i] = a.segment(i);

  // The tests run in this order: the unspecified address, the loopback,
  // then the IPv4-compatible and mapped forms, then zero-run compression.
  bool first_five_zero = (seg[0] | seg[1] | seg[2] | seg[3] | seg[4]) == 0;
  if (first_five_zero && seg[5] == 0 && seg[6] == 0 && seg[7] <= 1) {
    *p++ = ':';
    *p++ = ':';
    if (seg[7] == 1) *p++ = '1';
    return static_cast<usize>(p - out);
  }
  if (first_five_zero && (seg[5] == 0 || seg[5] == 0xffff)) {
    ::std::memcpy(p, seg[5] == 0 ? "::" : "::ffff:", seg[5] == 0 ? 2 : 7);
    p += seg[5] == 0 ? 2 : 7;
    return static_cast<usize>(put_ipv4(p, b + 12) - out);
  }

  // The longest run of zero segments; the first one wins a tie.
  usize best_start = 0, best_len = 0, cur_start = 0, cur_len = 0;
  for (usize i = 0; i < 8; ++i) {
    if (seg[i] == 0) {
      if (cur_len == 0) cur_start = i;
      ++cur_len;
      // The strict comparison keeps the earlier of equal runs: 2001:db8:0:0:1:0:0:1 stays at start
      // 2, length 2.
      if (cur_len > best_len) {
        best_start = cur_start;
        best_len = cur_len;
      }
    } else {
      cur_len = 0;
    }
  }
  // A lone zero segment is written as "0". When the run touches either end, the loop on that side
  // writes nothing, which gives forms such as "1::".
  if (best_len >= 2) {
    for (usize i = 0; i < best_start; ++i) {
      if (i != 0) *p++ = ':';
      p = put_segment(p, seg[i]);
    }
    *p++ = ':';
    *p++ = ':';
    for (usize i = best_start + best_len; i < 8; ++i) {
      if (i != best_start + best_len) *p++ = ':';
      p = put_segment(p, seg[i]);
    }
  } else {
    for (usize i = 0; i < 8; ++i) {
      if (i != 0) *p++ = ':';
      p = put_segment(p, seg[i]);
    }
  }
  return static_cast<usize>(p - out);
}

}  // namespace kelm::std::net

namespace kelm::core::fmt {

Result Debug<::kelm::std::net::Ipv6MulticastScope>::fmt(const ::kelm::std::net::Ipv6MulticastScope& s,
                                                        Formatter& f) {
  using S = ::kelm::std::net::Ipv6MulticastScope;
  switch (s) {
    case S::InterfaceLocal: return f.write_str("InterfaceLocal");
    case S::LinkLocal: return f.write_str("LinkLocal");
    case S::RealmLocal: return f.write_str("RealmLocal");
    case S::AdminLocal: return f.write_str("AdminLocal");
    case S::SiteLocal: return f.write_str("SiteLocal");
    case S::OrganizationLocal: return f.write_str("OrganizationLocal");
    // Leaves the switch so that the final return covers every path, including a value outside the
    // enumerators.
    case S::Global: break;
  }
  return f.write_str("Global");
}

}  // namespace kelm::core::fmt
