// IP and socket address parsing: whatever parses shows (Display) as text
// that parses back to the same value, and every address built from raw
// bytes survives Display and parsing unchanged.
#include "common.hpp"
#include "alloc/src/string_utf.hpp"
#include "core/src/str/converts.hpp"
#include "std/src/net/parser.hpp"

namespace net = kelm::std::net;
using kelm::fuzz::hex;
using kelm::fuzz::to_std;

namespace {

template <class A>
void round_trip(const A& a, const std::string& what) {
  kelm::String shown = KELM_FORMAT("{}", a);
  auto back = kelm::core::str::FromStr<A>::from_str(shown.as_str());
  KELM_FUZZ_CHECK(back.is_ok(), what + " shows as unparsable " + to_std(shown));
  KELM_FUZZ_CHECK(back.value() == a, what + " shows as " + to_std(shown) + ", which parses to another value");
}

template <class A>
void parse_and_round_trip(const std::string& text) {
  auto r = kelm::core::str::FromStr<A>::from_str(kelm::fuzz::str(text));
  if (r.is_ok()) round_trip(r.value(), "parsed " + hex(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  kelm::u8 o[16];
  for (auto& b : o) b = in.byte();
  const kelm::u16 port = in.take<kelm::u16>();

  net::Ipv4Addr v4(o[0], o[1], o[2], o[3]);
  net::Ipv6Addr v6(o);
  round_trip(v4, "v4");
  round_trip(v6, "v6");
  round_trip(net::IpAddr(v4), "ip v4");
  round_trip(net::IpAddr(v6), "ip v6");
  round_trip(net::SocketAddrV4(v4, port), "socket v4");
  // The text carries neither flow label nor zone index: both stay 0.
  round_trip(net::SocketAddrV6(v6, port, 0, 0), "socket v6");

  // The rest of the input as text for every address type.
  const std::string text = in.rest();
  if (kelm::core::str::from_utf8(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(text.data()), text.size()))
          .is_err())
    return 0;
  parse_and_round_trip<net::Ipv4Addr>(text);
  parse_and_round_trip<net::Ipv6Addr>(text);
  parse_and_round_trip<net::IpAddr>(text);
  parse_and_round_trip<net::SocketAddrV4>(text);
  parse_and_round_trip<net::SocketAddrV6>(text);
  parse_and_round_trip<net::SocketAddr>(text);
  return 0;
}
