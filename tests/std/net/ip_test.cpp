// IP and socket address values: parsing, text forms, classification, order.
#include "support/panic.hpp"
#include "std/src/net/parser.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "std/src/io/error.hpp"

using namespace kelm;
using namespace kelm::std::net;

namespace {

::std::string str(const alloc::string::String& s) { return ::std::string(s.data(), s.len()); }

// Text goes through the library's own formatter and is copied by length into a standard string, so
// the checks below compare contents and the test framework can print both sides.
template <class T>
::std::string show(const T& v) {
  return str(KELM_FORMAT("{}", v));
}
template <class T>
::std::string debug(const T& v) {
  return str(KELM_FORMAT("{:?}", v));
}

template <class T>
::std::string parse_show(const char* text) {
  auto r = Str::from_c_str(text).parse<T>();
  if (r.is_err()) return "<err>";
  return show(r.value());
}

// One text given to three parsers. The general column repeats whichever family column holds an
// address, and is "<err>" when both families refuse.
struct ParseCase {
  const char* text;
  const char* ipv4;  // text after a round trip, or "<err>"
  const char* ipv6;
  const char* ip;
};

TEST(AddrParse, IpAddressGrammar) {
  const ParseCase cases[] = {
      {"1.2.3.4", "1.2.3.4", "<err>", "1.2.3.4"},
      {"1.2.3", "<err>", "<err>", "<err>"},
      {"1.2.3.4.5", "<err>", "<err>", "<err>"},
      {"256.0.0.1", "<err>", "<err>", "<err>"},
      {"01.002.3.4", "1.2.3.4", "<err>", "1.2.3.4"},
      {"001.02.3.4", "1.2.3.4", "<err>", "1.2.3.4"},
      {"0001.2.3.4", "<err>", "<err>", "<err>"},
      {" 1.2.3.4", "<err>", "<err>", "<err>"},
      {"1.2.3.4 ", "<err>", "<err>", "<err>"},
      {"255.255.255.255", "255.255.255.255", "<err>", "255.255.255.255"},
      {"+1.2.3.4", "<err>", "<err>", "<err>"},
      {"1..2.3", "<err>", "<err>", "<err>"},
      {"", "<err>", "<err>", "<err>"},
      {"::", "<err>", "::", "::"},
      {"::1", "<err>", "::1", "::1"},
      {"1::", "<err>", "1::", "1::"},
      {"1:2:3:4:5:6:7:8", "<err>", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8:9", "<err>", "<err>", "<err>"},
      {"1:2:3:4:5:6:7", "<err>", "<err>", "<err>"},
      {"1:2:3:4:5:6:7::", "<err>", "1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "<err>", "0:2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:2:3:4::5:6:7:8", "<err>", "<err>", "<err>"},
      {"1::2::3", "<err>", "<err>", "<err>"},
      {":::", "<err>", "<err>", "<err>"},
      {":1::", "<err>", "<err>", "<err>"},
      {"::ffff:1.2.3.4", "<err>", "::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"64:ff9b::1.2.3.4", "<err>", "64:ff9b::102:304", "64:ff9b::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "<err>", "1:2:3:4:5:6:102:304", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:6:7:1.2.3.4", "<err>", "<err>", "<err>"},
      {"1.2.3.4::", "<err>", "<err>", "<err>"},
      {"::1.2.3.4:5", "<err>", "<err>", "<err>"},
      {"12345::", "<err>", "<err>", "<err>"},
      {"0012::", "<err>", "12::", "12::"},
      {"ABCD:ef01::", "<err>", "abcd:ef01::", "abcd:ef01::"},
      {"g::", "<err>", "<err>", "<err>"},
      {"fe80::1%en0", "<err>", "<err>", "<err>"},
  };
  // The source text is attached to each check because the expected column alone, often "<err>",
  // would not tell which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_show<Ipv4Addr>(c.text), c.ipv4) << c.text;
    EXPECT_EQ(parse_show<Ipv6Addr>(c.text), c.ipv6) << c.text;
    EXPECT_EQ(parse_show<IpAddr>(c.text), c.ip) << c.text;
  }
}

TEST(AddrParse, SocketAddressGrammar) {
  // A port is required, and IPv6 needs brackets: "::1:80" is itself a valid bare address, so its
  // port could not be told apart. Leading zeros pass within five digits ("080" gives 80), but the
  // six digits of "000080" fail.
  struct Case {
    const char* text;
    const char* v4;
    const char* v6;
    const char* any;
  } const cases[] = {
      {"1.2.3.4:80", "1.2.3.4:80", "<err>", "1.2.3.4:80"},
      {"[::1]:8080", "<err>", "[::1]:8080", "[::1]:8080"},
      {"[::1]", "<err>", "<err>", "<err>"},
      {"::1:80", "<err>", "<err>", "<err>"},
      {"1.2.3.4:65536", "<err>", "<err>", "<err>"},
      {"1.2.3.4:65535", "1.2.3.4:65535", "<err>", "1.2.3.4:65535"},
      {"1.2.3.4:080", "1.2.3.4:80", "<err>", "1.2.3.4:80"},
      {"1.2.3.4:000080", "<err>", "<err>", "<err>"},
      {"1.2.3.4:", "<err>", "<err>", "<err>"},
      {"1.2.3.4", "<err>", "<err>", "<err>"},
      {"1.2.3.4%1:80", "<err>", "<err>", "<err>"},
      {"[1.2.3.4]:80", "<err>", "<err>", "<err>"},
      {"[fe80::1%1]:80", "<err>", "<err>", "<err>"},
      {"[::ffff:1.2.3.4]:0", "<err>", "[::ffff:1.2.3.4]:0", "[::ffff:1.2.3.4]:0"},
      {"1.2.3.4:80x", "<err>", "<err>", "<err>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_show<SocketAddrV4>(c.text), c.v4) << c.text;
    EXPECT_EQ(parse_show<SocketAddrV6>(c.text), c.v6) << c.text;
    EXPECT_EQ(parse_show<SocketAddr>(c.text), c.any) << c.text;
  }
  // Flow information and scope id are not part of this text form, so a parsed IPv6 socket address
  // must carry zero in both.
  SocketAddr a = Str("[::1]:8080").parse<SocketAddr>().unwrap();
  EXPECT_TRUE(a.is_ipv6());
  EXPECT_EQ(a.as_v6()->flowinfo(), 0u);
  EXPECT_EQ(a.as_v6()->scope_id(), 0u);
}

TEST(AddrParse, ErrorTexts) {
  AddrParseError e = Str("nope").parse<IpAddr>().unwrap_err();
  EXPECT_EQ(show(e), "invalid IP address syntax");
  // The message is 25 characters long, so a formatter that honoured the width of 30 would put five
  // spaces in front.
  EXPECT_EQ(str(KELM_FORMAT("{:>30}", e)), "invalid IP address syntax");  // not padded
  EXPECT_EQ(debug(e), "AddrParseError(())");
  EXPECT_EQ(::std::string(e.description().data(), e.description().len()), "invalid IP address syntax");
  // Boxed into an I/O error, it keeps its texts.
  kelm::std::io::Error io_err = kelm::std::io::Error::new_(kelm::std::io::ErrorKind::InvalidInput, e);
  EXPECT_EQ(show(io_err), "invalid IP address syntax");
  Str d = io_err.get_ref()->description();
  EXPECT_EQ(::std::string(d.data(), d.len()), "invalid IP address syntax");
  // The downcast shows that the concrete error type survives the boxing, which matching texts
  // alone would not prove.
  EXPECT_NE(io_err.get_ref()->downcast_ref<AddrParseError>(), nullptr);
}

// Every address through both renderers against the C library's parser and
// printer where the forms agree: the C library compresses the same runs but
// spells the embedded IPv4 forms differently, so those are covered above.
TEST(AddrDisplay, Ipv6Forms) {
  // The longest run of zero groups is shortened, and the first one wins a tie:
  // 2001:db8:0:0:1:0:0:1 gives "2001:db8::1:0:0:1". A lone zero stays written out. Low 32 bits
  // print dotted after an all-zero or ffff prefix, with "::" and "::1" as exceptions; a nonzero
  // fifth group brings back plain hex.
  struct Case {
    Ipv6Addr addr;
    const char* text;
  } const cases[] = {
      {Ipv6Addr(0x2001, 0xdb8, 0, 0, 1, 0, 0, 1), "2001:db8::1:0:0:1"},
      {Ipv6Addr(1, 0, 2, 3, 4, 5, 6, 7), "1:0:2:3:4:5:6:7"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201), "::ffff:192.0.2.1"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0x0102, 0x0304), "::1.2.3.4"},
      {Ipv6Addr(0, 0, 0, 0, 0, 1, 0, 0), "::1:0:0"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 2), "::0.0.0.2"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 0), "::"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 1), "::1"},
      {Ipv6Addr(1, 0, 0, 0, 0, 0, 0, 0), "1::"},
      {Ipv6Addr(1, 0, 0, 2, 0, 0, 0, 3), "1:0:0:2::3"},
      {Ipv6Addr(0, 0, 1, 0, 0, 0, 0, 0), "0:0:1::"},
      {Ipv6Addr(0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff),
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {Ipv6Addr(0xfe80, 0, 0, 0, 0, 0, 0, 0x10), "fe80::10"},
      {Ipv6Addr(0, 0, 0, 0, 1, 0xffff, 0xc000, 0x0201), "::1:ffff:c000:201"},
  };
  for (const auto& c : cases) {
    // Display, Debug and the family-neutral wrapper must agree on one text, so a change to one
    // renderer that misses the others shows up here.
    EXPECT_EQ(show(c.addr), c.text);
    EXPECT_EQ(debug(c.addr), c.text);
    EXPECT_EQ(show(IpAddr(c.addr)), c.text);
    // Round trip through our parser.
    EXPECT_EQ(Str::from_c_str(c.text).parse<Ipv6Addr>().unwrap(), c.addr) << c.text;
  }
}

