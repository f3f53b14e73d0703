// IP addresses: `Ipv4Addr`, `Ipv6Addr` and the tagged `IpAddr`, with the
// classification of the address ranges and the canonical text form.
//
//   Ipv4Addr a(192, 168, 0, 1);            a.is_private()      -> true
//   Ipv6Addr b(0xff0e, 0, 0, 0, 0, 0, 0, 1); b.multicast_scope() -> Some(Global)
//   KELM_FORMAT("{}", Ipv6Addr(0x2001, 0xdb8, 0, 0, 1, 0, 0, 1))  -> "2001:db8::1:0:0:1"
//
// Both addresses hold their bytes in network order, exactly as the
// platform's `in_addr` / `in6_addr` do, so handing one to a socket call is a
// copy of the bytes.  Every operation here is a pure value operation: none
// panics, none allocates.  Text parsing lives in net/parser.hpp.
#pragma once

#include <netinet/in.h>

#include <bit>
#include <compare>
#include <cstring>

#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "core/src/primitive.hpp"

namespace kelm::std::net {

/// The scope of an IPv6 multicast address (the low four bits of its second byte).
enum class Ipv6MulticastScope : u8 {
  InterfaceLocal,
  LinkLocal,
  RealmLocal,
  AdminLocal,
  SiteLocal,
  OrganizationLocal,
  Global,
};

class Ipv6Addr;

class Ipv4Addr {
 public:
  /// The address a.b.c.d.
  constexpr Ipv4Addr(u8 a, u8 b, u8 c, u8 d) : octets_{a, b, c, d} {}
  /// From the octets in order.
  constexpr explicit Ipv4Addr(const u8 (&octets)[4]) : octets_{octets[0], octets[1], octets[2], octets[3]} {}
  /// From the 32-bit value whose most significant byte is the first octet.
  constexpr explicit Ipv4Addr(u32 bits)
      : octets_{static_cast<u8>(bits >> 24), static_cast<u8>(bits >> 16), static_cast<u8>(bits >> 8),
                static_cast<u8>(bits)} {}
  /// From the platform record (already in network order).
  static Ipv4Addr from_inner(const in_addr& a) {
    Ipv4Addr out(0u);
    ::std::memcpy(out.octets_, &a, 4);
    return out;
  }

  static const Ipv4Addr LOCALHOST;    // 127.0.0.1
  static const Ipv4Addr UNSPECIFIED;  // 0.0.0.0
  static const Ipv4Addr BROADCAST;    // 255.255.255.255

  struct Octets {
    u8 bytes[4];
    constexpr u8 operator[](usize i) const { return bytes[i]; }
    constexpr bool operator==(const Octets&) const = default;
  };
  constexpr Octets octets() const { return {{octets_[0], octets_[1], octets_[2], octets_[3]}}; }
  /// The 32-bit value, first octet most significant.
  constexpr u32 to_bits() const {
    return (static_cast<u32>(octets_[0]) << 24) | (static_cast<u32>(octets_[1]) << 16) |
           (static_cast<u32>(octets_[2]) << 8) | octets_[3];
  }
  /// The platform record.
  in_addr into_inner() const {
    in_addr a;
    ::std::memcpy(&a, octets_, 4);
    return a;
  }
  /// The bytes in network order (4 of them).
  constexpr const u8* data() const { return octets_; }

