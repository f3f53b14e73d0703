// Networking: IP and socket addresses, their text forms, name lookup, and
// TCP and UDP sockets.  (Unix-domain sockets: std/src/sys/unix/ext/net.)
#pragma once

#include "std/src/net/addr.hpp"
#include "std/src/net/ip.hpp"
#include "std/src/net/parser.hpp"
#include "std/src/net/shutdown.hpp"
#include "std/src/net/tcp.hpp"
#include "std/src/net/to_socket_addrs.hpp"
#include "std/src/net/udp.hpp"
#include "std/src/sys_common/net.hpp"

namespace kelm::std::net {
/// The resolver's answers for `host` (port 0), as `LookupHost`.
::kelm::std::io::Result<::kelm::std::sys_common::net::LookupHost> lookup_host(Str host);
}  // namespace kelm::std::net