TEST(AddrDisplay, AgreesWithTheCLibraryOnNonEmbeddedForms) {
  // Pseudo-random segments with many zeros, skipping the forms the C library
  // prints as embedded IPv4.
  u64 x = 0x9e3779b97f4a7c15u;
  // Counts the addresses really compared, since the filter below skips some and could otherwise
  // empty the test unnoticed.
  int checked = 0;
  for (int n = 0; n < 20000; ++n) {
    u16 s[8];
    for (auto& v : s) {
      // A xorshift step: a nonzero state stays nonzero, and the fixed start gives the same
      // addresses on each run.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // Three of the four values of the low two bits give a zero group, so runs of different
      // lengths and ties between them are common. The other case takes 16 higher bits.
      v = (x & 3) ? 0 : static_cast<u16>(x >> 20);
    }
    Ipv6Addr a(s);
    if (a.to_ipv4().is_some()) continue;
    in6_addr raw = a.into_inner();
    char buf[INET6_ADDRSTRLEN];
    // Needs the address in network byte order, which into_inner supplies. The assertion stops the
    // test on failure, because buf would then hold no text to compare.
    ASSERT_NE(inet_ntop(AF_INET6, &raw, buf, sizeof buf), nullptr);
    ASSERT_EQ(show(a), buf);
    ++checked;
  }
  // The first six groups are all zero in about 18 percent of draws (0.75 to the sixth), so roughly
  // 16,000 addresses should remain; the floor is set far below that.
  EXPECT_GT(checked, 1000);
}