  constexpr bool is_unspecified() const { return to_bits() == 0; }
  constexpr bool is_loopback() const { return octets_[0] == 127; }
  constexpr bool is_private() const {
    return octets_[0] == 10 || (octets_[0] == 172 && octets_[1] >= 16 && octets_[1] <= 31) ||
           (octets_[0] == 192 && octets_[1] == 168);
  }
  constexpr bool is_link_local() const { return octets_[0] == 169 && octets_[1] == 254; }
  /// 100.64.0.0/10, the shared address space of carrier-grade translation.
  constexpr bool is_shared() const { return octets_[0] == 100 && (octets_[1] & 0xc0) == 64; }
  constexpr bool is_ietf_protocol_assignment() const {
    return octets_[0] == 192 && octets_[1] == 0 && octets_[2] == 0;
  }
  constexpr bool is_benchmarking() const { return octets_[0] == 198 && (octets_[1] & 0xfe) == 18; }
  /// 240.0.0.0/4 except the broadcast address.
  constexpr bool is_reserved() const { return (octets_[0] & 0xf0) == 240 && !is_broadcast(); }
  constexpr bool is_multicast() const { return octets_[0] >= 224 && octets_[0] <= 239; }
  constexpr bool is_broadcast() const { return to_bits() == 0xffffffffu; }
  constexpr bool is_documentation() const {
    return (octets_[0] == 192 && octets_[1] == 0 && octets_[2] == 2) ||
           (octets_[0] == 198 && octets_[1] == 51 && octets_[2] == 100) ||
           (octets_[0] == 203 && octets_[1] == 0 && octets_[2] == 113);
  }
  constexpr bool is_global() const {
    // The two globally routable anycast addresses inside 192.0.0.0/24.
    if (to_bits() == 0xc0000009u || to_bits() == 0xc000000au) return true;
    return !is_private() && !is_loopback() && !is_link_local() && !is_broadcast() && !is_documentation() &&
           !is_shared() && !is_ietf_protocol_assignment() && !is_reserved() && !is_benchmarking() &&
           octets_[0] != 0;
  }

  /// ::a.b.c.d
  constexpr Ipv6Addr to_ipv6_compatible() const;
  /// ::ffff:a.b.c.d
  constexpr Ipv6Addr to_ipv6_mapped() const;

  constexpr bool operator==(const Ipv4Addr& o) const { return to_bits() == o.to_bits(); }
  constexpr ::std::strong_ordering operator<=>(const Ipv4Addr& o) const { return to_bits() <=> o.to_bits(); }

 private:
  u8 octets_[4];
};
static_assert(sizeof(Ipv4Addr) == sizeof(in_addr));

inline constexpr Ipv4Addr Ipv4Addr::LOCALHOST{127, 0, 0, 1};
inline constexpr Ipv4Addr Ipv4Addr::UNSPECIFIED{0, 0, 0, 0};
inline constexpr Ipv4Addr Ipv4Addr::BROADCAST{255, 255, 255, 255};

class Ipv6Addr {
 public:
  /// The address of the eight 16-bit segments s0..s7.
  constexpr Ipv6Addr(u16 s0, u16 s1, u16 s2, u16 s3, u16 s4, u16 s5, u16 s6, u16 s7) : octets_{} {
    const u16 s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    for (usize i = 0; i < 8; ++i) {
      octets_[2 * i] = static_cast<u8>(s[i] >> 8);
      octets_[2 * i + 1] = static_cast<u8>(s[i]);
    }
  }
  /// From the 16 bytes in network order.
  constexpr explicit Ipv6Addr(const u8 (&octets)[16]) : octets_{} {
    for (usize i = 0; i < 16; ++i) octets_[i] = octets[i];
  }
  /// From the eight segments.
  constexpr explicit Ipv6Addr(const u16 (&segments)[8])
      : Ipv6Addr(segments[0], segments[1], segments[2], segments[3], segments[4], segments[5], segments[6],
                 segments[7]) {}
  /// From the 128-bit value whose most significant byte is the first byte.
  constexpr explicit Ipv6Addr(u128 bits) : octets_{} {
    for (usize i = 0; i < 16; ++i) octets_[i] = static_cast<u8>(bits >> (8 * (15 - i)));
  }
  static Ipv6Addr from_inner(const in6_addr& a) {
    Ipv6Addr out(u128{0});
    ::std::memcpy(out.octets_, &a, 16);
    return out;
  }

  static const Ipv6Addr LOCALHOST;    // ::1
  static const Ipv6Addr UNSPECIFIED;  // ::

