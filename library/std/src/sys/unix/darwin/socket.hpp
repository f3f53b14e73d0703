// The socket calls as the target platform makes them, where a socket with
// the `SO_NOSIGPIPE` option set never raises SIGPIPE: a send on a
// connection the peer has closed fails with EPIPE instead.
//
// The library sets `SO_NOSIGPIPE` on every socket it creates and sends
// only through these calls.  Where the platform has no such option, the
// option is accepted (and checked) by `setsockopt` here, and every send
// below asks for the same behaviour per call (`MSG_NOSIGNAL`), so the
// outcome is the same whatever the process's SIGPIPE disposition.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <sys/uio.h>

#if !defined(SO_NOSIGPIPE)
// The target's option number; no option of this platform uses it.
#define SO_NOSIGPIPE 0x1022
#endif

namespace kelm::std::sys::unix::darwin {

/// `setsockopt`, knowing `SOL_SOCKET`/`SO_NOSIGPIPE` (a 4-byte integer).
int setsockopt(int fd, int level, int name, const void* value, socklen_t len);
/// `send` / `sendto` / `sendmsg` without SIGPIPE.
ssize_t send(int fd, const void* buf, size_t len, int flags);
ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* addr, socklen_t addr_len);
ssize_t sendmsg(int fd, const msghdr* msg, int flags);
/// `write` / `writev` on a socket without SIGPIPE (any other descriptor
/// is written as by the plain calls).
ssize_t write(int fd, const void* buf, size_t len);
ssize_t writev(int fd, const iovec* iov, int iovcnt);

}  // namespace kelm::std::sys::unix::darwin

/// The effective user and group of the peer of a connected Unix-domain
/// socket (as of its connect or `socketpair`); 0, or -1 with `errno`.
extern "C" int getpeereid(int fd, uid_t* euid, gid_t* egid);