TEST(AddrDisplay, SocketAddressesAndPadding) {
  // Flow information 7 and scope id 5 are nonzero so that the expected text proves both are left
  // out of the printed form.
  SocketAddrV6 v6(Ipv6Addr(0xfe80, 0, 0, 0, 0, 0, 0, 1), 80, 7, 5);
  EXPECT_EQ(show(v6), "[fe80::1]:80");
  EXPECT_EQ(debug(SocketAddr(v6)), "[fe80::1]:80");
  EXPECT_EQ(show(SocketAddrV4(Ipv4Addr(255, 255, 255, 255), 65535)), "255.255.255.255:65535");
  EXPECT_EQ(show(SocketAddrV4(Ipv4Addr(0, 0, 0, 0), 0)), "0.0.0.0:0");

  // Padding applies to the whole address: eight characters in a width of 12 leave four spaces. The
  // centred case below splits six stars evenly around "::1".
  EXPECT_EQ(str(KELM_FORMAT("{:>12}", Ipv4Addr(10, 0, 0, 1))), "    10.0.0.1");
  EXPECT_EQ(str(KELM_FORMAT("{:<12}|", Ipv4Addr(10, 0, 0, 1))), "10.0.0.1    |");
  EXPECT_EQ(str(KELM_FORMAT("{:*^9}", Ipv6Addr::LOCALHOST)), "***::1***");
  // Precision cuts the finished text to four characters, in the middle of the address.
  EXPECT_EQ(str(KELM_FORMAT("{:.4}", Ipv4Addr(10, 0, 0, 1))), "10.0");
  EXPECT_EQ(str(KELM_FORMAT("{:>14?}", SocketAddr(IpAddr(Ipv4Addr(1, 2, 3, 4)), 80))), "    1.2.3.4:80");
  // The largest forms fill the padded path's buffers exactly.
  Ipv6Addr full(0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff);
  // The address takes 39 characters, the brackets two and ":65535" six, 47 in all. A width of 48
  // thus forces padding while adding just one space.
  EXPECT_EQ(str(KELM_FORMAT("{:>48}", SocketAddrV6(full, 65535, 0, 0))),
            " [ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535");
  EXPECT_EQ(str(KELM_FORMAT("{:>16}", Ipv4Addr::BROADCAST)), " 255.255.255.255");
}