  struct Octets {
    u8 bytes[16];
    constexpr u8 operator[](usize i) const { return bytes[i]; }
    constexpr bool operator==(const Octets&) const = default;
  };
  struct Segments {
    u16 segs[8];
    constexpr u16 operator[](usize i) const { return segs[i]; }
    constexpr bool operator==(const Segments&) const = default;
  };
  constexpr Octets octets() const {
    Octets o{};
    for (usize i = 0; i < 16; ++i) o.bytes[i] = octets_[i];
    return o;
  }
  constexpr Segments segments() const {
    Segments s{};
    for (usize i = 0; i < 8; ++i) s.segs[i] = segment(i);
    return s;
  }
  /// Segment `i` (0..8; the caller keeps `i` in range).
  constexpr u16 segment(usize i) const {
    return static_cast<u16>((static_cast<u16>(octets_[2 * i]) << 8) | octets_[2 * i + 1]);
  }
  constexpr u128 to_bits() const {
    u128 v = 0;
    for (usize i = 0; i < 16; ++i) v = (v << 8) | octets_[i];
    return v;
  }
  in6_addr into_inner() const {
    in6_addr a;
    ::std::memcpy(&a, octets_, 16);
    return a;
  }
  /// The bytes in network order (16 of them).
  constexpr const u8* data() const { return octets_; }

  constexpr bool is_unspecified() const { return to_bits() == 0; }
  constexpr bool is_loopback() const { return to_bits() == 1; }
  constexpr bool is_multicast() const { return octets_[0] == 0xff; }
  /// fc00::/7
  constexpr bool is_unique_local() const { return (octets_[0] & 0xfe) == 0xfc; }
  /// fe80::/10
  constexpr bool is_unicast_link_local() const { return (segment(0) & 0xffc0) == 0xfe80; }
  /// fe80::/64
  constexpr bool is_unicast_link_local_strict() const {
    return segment(0) == 0xfe80 && segment(1) == 0 && segment(2) == 0 && segment(3) == 0;
  }
  constexpr bool is_unicast_site_local() const { return (segment(0) & 0xffc0) == 0xfec0; }
  /// 2001:db8::/32
  constexpr bool is_documentation() const { return segment(0) == 0x2001 && segment(1) == 0x0db8; }
  /// Unicast and none of link-local, loopback, unique local, unspecified,
  /// documentation (site-local addresses count as global).
  constexpr bool is_unicast_global() const {
    return !is_multicast() && !is_unicast_link_local() && !is_loopback() && !is_unique_local() &&
           !is_unspecified() && !is_documentation();
  }
  /// The scope of a multicast address; none for other addresses and for
  /// scope values without a name.
  constexpr Option<Ipv6MulticastScope> multicast_scope() const {
    if (!is_multicast()) return None;
    switch (octets_[1] & 0x0f) {
      case 1: return Ipv6MulticastScope::InterfaceLocal;
      case 2: return Ipv6MulticastScope::LinkLocal;
      case 3: return Ipv6MulticastScope::RealmLocal;
      case 4: return Ipv6MulticastScope::AdminLocal;
      case 5: return Ipv6MulticastScope::SiteLocal;
      case 8: return Ipv6MulticastScope::OrganizationLocal;
      case 14: return Ipv6MulticastScope::Global;
      default: return None;
    }
  }
  constexpr bool is_global() const {
    if (is_multicast()) {
      Option<Ipv6MulticastScope> s = multicast_scope();
      return s.is_some() && *s == Ipv6MulticastScope::Global;
    }
    return is_unicast_global();
  }

  /// The IPv4 address of an IPv4-compatible (::a.b.c.d) or IPv4-mapped
  /// (::ffff:a.b.c.d) address; none otherwise.
  constexpr Option<Ipv4Addr> to_ipv4() const {
    if (!leading_zero_80() || (segment(5) != 0 && segment(5) != 0xffff)) return None;
    return Ipv4Addr(octets_[12], octets_[13], octets_[14], octets_[15]);
  }
  /// The IPv4 address of an IPv4-mapped address only.
  constexpr Option<Ipv4Addr> to_ipv4_mapped() const {
    if (!leading_zero_80() || segment(5) != 0xffff) return None;
    return Ipv4Addr(octets_[12], octets_[13], octets_[14], octets_[15]);
  }

