#include "std/src/sys/unix/rand.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/src/fmt/builders.hpp"
#include "core/src/macros.hpp"
#include "core/src/result.hpp"

namespace kelm::std::sys::unix::rand {
namespace {
/// Why reading the device failed: an OS error code, or the device ending
/// before the buffer was full (code 0).
struct DeviceError {
  i32 code;
};
/// The name of an error kind, printed bare.
struct KindName {
  Str name;
};
}  // namespace
}  // namespace kelm::std::sys::unix::rand

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sys::unix::rand::KindName> {
  static Result fmt(const ::kelm::std::sys::unix::rand::KindName& k, Formatter& f) { return f.write_str(k.name); }
};
/// As the I/O error prints: `Os { code: 2, .. }` for an OS error, the
/// custom form for the early end.
template <>
struct Debug<::kelm::std::sys::unix::rand::DeviceError> {
  static Result fmt(const ::kelm::std::sys::unix::rand::DeviceError& e, Formatter& f) {
    if (e.code == 0) {
      Str msg = "failed to fill whole buffer";
      return f.debug_struct("Custom")
          .field("kind", ::kelm::std::sys::unix::rand::KindName{"UnexpectedEof"})
          .field("error", msg)
          .finish();
    }
    return f.debug_struct("Os").field("code", e.code).finish_non_exhaustive();
  }
};
}  // namespace kelm::core::fmt

namespace kelm::std::sys::unix::rand {

namespace {

/// The cached lookup: 1 until the first lookup, then the address of
/// `getentropy`, or 0 when the system has none.  Racing first lookups store
/// the same answer.
constexpr usize NOT_LOOKED_UP = 1;
::std::atomic<usize> GETENTROPY{NOT_LOOKED_UP};

constexpr usize GETENTROPY_MAX = 256;

}  // namespace

Option<GetentropyFn> getentropy_fn() {
  usize addr = GETENTROPY.load(::std::memory_order_acquire);
  if (addr == NOT_LOOKED_UP) {
    addr = reinterpret_cast<usize>(::dlsym(RTLD_DEFAULT, "getentropy"));
    GETENTROPY.store(addr, ::std::memory_order_release);
  }
  if (addr == 0) return None;
  return Some(reinterpret_cast<GetentropyFn>(addr));
}

void fill_bytes(Slice<u8> buf) { fill_bytes_with(buf, getentropy_fn()); }

void fill_bytes_with(Slice<u8> buf, Option<GetentropyFn> getentropy) {
  if (getentropy.is_none()) {
    fill_bytes_from_device(buf, "/dev/urandom");
    return;
  }
  u8* p = buf.as_ptr();
  usize left = buf.len();
  while (left > 0) {
    usize chunk = left < GETENTROPY_MAX ? left : GETENTROPY_MAX;
    if ((*getentropy)(p, chunk) == -1) {
      i32 err = errno;
      KELM_PANIC("unexpected getentropy error: {}", err);
    }
    p += chunk;
    left -= chunk;
  }
}

void fill_bytes_from_device(Slice<u8> buf, const char* path) {
  auto open_device = [&]() -> Result<int, DeviceError> {
    int fd;
    do {
      fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return Err(DeviceError{errno});
    return Ok(fd);
  };
  int fd = open_device().expect("failed to open /dev/urandom");

  auto read_exact = [&]() -> Result<Unit, DeviceError> {
    u8* p = buf.as_ptr();
    usize left = buf.len();
    while (left > 0) {
      isize n = ::read(fd, p, left);
      if (n == -1) {
        if (errno == EINTR) continue;
        return Err(DeviceError{errno});
      }
      if (n == 0) return Err(DeviceError{0});
      p += n;
      left -= static_cast<usize>(n);
    }
    return Ok();
  };
  Result<Unit, DeviceError> r = read_exact();
  if (r.is_err()) ::close(fd);
  r.expect("failed to read /dev/urandom");
  ::close(fd);
}

::std::pair<u64, u64> hashmap_random_keys() {
  u8 bytes[16];
  fill_bytes(Slice<u8>(bytes, sizeof bytes));
  u64 k0, k1;
  ::std::memcpy(&k0, bytes, 8);
  ::std::memcpy(&k1, bytes + 8, 8);
  return {k0, k1};
}

}  // namespace kelm::std::sys::unix::rand