TEST(AddrDisplay, Ipv4AgreesWithTheCLibrary) {
  for (u32 bits : {0u, 1u, 0x0a000001u, 0x7f000001u, 0xc0a80001u, 0xfffffffeu, 0x01020304u, 0x09630a64u}) {
    Ipv4Addr a(bits);
    in_addr raw = a.into_inner();
    char buf[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &raw, buf, sizeof buf), nullptr);
    EXPECT_EQ(show(a), buf);
    EXPECT_EQ(Str::from_c_str(buf).parse<Ipv4Addr>().unwrap(), a);
  }
}

TEST(AddrValues, ConversionsAndLayout) {
  Ipv4Addr a(192, 168, 1, 2);
  EXPECT_EQ(a.to_bits(), 0xc0a80102u);
  EXPECT_EQ(Ipv4Addr(0xc0a80102u), a);
  EXPECT_EQ(a.octets()[0], 192);
  // The integer form is in host order while the platform record is in network order, hence the
  // conversion on the expected side.
  EXPECT_EQ(a.into_inner().s_addr, htonl(0xc0a80102u));
  EXPECT_EQ(a.to_ipv6_compatible(), Ipv6Addr(0, 0, 0, 0, 0, 0, 0xc0a8, 0x0102));
  EXPECT_EQ(a.to_ipv6_mapped(), Ipv6Addr(0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0102));

  Ipv6Addr b(0x2001, 0xdb8, 1, 2, 3, 4, 5, 6);
  // Groups 0 to 3 form the upper 64 bits and groups 4 to 7 the lower, most significant group
  // first.
  u128 bits = (static_cast<u128>(0x20010db800010002u) << 64) | 0x0003000400050006u;
  EXPECT_TRUE(b.to_bits() == bits);
  EXPECT_EQ(Ipv6Addr(bits), b);
  EXPECT_EQ(b.octets()[0], 0x20);
  // Group 1 is 0x0db8, so its high byte 0x0d is octet 2 and its low byte 0xb8 is octet 3.
  EXPECT_EQ(b.octets()[3], 0xb8);
  EXPECT_EQ(b.segments()[7], 6);
  u16 segs[8] = {0x2001, 0xdb8, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(IpAddr(segs), IpAddr(b));
  EXPECT_TRUE(IpAddr(segs).is_ipv6());

  // The general conversion takes both the ffff prefix and the all-zero one, whereas the mapped
  // conversion insists on ffff. The last two rows put a 1 in the fifth or sixth group, and both
  // lose the IPv4 reading.
  EXPECT_EQ(Ipv6Addr(0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304).to_ipv4(), Some(Ipv4Addr(1, 2, 3, 4)));
  EXPECT_EQ(Ipv6Addr(0, 0, 0, 0, 0, 0, 0x0102, 0x0304).to_ipv4(), Some(Ipv4Addr(1, 2, 3, 4)));
  EXPECT_EQ(Ipv6Addr(0, 0, 0, 0, 0, 0, 0x0102, 0x0304).to_ipv4_mapped().is_none(), true);
  EXPECT_EQ(Ipv6Addr(0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304).to_ipv4_mapped(), Some(Ipv4Addr(1, 2, 3, 4)));
  EXPECT_TRUE(Ipv6Addr(0, 0, 0, 0, 1, 0xffff, 0x0102, 0x0304).to_ipv4().is_none());
  EXPECT_TRUE(Ipv6Addr(0, 0, 0, 0, 0, 1, 0x0102, 0x0304).to_ipv4().is_none());

  // The records are the platform's: family and port in network order.
  SocketAddrV4 s4(Ipv4Addr(1, 2, 3, 4), 0x1234);
  EXPECT_EQ(s4.as_inner().sin_family, AF_INET);
  EXPECT_EQ(s4.as_inner().sin_port, htons(0x1234));
  SocketAddr s(s4);
  EXPECT_EQ(s.len(), sizeof(sockaddr_in));
  EXPECT_EQ(s.as_ptr()->sa_family, AF_INET);
  // Compares the whole record, including the unused bytes at its end, so those must match as well
  // as the family, port and address.
  EXPECT_EQ(::std::memcmp(s.as_ptr(), &s4.as_inner(), sizeof(sockaddr_in)), 0);
  SocketAddrV6 s6(Ipv6Addr::LOCALHOST, 443, 0x11223344, 9);
  EXPECT_EQ(s6.as_inner().sin6_flowinfo, 0x11223344u);  // unchanged, no byte swap
  EXPECT_EQ(s6.as_inner().sin6_scope_id, 9u);
  EXPECT_EQ(SocketAddr(s6).len(), sizeof(sockaddr_in6));
  EXPECT_EQ(sizeof(sockaddr_in), 16u);
  EXPECT_EQ(sizeof(sockaddr_in6), 28u);
}

TEST(AddrValues, SetIpKeepsOrResetsTheFamilyFields) {
  SocketAddr a(SocketAddrV6(Ipv6Addr::LOCALHOST, 80, 3, 4));
  // Replacing one IPv6 address with another keeps the flow information and scope id, here 3 and 4.
  a.set_ip(IpAddr(Ipv6Addr(1, 0, 0, 0, 0, 0, 0, 1)));
  EXPECT_EQ(a.as_v6()->flowinfo(), 3u);
  EXPECT_EQ(a.as_v6()->scope_id(), 4u);
  EXPECT_EQ(show(a), "[1::1]:80");
  a.set_ip(IpAddr(Ipv4Addr(1, 2, 3, 4)));
  EXPECT_TRUE(a.is_ipv4());
  EXPECT_EQ(show(a), "1.2.3.4:80");
  // Passing through IPv4 discards both fields: coming back to IPv6 starts from zero, not from the
  // earlier 3 and 4. The port does survive the change of family.
  a.set_ip(IpAddr(Ipv6Addr::LOCALHOST));
  EXPECT_EQ(a.as_v6()->flowinfo(), 0u);
  EXPECT_EQ(a.as_v6()->scope_id(), 0u);
  a.set_port(9);
  EXPECT_EQ(a.port(), 9);
  EXPECT_EQ(a.ip(), IpAddr(Ipv6Addr::LOCALHOST));
  EXPECT_EQ(SocketAddr(IpAddr(Ipv6Addr::LOCALHOST), 5), SocketAddr(SocketAddrV6(Ipv6Addr::LOCALHOST, 5, 0, 0)));
}

TEST(AddrValues, Ordering) {
  EXPECT_LT(Ipv4Addr(1, 2, 3, 4), Ipv4Addr(1, 2, 3, 5));
  EXPECT_LT(Ipv4Addr(1, 255, 255, 255), Ipv4Addr(2, 0, 0, 0));
  EXPECT_LT(Ipv6Addr(1, 0xffff, 0, 0, 0, 0, 0, 0), Ipv6Addr(2, 0, 0, 0, 0, 0, 0, 0));
  // 0x00ff against 0x0100 catches a comparison of byte-swapped groups, which would see 0xff00 and
  // 0x0001 and reverse the result.
  EXPECT_LT(Ipv6Addr(0, 0x00ff, 0, 0, 0, 0, 0, 0), Ipv6Addr(0, 0x0100, 0, 0, 0, 0, 0, 0));
  // The highest IPv4 address is still below the lowest IPv6 one, so the family decides before the
  // value does.
  EXPECT_LT(IpAddr(Ipv4Addr::BROADCAST), IpAddr(Ipv6Addr::UNSPECIFIED));
  // Against a bare address of the other family.
  EXPECT_GT(IpAddr(Ipv6Addr::UNSPECIFIED), Ipv4Addr::BROADCAST);
  EXPECT_LT(IpAddr(Ipv4Addr::BROADCAST), Ipv6Addr::UNSPECIFIED);
  EXPECT_EQ(IpAddr(Ipv4Addr::LOCALHOST), Ipv4Addr::LOCALHOST);
  EXPECT_NE(IpAddr(Ipv4Addr::LOCALHOST), Ipv6Addr::LOCALHOST);

  // The address outranks the port: port 9 on the lower address sorts before port 1 on the higher
  // one.
  EXPECT_LT(SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 9), SocketAddrV4(Ipv4Addr(1, 1, 1, 2), 1));
  EXPECT_LT(SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 1), SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 2));
  // V6: order ignores flow information and scope id, equality does not.
  SocketAddrV6 x(Ipv6Addr::LOCALHOST, 80, 1, 0), y(Ipv6Addr::LOCALHOST, 80, 2, 0);
  // Neither is less, yet they are unequal. An ordered container using this comparison would
  // therefore treat the two as one key.
  EXPECT_FALSE(x < y);
  EXPECT_FALSE(y < x);
  EXPECT_NE(x, y);
  EXPECT_NE(SocketAddrV6(Ipv6Addr::LOCALHOST, 80, 0, 1), SocketAddrV6(Ipv6Addr::LOCALHOST, 80, 0, 2));
  EXPECT_LT(SocketAddrV6(Ipv6Addr::LOCALHOST, 90, 0, 0), SocketAddrV6(Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 2), 1, 0, 0));
}