  constexpr bool operator==(const Ipv6Addr& o) const { return to_bits() == o.to_bits(); }
  /// Segment by segment, which for big-endian bytes is the order of the bytes.
  constexpr ::std::strong_ordering operator<=>(const Ipv6Addr& o) const {
    for (usize i = 0; i < 16; ++i)
      if (octets_[i] != o.octets_[i]) return octets_[i] <=> o.octets_[i];
    return ::std::strong_ordering::equal;
  }

 private:
  // Segments 0 to 4 are zero.
  constexpr bool leading_zero_80() const {
    for (usize i = 0; i < 10; ++i)
      if (octets_[i] != 0) return false;
    return true;
  }
  u8 octets_[16];
};
static_assert(sizeof(Ipv6Addr) == sizeof(in6_addr));

inline constexpr Ipv6Addr Ipv6Addr::LOCALHOST{0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr Ipv6Addr Ipv6Addr::UNSPECIFIED{0, 0, 0, 0, 0, 0, 0, 0};

constexpr Ipv6Addr Ipv4Addr::to_ipv6_compatible() const {
  return Ipv6Addr(0, 0, 0, 0, 0, 0, static_cast<u16>((octets_[0] << 8) | octets_[1]),
                  static_cast<u16>((octets_[2] << 8) | octets_[3]));
}
constexpr Ipv6Addr Ipv4Addr::to_ipv6_mapped() const {
  return Ipv6Addr(0, 0, 0, 0, 0, 0xffff, static_cast<u16>((octets_[0] << 8) | octets_[1]),
                  static_cast<u16>((octets_[2] << 8) | octets_[3]));
}

/// An IPv4 or an IPv6 address.
class IpAddr {
 public:
  enum class Kind : u8 { V4, V6 };

  constexpr IpAddr(Ipv4Addr a) : kind_(Kind::V4), v4_(a) {}
  constexpr IpAddr(Ipv6Addr a) : kind_(Kind::V6), v6_(a) {}
  /// Always a V6 address.
  constexpr explicit IpAddr(const u8 (&octets)[16]) : IpAddr(Ipv6Addr(octets)) {}
  constexpr explicit IpAddr(const u16 (&segments)[8]) : IpAddr(Ipv6Addr(segments)) {}
  static constexpr IpAddr V4(Ipv4Addr a) { return IpAddr(a); }
  static constexpr IpAddr V6(Ipv6Addr a) { return IpAddr(a); }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_ipv4() const { return kind_ == Kind::V4; }
  constexpr bool is_ipv6() const { return kind_ == Kind::V6; }
  /// The contained address of that family, or none.
  constexpr Option<Ipv4Addr> as_v4() const {
    if (is_ipv4()) return v4_;
    return None;
  }
  constexpr Option<Ipv6Addr> as_v6() const {
    if (is_ipv6()) return v6_;
    return None;
  }

  constexpr bool is_unspecified() const { return is_ipv4() ? v4_.is_unspecified() : v6_.is_unspecified(); }
  constexpr bool is_loopback() const { return is_ipv4() ? v4_.is_loopback() : v6_.is_loopback(); }
  constexpr bool is_global() const { return is_ipv4() ? v4_.is_global() : v6_.is_global(); }
  constexpr bool is_multicast() const { return is_ipv4() ? v4_.is_multicast() : v6_.is_multicast(); }
  constexpr bool is_documentation() const {
    return is_ipv4() ? v4_.is_documentation() : v6_.is_documentation();
  }

  constexpr bool operator==(const IpAddr& o) const {
    if (kind_ != o.kind_) return false;
    return is_ipv4() ? v4_ == o.v4_ : v6_ == o.v6_;
  }
  /// Every V4 address orders before every V6 address.
  constexpr ::std::strong_ordering operator<=>(const IpAddr& o) const {
    if (kind_ != o.kind_) return kind_ <=> o.kind_;
    return is_ipv4() ? v4_ <=> o.v4_ : v6_ <=> o.v6_;
  }
  constexpr bool operator==(const Ipv4Addr& o) const { return is_ipv4() && v4_ == o; }
  constexpr bool operator==(const Ipv6Addr& o) const { return is_ipv6() && v6_ == o; }
  /// Against a bare V4 address, a V6 address is greater.
  constexpr ::std::strong_ordering operator<=>(const Ipv4Addr& o) const {
    return is_ipv4() ? v4_ <=> o : ::std::strong_ordering::greater;
  }
  /// Against a bare V6 address, a V4 address is less.
  constexpr ::std::strong_ordering operator<=>(const Ipv6Addr& o) const {
    return is_ipv6() ? v6_ <=> o : ::std::strong_ordering::less;
  }

 private:
  Kind kind_;
  union {
    Ipv4Addr v4_;
    Ipv6Addr v6_;
  };
};

/// The largest text forms, in bytes: "255.255.255.255" and
/// "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff".
inline constexpr usize IPV4_TEXT_MAX = 15;
inline constexpr usize IPV6_TEXT_MAX = 39;

/// Writes the canonical text of the address into `out` (room for
/// IPV4_TEXT_MAX / IPV6_TEXT_MAX bytes) and returns its length.
usize render_ipv4(const Ipv4Addr& a, char* out);
usize render_ipv6(const Ipv6Addr& a, char* out);

/// Writes rendered text: straight to the sink when the formatter has no
/// width or precision, otherwise through `Formatter::pad`.
inline ::kelm::core::fmt::Result write_rendered(::kelm::core::fmt::Formatter& f, const char* text, usize len) {
  Str s = Str::from_utf8_unchecked(text, len);
  if (f.width_.is_none() && f.precision_.is_none()) [[likely]]
    return f.buf_->write_str(s);
  return f.pad(s);
}

}  // namespace kelm::std::net

namespace kelm::core::fmt {

template <>
struct Display<::kelm::std::net::Ipv4Addr> {
  static Result fmt(const ::kelm::std::net::Ipv4Addr& a, Formatter& f) {
    char buf[::kelm::std::net::IPV4_TEXT_MAX];
    return ::kelm::std::net::write_rendered(f, buf, ::kelm::std::net::render_ipv4(a, buf));
  }
};
template <>
struct Debug<::kelm::std::net::Ipv4Addr> : Display<::kelm::std::net::Ipv4Addr> {};

template <>
struct Display<::kelm::std::net::Ipv6Addr> {
  static Result fmt(const ::kelm::std::net::Ipv6Addr& a, Formatter& f) {
    char buf[::kelm::std::net::IPV6_TEXT_MAX];
    return ::kelm::std::net::write_rendered(f, buf, ::kelm::std::net::render_ipv6(a, buf));
  }
};
template <>
struct Debug<::kelm::std::net::Ipv6Addr> : Display<::kelm::std::net::Ipv6Addr> {};

template <>
struct Display<::kelm::std::net::IpAddr> {
  static Result fmt(const ::kelm::std::net::IpAddr& a, Formatter& f) {
    if (a.is_ipv4()) return Display<::kelm::std::net::Ipv4Addr>::fmt(*a.as_v4(), f);
    return Display<::kelm::std::net::Ipv6Addr>::fmt(*a.as_v6(), f);
  }
};
template <>
struct Debug<::kelm::std::net::IpAddr> : Display<::kelm::std::net::IpAddr> {};

/// The variant name.
template <>
struct Debug<::kelm::std::net::Ipv6MulticastScope> {
  static Result fmt(const ::kelm::std::net::Ipv6MulticastScope& s, Formatter& f);
};

}  // namespace kelm::core::fmt
