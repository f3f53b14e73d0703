#include "std/src/sys/unix/darwin/socket.hpp"

#include <errno.h>
#include <unistd.h>

namespace kelm::std::sys::unix::darwin {

#if defined(__APPLE__)

int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  return ::setsockopt(fd, level, name, value, len);
}
ssize_t send(int fd, const void* buf, size_t len, int flags) { return ::send(fd, buf, len, flags); }
ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* addr, socklen_t addr_len) {
  return ::sendto(fd, buf, len, flags, addr, addr_len);
}
ssize_t sendmsg(int fd, const msghdr* msg, int flags) { return ::sendmsg(fd, msg, flags); }
ssize_t write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
ssize_t writev(int fd, const iovec* iov, int iovcnt) { return ::writev(fd, iov, iovcnt); }

#else

// The platform has no per-socket option: every send asks per call.
int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  if (level != SOL_SOCKET || name != SO_NOSIGPIPE) return ::setsockopt(fd, level, name, value, len);
  // The library sets the option only on sockets it has just made, so the
  // descriptor is not checked again (that would cost a call per socket);
  // the value is.
  if (value == nullptr || len != sizeof(int)) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

ssize_t send(int fd, const void* buf, size_t len, int flags) { return ::send(fd, buf, len, flags | MSG_NOSIGNAL); }

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* addr, socklen_t addr_len) {
  return ::sendto(fd, buf, len, flags | MSG_NOSIGNAL, addr, addr_len);
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags) { return ::sendmsg(fd, msg, flags | MSG_NOSIGNAL); }

ssize_t write(int fd, const void* buf, size_t len) {
  ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
  if (n == -1 && errno == ENOTSOCK) return ::write(fd, buf, len);
  return n;
}

ssize_t writev(int fd, const iovec* iov, int iovcnt) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(iovcnt);
  ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  if (n == -1 && errno == ENOTSOCK) return ::writev(fd, iov, iovcnt);
  return n;
}

#endif

}  // namespace kelm::std::sys::unix::darwin

#if !defined(__APPLE__)

// The peer's credentials are kept by the socket layer as of connect time.
extern "C" int getpeereid(int fd, uid_t* euid, gid_t* egid) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == -1) return -1;
  *euid = cred.uid;
  *egid = cred.gid;
  return 0;
}

#endif