TEST(AddrClassify, Ipv4Predicates) {
  // address, then the expected predicates in this order:
  // unspecified loopback private link_local shared ietf benchmarking reserved
  // multicast broadcast documentation global
  struct Case {
    Ipv4Addr a;
    // One character per predicate, in the order listed above: a letter where true is expected, a
    // dot where false is. Rows come in pairs around range edges, such as 172.15 and 172.16, or
    // 100.127 and 100.128.
    const char* flags;
  } const cases[] = {
      {Ipv4Addr(0, 0, 0, 0), "U..........."},
      {Ipv4Addr(0, 1, 2, 3), "............"},
      {Ipv4Addr(127, 0, 0, 1), ".L.........."},
      {Ipv4Addr(10, 9, 8, 7), "..P........."},
      {Ipv4Addr(172, 15, 0, 1), "...........G"},
      {Ipv4Addr(172, 16, 0, 1), "..P........."},
      {Ipv4Addr(172, 31, 255, 255), "..P........."},
      {Ipv4Addr(172, 32, 0, 1), "...........G"},
      {Ipv4Addr(192, 168, 0, 1), "..P........."},
      {Ipv4Addr(169, 254, 1, 1), "...K........"},
      {Ipv4Addr(100, 64, 0, 1), "....S......."},
      {Ipv4Addr(100, 127, 255, 255), "....S......."},
      {Ipv4Addr(100, 128, 0, 0), "...........G"},
      {Ipv4Addr(100, 63, 0, 0), "...........G"},
      {Ipv4Addr(192, 0, 0, 8), ".....I......"},
      {Ipv4Addr(192, 0, 0, 9), ".....I.....G"},
      {Ipv4Addr(192, 0, 0, 10), ".....I.....G"},
      {Ipv4Addr(198, 18, 0, 1), "......B....."},
      {Ipv4Addr(198, 19, 255, 1), "......B....."},
      {Ipv4Addr(198, 20, 0, 1), "...........G"},
      {Ipv4Addr(240, 0, 0, 1), ".......R...."},
      {Ipv4Addr(255, 255, 255, 254), ".......R...."},
      {Ipv4Addr(255, 255, 255, 255), ".........X.."},
      {Ipv4Addr(224, 0, 0, 1), "........M..G"},
      {Ipv4Addr(239, 255, 255, 255), "........M..G"},
      {Ipv4Addr(192, 0, 2, 255), "..........D."},
      {Ipv4Addr(198, 51, 100, 1), "..........D."},
      {Ipv4Addr(203, 0, 113, 7), "..........D."},
      {Ipv4Addr(8, 8, 8, 8), "...........G"},
  };
  for (const auto& c : cases) {
    const Ipv4Addr& a = c.a;
    bool got[12] = {a.is_unspecified(), a.is_loopback(),      a.is_private(),
                    a.is_link_local(),  a.is_shared(),        a.is_ietf_protocol_assignment(),
                    a.is_benchmarking(), a.is_reserved(),     a.is_multicast(),
                    a.is_broadcast(),   a.is_documentation(), a.is_global()};
    ::std::string flags;
    for (int i = 0; i < 12; ++i) flags += got[i] ? c.flags[i] == '.' ? '?' : c.flags[i] : '.';
    EXPECT_EQ(flags, c.flags) << show(a);
    IpAddr ip(a);
    // The family-neutral wrapper must give the same answers as the address it holds.
    EXPECT_EQ(ip.is_global(), a.is_global());
    EXPECT_EQ(ip.is_loopback(), a.is_loopback());
    EXPECT_EQ(ip.is_documentation(), a.is_documentation());
    EXPECT_EQ(ip.is_unspecified(), a.is_unspecified());
    EXPECT_EQ(ip.is_multicast(), a.is_multicast());
  }
}

