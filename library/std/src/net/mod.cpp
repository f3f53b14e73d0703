/*
 * Resolves a host name through `LookupHost`, passing 0 as the port.
 */
#include "std/src/net/mod.hpp"

namespace kelm::std::net {
::kelm::std::io::Result<::kelm::std::sys_common::net::LookupHost> lookup_host(Str host) {
  return ::kelm::std::sys_common::net::LookupHost::try_from(host, 0);
}
}  // namespace kelm::std::net
