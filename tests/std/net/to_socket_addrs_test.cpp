// Turning inputs into socket addresses: the inputs that need no lookup,
// host names through the resolver (only "localhost" and a name under the
// reserved ".invalid" domain), the resolver's error texts, and the record
// conversion.
#include "support/panic.hpp"
#include "std/src/net/mod.hpp"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"

using namespace kelm;
using namespace kelm::std::net;
namespace io = kelm::std::io;
using kelm::std::sys_common::net::LookupHost;

namespace {

::std::string str(const alloc::string::String& s) { return ::std::string(s.data(), s.len()); }
// Formats through the library's own "{}" and copies the result into a standard string, so that
// gtest can compare it and print it when a check fails.
template <class T>
::std::string show(const T& v) {
  return str(KELM_FORMAT("{}", v));
}

// Folds both outcomes of a conversion into one list of texts. An error becomes a single "error:
// ..." entry, so a comparison that fails prints the reason, and an empty success stays distinct
// from a failure.
template <class T>
::std::vector<::std::string> addrs(const T& input) {
  ::std::vector<::std::string> out;
  auto r = to_socket_addrs(input);
  if (r.is_err()) return {"error: " + show(r.error())};
  for (SocketAddr a : r.value()) out.push_back(show(a));
  return out;
}
using V = ::std::vector<::std::string>;

TEST(ToSocketAddrs, InputsThatNeedNoLookup) {
  EXPECT_EQ(addrs(SocketAddr(IpAddr(Ipv4Addr(1, 2, 3, 4)), 5)), V{"1.2.3.4:5"});
  EXPECT_EQ(addrs(SocketAddrV4(Ipv4Addr(1, 2, 3, 4), 5)), V{"1.2.3.4:5"});
  // The trailing 1 and 2 leave no trace in the text form, so this checks only the address and the
  // port.
  EXPECT_EQ(addrs(SocketAddrV6(Ipv6Addr::LOCALHOST, 5, 1, 2)), V{"[::1]:5"});
  EXPECT_EQ(addrs(::std::pair<IpAddr, u16>(IpAddr(Ipv6Addr::LOCALHOST), 7)), V{"[::1]:7"});
  EXPECT_EQ(addrs(::std::pair<Ipv4Addr, u16>(Ipv4Addr(10, 0, 0, 1), 7)), V{"10.0.0.1:7"});
  EXPECT_EQ(addrs(::std::pair<Ipv6Addr, u16>(Ipv6Addr::UNSPECIFIED, 7)), V{"[::]:7"});
  SocketAddr list[3] = {SocketAddr(IpAddr(Ipv4Addr(1, 1, 1, 1)), 1), SocketAddr(IpAddr(Ipv6Addr::LOCALHOST), 2),
                        SocketAddr(IpAddr(Ipv4Addr(3, 3, 3, 3)), 3)};
  // The parentheses around V{...} are needed: the preprocessor does not treat braces as grouping
  // and would split the list at its commas into extra macro arguments.
  EXPECT_EQ(addrs(Slice<const SocketAddr>(list, 3)), (V{"1.1.1.1:1", "[::1]:2", "3.3.3.3:3"}));
  // An empty slice converts successfully to an empty list. It is left to the users of the list to
  // refuse it.
  EXPECT_EQ(addrs(Slice<const SocketAddr>()), V{});

  // Numeric hosts are taken as they are, also where the resolver could
  // not be reached.
  EXPECT_EQ(addrs(::std::pair<Str, u16>(Str("127.0.0.1"), 9)), V{"127.0.0.1:9"});
  EXPECT_EQ(addrs(::std::pair<Str, u16>(Str("::1"), 9)), V{"[::1]:9"});
  EXPECT_EQ(addrs(::std::pair<alloc::string::String, u16>(alloc::string::String::from("10.1.2.3"), 80)),
            V{"10.1.2.3:80"});
  // In text form an IPv6 host stands in brackets, which separates its own colons from the one
  // before the port. The pair form above takes the bare "::1".
  EXPECT_EQ(addrs("[fe80::1]:443"), V{"[fe80::1]:443"});
  EXPECT_EQ(addrs(Str("1.2.3.4:80")), V{"1.2.3.4:80"});
  EXPECT_EQ(addrs(alloc::string::String::from("1.2.3.4:80")), V{"1.2.3.4:80"});
  // The V6 address is copied out within this one expression, because the result and its iterator
  // are temporaries that end with the statement.
  SocketAddrV6 v6 = *to_socket_addrs(::std::pair<Str, u16>(Str("fe80::1"), 1)).unwrap().next()->as_v6();
  EXPECT_EQ(v6.flowinfo(), 0u);
  EXPECT_EQ(v6.scope_id(), 0u);

  // A single address becomes an iterator of one entry: the lower bound is 1 before the first call,
  // and the second call gives none.
  auto it = to_socket_addrs(SocketAddr(IpAddr(Ipv4Addr::LOCALHOST), 1)).unwrap();
  EXPECT_EQ(it.size_hint().lower, 1u);
  EXPECT_TRUE(it.next().is_some());
  EXPECT_TRUE(it.next().is_none());
}

TEST(ToSocketAddrs, MalformedTextErrors) {
  // The host is the same in each row, so only the colon and the port text decide the error.
  // Without a colon the whole input is refused; with one, the port must fit a u16, which 65536
  // misses by one.
  struct Case {
    const char* input;
    const char* text;
  } const cases[] = {
      {"localhost", "invalid socket address"},
      {"localhost:abc", "invalid port value"},
      {"localhost:65536", "invalid port value"},
      {"localhost:-1", "invalid port value"},
      {"localhost:", "invalid port value"},
  };
  for (const auto& c : cases) {
    auto r = to_socket_addrs(Str::from_c_str(c.input));
    ASSERT_TRUE(r.is_err()) << c.input;
    EXPECT_EQ(r.error().kind(), io::ErrorKind::InvalidInput) << c.input;
    EXPECT_EQ(show(r.error()), c.text) << c.input;
  }
  // A NUL inside the host name is refused before the resolver sees it.
  const char with_nul[] = "local\0host:80";
  // The length is passed explicitly because a C string length would end at the inner NUL. The
  // array has 14 bytes; taking off the terminator leaves 13, with the inner NUL among them.
  auto r = to_socket_addrs(Str::from_utf8_unchecked(with_nul, sizeof with_nul - 1));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(show(r.error()), "data provided contains a nul byte");
}

TEST(ToSocketAddrs, LocalhostThroughTheResolver) {
  auto r = to_socket_addrs("localhost:8080");
  // The streamed text is evaluated only when the assertion fails, so r.error() is not touched on a
  // success.
  ASSERT_TRUE(r.is_ok()) << show(r.error());
  ::std::vector<::std::string> got;
  for (SocketAddr a : r.value()) {
    // The machine's setup decides whether localhost gives an IPv4 address, an IPv6 one or both, so
    // each entry is checked for a property and not against a fixed list.
    EXPECT_TRUE(a.ip().is_loopback()) << show(a);
    EXPECT_EQ(a.port(), 8080);
    got.push_back(show(a));
  }
  // Without this check an empty answer would pass, since the loop above would test nothing.
  EXPECT_FALSE(got.empty());

  // The (host, port) form gives the same list in the same order.
  ::std::vector<::std::string> again = addrs(::std::pair<Str, u16>(Str("localhost"), 8080));
  EXPECT_EQ(again, got);

  // LookupHost itself: the port is applied to every entry.
  LookupHost lh = LookupHost::try_from("localhost", 7).unwrap();
  EXPECT_EQ(lh.port(), 7);
  usize n = 0;
  for (SocketAddr a : lh) {
    EXPECT_EQ(a.port(), 7);
    ++n;
  }
  EXPECT_EQ(n, got.size());
  EXPECT_TRUE(lookup_host("localhost").unwrap().next().is_some());
}

TEST(ToSocketAddrs, ResolverFailureCarriesItsText) {
  auto r = to_socket_addrs("no-such-host.invalid:80");
  ASSERT_TRUE(r.is_err());
  const io::Error& e = r.error();
  // An OS error code means that the lookup failed with EAI_SYSTEM, the case where errno is
  // reported in place of a resolver text, so there is no text to check.
  if (e.raw_os_error().is_some()) GTEST_SKIP() << "the resolver failed at the system level: " << show(e);
  EXPECT_EQ(e.kind(), io::ErrorKind::Other);
  ::std::string text = show(e);
  const ::std::string prefix = "failed to lookup address information: ";
  // This must be an ASSERT: substr below throws when the text is shorter than the prefix.
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  // The rest is the resolver's own text for one of its codes.
  ::std::string detail = text.substr(prefix.size());
  bool known = false;
  // Which code comes back depends on the machine: without a reachable name server it may be a
  // temporary failure and not "no such name". A match with one of these texts is enough.
  for (int code : {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_NODATA, EAI_SERVICE})
    known = known || detail == ::gai_strerror(code);
  EXPECT_TRUE(known) << detail;
}

TEST(ToSocketAddrs, CvtGaiMapsCodes) {
  using kelm::std::sys::unix::net::cvt_gai;
  EXPECT_TRUE(cvt_gai(0).is_ok());
  auto e = cvt_gai(EAI_NONAME).unwrap_err();
  EXPECT_EQ(e.kind(), io::ErrorKind::Other);
  EXPECT_EQ(show(e), ::std::string("failed to lookup address information: ") + ::gai_strerror(EAI_NONAME));
  // For EAI_SYSTEM the error is taken from errno, so errno is set directly before the call, where
  // nothing can overwrite it.
  errno = ENOMEM;
  auto sys = cvt_gai(EAI_SYSTEM).unwrap_err();
  EXPECT_EQ(sys.raw_os_error(), Some(ENOMEM));
}

TEST(SockaddrToAddr, FamiliesAndLengths) {
  using kelm::std::sys_common::net::sockaddr_to_addr;
  // sockaddr_storage is large and aligned enough for each address family. The test fills it
  // through a pointer of the family's own type, as the system calls do.
  sockaddr_storage st{};
  auto* in = reinterpret_cast<sockaddr_in*>(&st);
  in->sin_family = AF_INET;
  in->sin_port = htons(80);
  // 0x7f000001 holds the bytes 7f 00 00 01, which is 127.0.0.1. Address and port are stored in
  // network byte order, hence htonl and htons.
  in->sin_addr.s_addr = htonl(0x7f000001);
  EXPECT_EQ(show(sockaddr_to_addr(st, sizeof(sockaddr_in)).unwrap()), "127.0.0.1:80");
  // One byte less than the IPv4 record is a broken precondition and panics; it does not come back
  // as an error.
  EXPECT_EQ(kelm::test::panic_message([&] { (void)sockaddr_to_addr(st, sizeof(sockaddr_in) - 1); }),
            "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()");

  sockaddr_storage st6{};
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&st6);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(443);
  in6->sin6_addr = in6addr_loopback;
  in6->sin6_scope_id = 3;
  SocketAddr a = sockaddr_to_addr(st6, sizeof(sockaddr_in6)).unwrap();
  EXPECT_EQ(show(a), "[::1]:443");
  // The scope id survives the conversion although the text form above does not show it.
  EXPECT_EQ(a.as_v6()->scope_id(), 3u);
  // 16 bytes would be enough for an IPv4 record, so this shows that the required length follows
  // from the family stored in the record.
  EXPECT_EQ(kelm::test::panic_message([&] { (void)sockaddr_to_addr(st6, 16); }),
            "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()");

  sockaddr_storage un{};
  un.ss_family = AF_UNIX;
  // The length covers the whole record, so the family alone is the reason for the refusal, and it
  // is reported as an error and not as a panic.
  auto e = sockaddr_to_addr(un, sizeof(sockaddr_un)).unwrap_err();
  EXPECT_EQ(e.kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(show(e), "invalid argument");
}

}  // namespace