TEST(AddrClassify, Ipv6Predicates) {
  // unspecified loopback multicast unique_local link_local link_local_strict
  // site_local documentation unicast_global global
  struct Case {
    Ipv6Addr a;
    // The strict link-local flag also needs groups 1 to 3 to be zero: fe80:0:0:1::1 keeps K but
    // loses S. Multicast counts as global for ff0e but not for ff05.
    const char* flags;
  } const cases[] = {
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 0), "U........."},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 1), ".L........"},
      {Ipv6Addr(0xff0e, 0, 0, 0, 0, 0, 0, 1), "..M......G"},
      {Ipv6Addr(0xff05, 0, 0, 0, 0, 0, 0, 1), "..M......."},
      {Ipv6Addr(0xff06, 0, 0, 0, 0, 0, 0, 1), "..M......."},
      {Ipv6Addr(0xfc00, 0, 0, 0, 0, 0, 0, 1), "...Q......"},
      {Ipv6Addr(0xfdff, 0, 0, 0, 0, 0, 0, 1), "...Q......"},
      {Ipv6Addr(0xfe80, 0, 0, 0, 0, 0, 0, 1), "....KS...."},
      {Ipv6Addr(0xfe80, 0, 0, 1, 0, 0, 0, 1), "....K....."},
      {Ipv6Addr(0xfebf, 0, 0, 0, 0, 0, 0, 1), "....K....."},
      {Ipv6Addr(0xfec0, 0, 0, 0, 0, 0, 0, 1), "......T.AG"},
      {Ipv6Addr(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1), ".......D.."},
      {Ipv6Addr(0x2001, 0xdb9, 0, 0, 0, 0, 0, 1), "........AG"},
      {Ipv6Addr(0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111), "........AG"},
  };
  for (const auto& c : cases) {
    const Ipv6Addr& a = c.a;
    bool got[10] = {a.is_unspecified(),        a.is_loopback(),
                    a.is_multicast(),          a.is_unique_local(),
                    a.is_unicast_link_local(), a.is_unicast_link_local_strict(),
                    a.is_unicast_site_local(), a.is_documentation(),
                    a.is_unicast_global(),     a.is_global()};
    ::std::string flags;
    for (int i = 0; i < 10; ++i) flags += got[i] ? c.flags[i] == '.' ? '?' : c.flags[i] : '.';
    EXPECT_EQ(flags, c.flags) << show(a);
    EXPECT_EQ(IpAddr(a).is_global(), a.is_global());
  }
}

TEST(AddrClassify, MulticastScopes) {
  struct Case {
    // The low four bits of the first group select the scope and the next four are ignored, so ff1e
    // is as global as ff0e. fe0e ends in the same digit but is not multicast, hence None.
    u16 s0;
    const char* scope;
  } const cases[] = {
      {0xff01, "Some(InterfaceLocal)"}, {0xff02, "Some(LinkLocal)"},
      {0xff03, "Some(RealmLocal)"},     {0xff04, "Some(AdminLocal)"},
      {0xff05, "Some(SiteLocal)"},      {0xff08, "Some(OrganizationLocal)"},
      {0xff0e, "Some(Global)"},         {0xff1e, "Some(Global)"},
      {0xff00, "None"},                 {0xff06, "None"},
      {0xff0f, "None"},                 {0xfe0e, "None"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug(Ipv6Addr(c.s0, 0, 0, 0, 0, 0, 0, 1).multicast_scope()), c.scope) << ::std::hex << c.s0;
}

}  // namespace

namespace {

// The grammar written out directly, step by step, with a saved cursor per
// step: the library's parser must accept exactly what this accepts, with
// the same value.
struct Reference {
  // The cursor, shared by the steps below; a step that succeeds leaves it just past what it
  // consumed.
  const char* p;
  const char* end;

  // Runs one step and puts the cursor back if it fails, so the next alternative starts from the
  // same place. Values already written to outputs are not undone, so callers use them only after
  // success.
  template <class F>
  bool atomically(F f) {
    const char* saved = p;
    if (f()) return true;
    p = saved;
    return false;
  }
  bool given(char c) {
    if (p != end && *p == c) return ++p, true;
    return false;
  }
  // Reads digits greedily. One digit too many fails the whole number instead of ending it, so
  // "0001" in decimal is refused, not read as "000" with a "1" left over.
  bool number(u32 radix, u32 max_digits, u32 upto, u32& out) {
    return atomically([&] {
      u32 v = 0, n = 0;
      for (; p != end; ++p) {
        char c = *p;
        u32 d = c >= '0' && c <= '9' ? u32(c - '0')
                : radix == 16 && c >= 'a' && c <= 'f' ? u32(c - 'a' + 10)
                : radix == 16 && c >= 'A' && c <= 'F' ? u32(c - 'A' + 10)
                                                       : 99;
        // A non-digit, mapped to 99, ends the number without failing it and stays unread for the
        // caller, which may expect a dot or colon there.
        if (d >= radix) break;
        if (++n > max_digits) return false;
        v = v * radix + d;
        // Checking after each digit keeps v below the limit before the next multiplication, so it
        // cannot overflow 32 bits.
        if (v >= upto) return false;
      }
      out = v;
      return n > 0;
    });
  }
  // Four decimal parts, each below 256, with a dot before all but the first. Text after the fourth
  // part is left for the caller to judge.
  bool ipv4(u8 (&o)[4]) {
    return atomically([&] {
      for (int i = 0; i < 4; ++i) {
        u32 v;
        if (i > 0 && !given('.')) return false;
        if (!number(10, 3, 256, v)) return false;
        o[i] = u8(v);
      }
      return true;
    });
  }
  // Reads up to limit colon-separated groups and returns how many slots were filled; v4 tells
  // whether they ended in a dotted address. Stopping early is not an error, since "::" may follow.
  usize groups(u16* g, usize limit, bool& v4) {
    v4 = false;
    for (usize i = 0; i < limit; ++i) {
      u8 o[4];
      if (i + 1 < limit && atomically([&] { return (i == 0 || given(':')) && ipv4(o); })) {
        g[i] = u16(o[0] << 8 | o[1]);
        g[i + 1] = u16(o[2] << 8 | o[3]);
        v4 = true;
        return i + 2;
      }
      u32 v;
      // The colon is restored together with the failed number. In "1::2" the second round takes a
      // colon, finds no digit and backs up, leaving "::" whole for ipv6.
      if (!atomically([&] { return (i == 0 || given(':')) && number(16, 4, 0x10000, v); })) return i;
      g[i] = u16(v);
    }
    return limit;
  }
  bool ipv6(u16 (&out)[8]) {
    return atomically([&] {
      u16 head[8] = {};
      bool v4;
      usize h = groups(head, 8, v4);
      if (h < 8) {
        if (v4 || !given(':') || !given(':')) return false;
        u16 tail[7] = {};
        // The limit reserves at least one group for "::". For "1:2:3:4::5:6:7:8" it is 3, so ":8"
        // stays unread and the caller rejects the text. After seven groups the limit is 0 and the
        // tail is empty.
        usize t = groups(tail, 7 - h, v4);
        // The tail is moved to the end of the array and the gap keeps its initial zeros: for
        // "1::2", h and t are both 1 and the 2 lands in head[7].
        for (usize i = 0; i < t; ++i) head[8 - t + i] = tail[i];
      }
      ::std::memcpy(out, head, sizeof head);
      return true;
    });
  }
};

::std::string reference_ip(const ::std::string& s) {
  Reference r{s.data(), s.data() + s.size()};
  u8 o[4];
  // A match counts only if it uses the whole text. Giving up here without trying IPv6 loses
  // nothing, because no IPv6 text starts with a complete dotted address.
  if (r.ipv4(o)) return r.p == r.end ? show(Ipv4Addr(o)) : "<err>";
  u16 g[8];
  if (r.ipv6(g)) return r.p == r.end ? show(Ipv6Addr(g)) : "<err>";
  return "<err>";
}

TEST(AddrParse, AgreesWithTheGrammarOnRandomText) {
  u64 x = 0x2545f4914f6cdd1du;
  auto next = [&] {
    // The fixed nonzero seed makes the sequence repeatable, so a failing text turns up again on
    // the next run.
    x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
    return x * 0x2545f4914f6cdd1du;
  };
  // Colons and dots are repeated to make them likelier, four of the 32 characters for each. 'g'
  // and '%' belong to no valid address, and the subtraction where this is indexed keeps the
  // terminating zero out.
  const char alphabet[] = "0123456789abcdefABCDEF::::....g%";
  const char* seeds[] = {"1.2.3.4", "::", "::1", "1:2:3:4:5:6:7:8", "::ffff:1.2.3.4", "1::2", "fe80::1:2", "255.255.255.255",
                         "1:2:3:4:5:6:1.2.3.4", "001.02.3.4"};
  int accepted = 0;
  for (int n = 0; n < 200000; ++n) {
    ::std::string s;
    if (n % 2) {
      usize len = next() % 24;
      for (usize i = 0; i < len; ++i) s += alphabet[next() % (sizeof alphabet - 1)];
    } else {
      // A valid address with one or two bytes changed, inserted or removed.
      s = seeds[next() % (sizeof seeds / sizeof *seeds)];
      // The bound is drawn afresh at each test: the first edit surely happens, the second in about
      // half the cases, and a third cannot.
      for (int k = 0; k < 1 + int(next() % 2); ++k) {
        // The position may be one past the end, where an insertion appends but a change or removal
        // does nothing, so some seeds stay as they were.
        usize at = next() % (s.size() + 1);
        char c = alphabet[next() % (sizeof alphabet - 1)];
        switch (next() % 3) {
          case 0: s.insert(s.begin() + at, c); break;
          case 1: if (at < s.size()) s[at] = c; break;
          default: if (at < s.size()) s.erase(at, 1);
        }
      }
    }
    ::std::string want = reference_ip(s);
    // Comparing printed results checks the value as well as acceptance, since a refusal on either
    // side reads "<err>".
    ASSERT_EQ(parse_show<IpAddr>(s.c_str()), want) << '"' << s << '"';
    accepted += want != "<err>";
  }
  // Guards against agreement by mutual refusal: enough texts must be valid for the values to have
  // been compared too.
  EXPECT_GT(accepted, 10000);
}

}  // namespace
